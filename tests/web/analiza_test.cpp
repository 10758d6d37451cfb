// On-demand analysis over real HTTP: analyse afresh, then the detail view from the cache.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>

#include "korvana/biblioteka/cache.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::SerwerTestowy;

// Each test gets a server of its own with a fresh library folder. The helpers go through HTTP,
// while the tests look into the cache directly to see what a request left behind.
class ApiAnaliza : public ::testing::Test {
protected:

    // Returns the parsed answer even when the status is not the expected one, so later checks can
    // show more. Without any response it returns null instead of dereferencing it. The name goes
    // into the address as it is, so it must need no URL encoding.
    json _analyze(const std::string& plik, int status = 200) {
        auto r = s.post_json("/api/analyze?file=" + plik, "{}");
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, status) << r->body;
        return parsuj(r->body);
    }
    json _track(const std::string& plik) {
        auto r = s.klient().Get("/api/track?file=" + plik);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << r->body;
        return parsuj(r->body);
    }
    // Makes a synthetic stereo track. The tempo is left at the default of the synthesiser, which
    // the first test expects to be measured as about 128.
    void _utwor(const fs::path& plik, double sekundy = 30.0) {
        testy::ParametrySyntezy p;
        p.sekundy = sekundy;
        p.kanaly = 2;
        testy::zakoduj(testy::syntezuj(p), plik);
    }

    SerwerTestowy s;
};

TEST_F(ApiAnaliza, AnalizaPotemSzczegolyZCache) {
    const auto plik = s.biblioteka() / "utwor.flac";
    _utwor(plik);

    const auto wiersz = _analyze("utwor.flac");
    EXPECT_EQ(wiersz["file"], "utwor.flac");
    EXPECT_EQ(wiersz["analyzed"], true);
    EXPECT_NEAR(wiersz["bpm"].get<double>(), 128.0, 1.0);
    EXPECT_TRUE(wiersz["quality"].is_string());
    EXPECT_EQ(wiersz["uwagi"], json::array());
    // One request has to leave a record for each of the four analyses.
    for (const char* rodzaj : {"harmonic", "quality", "loudness", "cues"})
        EXPECT_TRUE(cache::get(plik, rodzaj)) << rodzaj;
    // The tempo kept with the cues must match the row to 1e-9, far closer than the 1 BPM allowed
    // for the measurement. A missing field reads as 0.0 and fails.
    EXPECT_NEAR(cache::get(plik, "cues")->value("podpowiedz_bpm", 0.0), wiersz["bpm"].get<double>(), 1e-9);

    {
        // Without a decoder the four analyses can only come from the cache.
        testy::KatalogTestowy pusty;
        // Both ways to a decoder are closed: the configured folder and PATH point at an empty
        // folder until the end of this block.
        testy::ZmiennaTestowa katalog{"KORVANA_FFMPEG_DIR", pusty.sciezka().string()};
        testy::ZmiennaTestowa path{"PATH", pusty.sciezka().string()};
        const auto t = _track("utwor.flac");
        EXPECT_EQ(t["harmonic"]["bpm"], wiersz["bpm"]);
        EXPECT_TRUE(t["quality_full"]["grade"].is_string());
        EXPECT_TRUE(std::isfinite(t["loudness"]["integrated_lufs"].get<double>()));
        EXPECT_TRUE(t["cues"]["first_beat_s"].is_number());
        EXPECT_EQ(t["uwagi"], json::array());
        // The file could not be checked: that is said, and it is not "damaged".
        EXPECT_TRUE(t["integrity"]["ok"].is_null()) << t["integrity"];
        // The third state, null, means "not checked". The reason names the missing tool, and the
        // damage flag stays false because nothing was found wrong.
        EXPECT_NE(t["integrity"]["detail"].get<std::string>().find("ffmpeg"), std::string::npos);
        EXPECT_EQ(t["uszkodzony"], false);
    }
    // An attempt that could not run must leave no record. Otherwise the next request, with the
    // decoder back, would repeat the old non-answer instead of checking the file.
    EXPECT_FALSE(cache::get(plik, "integrity"));
    EXPECT_FALSE(cache::get(plik, "zdrowie"));

    // The block has ended and the decoder is reachable again, so the same request now decodes the
    // file and stores the result.
    const auto t = _track("utwor.flac");
    EXPECT_EQ(t["integrity"], (json{{"ok", true}, {"detail", "dekoduje się w całości, bez błędów"}, {"uciety", false}}));
    EXPECT_TRUE(cache::get(plik, "zdrowie"));
}

