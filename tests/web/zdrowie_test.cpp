// The health report over real HTTP: groups, damage, the background review and its memo.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "korvana/higiena/health.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::SerwerTestowy;

// Each test's server has a context of its own: no report or review carries over.
class ApiHealth : public ::testing::Test {
protected:
    // Returns the parsed body. A status other than 200 is recorded as a failure but the body is
    // still parsed, while no answer at all gives a null value, so the calling test carries on
    // either way.
    json _get(const std::string& adres) {
        auto r = s.klient().Get(adres);
        EXPECT_TRUE(r);
        if (!r) return {};
        EXPECT_EQ(r->status, 200) << r->body;
        return parsuj(r->body);
    }

    // A small library with one of everything the report sorts into.
    void _biblioteka() {
        const auto b = s.biblioteka();
        testy::ffmpeg(b / "Artist - Song.flac", testy::metadane("Artist", "Song"));
        testy::ffmpeg(b / "Artist - Song.mp3", testy::metadane("Artist", "Song"));
        // The lengths lie 1.5 s apart, which RaportBiblioteki relies on. Ten times the length goes
        // into the name, so 301.5 becomes "Long - Track 3015.flac".
        for (double d : {300.0, 301.5, 303.0})
            testy::ffmpeg(b / ("Long - Track " + std::to_string(static_cast<int>(d * 10)) + ".flac"),
                          [&] {
                              auto o = testy::metadane("Long", "Track");
                              // Mono at 8 kHz keeps the five-minute files small.
                              o.insert(o.end(), {"-ar", "8000", "-ac", "1"});
                              return o;
                          }(),
                          d);
        testy::ffmpeg(b / "bez tagów.flac", {});
        testy::ffmpeg(b / "ucięty.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}, 40.0);
        // Keeping the first third of the bytes leaves a file that starts normally and ends long
        // before its 40 seconds.
        fs::resize_file(b / "ucięty.mp3", fs::file_size(b / "ucięty.mp3") / 3);
        fs::create_directories(b / "Piątek");
        testy::zapisz_tekst(b / "Piątek" / "_korvana.json", "{}");
        // These copies repeat the two tracks above, one under a numbered name. The report has to
        // count them apart from the library's own files.
        fs::copy_file(b / "Artist - Song.flac", b / "Piątek" / "01 Artist - Song.flac");
        fs::copy_file(b / "Artist - Song.mp3", b / "Piątek" / "Artist - Song.mp3");
    }

    SerwerTestowy s;
};

// Gives the first group that lists `plik`, or null when none does, which lets callers test both
// presence and absence.
json _grupa_z(const json& grupy, const std::string& plik) {
    for (const auto& g : grupy)
        for (const auto& f : g["files"])
            if (f == plik) return g;
    return nullptr;
}

// The order of requests matters: a fresh report, the same one from the memo, then a fresh one
// again after the deletion.
TEST_F(ApiHealth, RaportBiblioteki) {
    _biblioteka();
    const auto r = _get("/api/health");
    EXPECT_EQ(r["cached"], false);
    // Seven is two "Artist - Song", three "Long - Track", the untagged file and the cut one. The
    // two copies in "Piątek" appear only in kopii_w_setach.
    EXPECT_EQ(r["files"], 7);
    EXPECT_EQ(r["kopii_w_setach"], 2);

    ASSERT_EQ(r["duplicates"].size(), 2u) << r.dump(1);
    const auto para = _grupa_z(r["duplicates"], "Artist - Song.mp3");
    ASSERT_TRUE(para.is_object());
    // The FLAC is the one to keep over the MP3, and `sety` names the folder where copies of the
    // pair are in use.
    EXPECT_EQ(para["keep"], "Artist - Song.flac");
    EXPECT_EQ(para["files"], json::array({"Artist - Song.flac", "Artist - Song.mp3"}));
    EXPECT_EQ(para["sety"], json::array({"Piątek"}));
    const auto dlugie = _grupa_z(r["duplicates"], "Long - Track 3000.flac");
    // 300.0 and 301.5 s are close enough to pair. 303.0 is just as close to the second but 3 s
    // from the first, so it stays out: closeness doesn't chain. The looser suspect list has a
    // group of three.
    EXPECT_EQ(dlugie["n"], 2);
    EXPECT_EQ(dlugie["files"], json::array({"Long - Track 3000.flac", "Long - Track 3015.flac"}));
    ASSERT_EQ(r["suspect_duplicates"].size(), 1u);
    EXPECT_EQ(r["suspect_duplicates"][0]["n"], 3);
    for (const auto& g : r["duplicates"])
        for (const auto& f : g["files"]) EXPECT_FALSE(f.get<std::string>().starts_with("Piątek/")) << f;

    EXPECT_EQ(r["corrupt"], json::array({"ucięty.mp3"}));
    EXPECT_TRUE(r["corrupt_info"][0]["powod"].get<std::string>().starts_with("ucięty — gra tylko"));
    bool bez_tagow = false;
    for (const auto& m : r["missing_tags"])
        if (m["file"] == "bez tagów.flac") bez_tagow = m["brak"] == json::array({"ARTIST", "TITLE"});
    EXPECT_TRUE(bez_tagow) << r["missing_tags"];

    // The same library again: the memo answers.
    EXPECT_EQ(_get("/api/health")["cached"], true);

    // Moving a duplicate to the trash changes the library: the next report is fresh.
    auto usun = s.post_json("/api/tracks/usun", R"({"file": "Artist - Song.mp3"})");
    ASSERT_EQ(usun->status, 200) << usun->body;
    const auto po = _get("/api/health");
    EXPECT_EQ(po["cached"], false);
    // With the MP3 gone the FLAC has no partner left, so its group disappears.
    EXPECT_TRUE(_grupa_z(po["duplicates"], "Artist - Song.flac").is_null());
    // The set's copy of the MP3 now stands for its track, still outside any group.
    EXPECT_EQ(po["files"], 7);
}

TEST_F(ApiHealth, PrzegladWTle) {
    const auto b = s.biblioteka();
    for (int i = 0; i < 3; ++i) testy::ffmpeg(b / ("t" + std::to_string(i) + ".flac"), {}, 20.0);

    const auto pierwsza = _get("/api/health?tlo=1");
    // The first request starts the review and answers with its progress instead of waiting for the
    // report.
    EXPECT_EQ(pierwsza["w_toku"], true) << pierwsza;
    EXPECT_TRUE(pierwsza.contains("zrobione"));
    EXPECT_TRUE(pierwsza.contains("wszystkie"));
    EXPECT_TRUE(pierwsza["blad"].is_null());

    json r;
    // Polls for at least 30 seconds (600 waits of 50 ms) before giving up. A finished report is
    // recognised by the missing `w_toku` key, and it comes from the memo that the review filled.
    for (int i = 0; i < 600; ++i) {
        r = _get("/api/health?tlo=1");
        if (!r.contains("w_toku")) break;
        EXPECT_EQ(r["w_toku"], true) << r;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    EXPECT_EQ(r["cached"], true) << r;
    EXPECT_EQ(r["files"], 3);

    // Asking afresh forgets the memo.
    EXPECT_EQ(_get("/api/health?odswiez=1")["cached"], false);
}

TEST_F(ApiHealth, BrakFolderu) {
    fs::remove_all(s.biblioteka());
    // Called directly, since _get would record the expected 404 as a failure.
    auto r = s.klient().Get("/api/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);

    // A failed background review is shown to the user, not restarted by every poll.
    EXPECT_EQ(_get("/api/health?tlo=1")["w_toku"], true);
    json p;
    for (int i = 0; i < 200; ++i) {
        p = _get("/api/health?tlo=1");
        // After a failure the key stays and turns false, unlike after success, where it is gone.
        if (p["w_toku"] == false) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(p["w_toku"], false);
    EXPECT_TRUE(p["blad"].get<std::string>().starts_with("nie ma folderu")) << p;
    // Only an explicit refresh starts the review again, even though the folder is still missing.
    EXPECT_EQ(_get("/api/health?tlo=1&odswiez=1")["w_toku"], true);
}

}  // namespace
}  // namespace korvana