TEST_F(ApiAnaliza, CiszaWracaJakoNull) {
    const auto plik = s.biblioteka() / "cisza.flac";
    // Fifteen seconds of digital silence, whose loudness is minus infinity.
    testy::ffmpeg(plik, {}, 0, {"anullsrc=r=44100:cl=stereo:d=15"});
    _analyze("cisza.flac");
    const auto zapisany = cache::get(plik, "loudness");
    ASSERT_TRUE(zapisany);
    // The cache keeps the infinite value. JSON has no way to write it, so the API answer below has
    // to carry null instead.
    EXPECT_TRUE(std::isinf((*zapisany)["integrated_lufs"].get<double>()));

    const auto t = _track("cisza.flac");
    EXPECT_TRUE(t["loudness"]["integrated_lufs"].is_null()) << t["loudness"];
    EXPECT_TRUE(t["loudness"]["true_peak_dbtp"].is_null());
    // No finite gain could lift silence to a target level, so it is 0.0, a number a player can
    // use.
    EXPECT_EQ(t["loudness"]["gain_db"], 0.0);
}

TEST_F(ApiAnaliza, NieudanaGlosnoscToUwaga) {
    const auto plik = s.biblioteka() / "utwor.flac";
    _utwor(plik, 20.0);
    // A decoder that breaks only on the loudness decode (the first audio stream
    // at its own channels and rate).
    testy::KatalogTestowy narzedzia;
    const auto ffmpeg = narzedzia.sciezka() / "ffmpeg";
    // The wrapper joins its arguments into one text and looks for the options of the loudness
    // decode. On a match it writes to stderr and fails. Everything else goes on to the real
    // program through "$@", which keeps arguments with blanks in one piece.
    testy::zapisz_tekst(
        ffmpeg, "#!/bin/sh\ncase \"$*\" in *\"-map 0:a:0 -f f32le\"*) echo 'filtr zepsuty' >&2; exit 1;; esac\nexec " +
                    narzedzia::ffmpeg_path() + " \"$@\"\n");
    ::chmod(ffmpeg.c_str(), 0755);
    // The folder set below serves both tools, so the real ffprobe has to be found there as well.
    fs::create_symlink(narzedzia::ffprobe_path(), narzedzia.sciezka() / "ffprobe");
    // Set only after the real paths have been read. Done earlier, the wrapper could be given its
    // own path and call itself without end.
    testy::ZmiennaTestowa katalog{"KORVANA_FFMPEG_DIR", narzedzia.sciezka().string()};

    // The request still succeeds with status 200: one failed analysis becomes a note and does not
    // spoil the others.
    const auto wiersz = _analyze("utwor.flac");
    // The cues have a decode of their own and stand.
    ASSERT_EQ(wiersz["uwagi"].size(), 1u) << wiersz["uwagi"];
    EXPECT_TRUE(wiersz["uwagi"][0].get<std::string>().starts_with("nie udało się zmierzyć głośności: ")) << wiersz["uwagi"];
    // What the decoder wrote to stderr has to reach the user as part of the note.
    EXPECT_NE(wiersz["uwagi"][0].get<std::string>().find("filtr zepsuty"), std::string::npos);
    EXPECT_TRUE(cache::get(plik, "harmonic"));
    EXPECT_TRUE(cache::get(plik, "quality"));
    // The failure is not stored, so a later analysis can try the loudness again.
    EXPECT_FALSE(cache::get(plik, "loudness"));
    EXPECT_TRUE(cache::get(plik, "cues"));
}

TEST_F(ApiAnaliza, ZlyParametr) {
    // Separates a bad request from a missing file: no parameter and a path outside the library
    // give 400, an unknown name inside it gives 404.
    auto brak = s.post_json("/api/analyze", "{}");
    EXPECT_EQ(brak->status, 400);
    auto nie_ma = s.klient().Get("/api/track?file=nie-ma.flac");
    EXPECT_EQ(nie_ma->status, 404);
    auto poza = s.klient().Get("/api/track?file=/etc/passwd");
    EXPECT_EQ(poza->status, 400);
}

}  // namespace
}  // namespace korvana
