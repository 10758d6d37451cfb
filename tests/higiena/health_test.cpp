/*
 * Exercises library health from single decisions up to the whole scan: grouping duplicates,
 * choosing the copy to keep, judging whether a file decodes, and reporting it all as JSON. The
 * duplicate tests work on FileInfo values built in memory, while the others encode real audio with
 * ffmpeg into temporary folders and then cut or overwrite it. A verdict from integralnosc is
 * stored in the cache under RODZAJ, and scan gathers its results in a report that raport_json
 * converts. The last test closes a review from another thread and expects it to be refused.
 */
#include "korvana/higiena/health.h"
#include "korvana/web/zdrowie_json.h"

#include <gtest/gtest.h>

#include <future>
#include <optional>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using health::FileInfo;

// Every file made here has the same artist and title and counts as readable, so two of them are
// duplicate candidates until a test changes a field.
FileInfo _plik(const std::string& sciezka, std::optional<double> dlugosc, const std::string& ext = ".flac") {
    FileInfo f;
    f.path = sciezka;
    f.ext = ext;
    f.duration = dlugosc;
    f.artist = "Artist";
    f.title = "Song";
    f.reader_ok = true;
    return f;
}

TEST(Duplikaty, CzasyDzielaKubelekNaGrupyIPodejrzanych) {
    // The files are listed out of order on purpose. By length a (300.0) and b (301.5) belong
    // together, while c is 3.0 s away from a and stays outside the certain group.
    std::vector<FileInfo> pliki = {_plik("/m/c.flac", 303.0), _plik("/m/a.flac", 300.0), _plik("/m/b.flac", 301.5),
                                         _plik("/m/Other - Track.flac", 300.0)};
    // Without an artist this file is left out: four files go in, but the suspect group has three,
    // even though its title and length match a.flac.
    pliki[3].artist.reset();
    const auto [pewne, podejrzane] = health::_find_duplicates(pliki, {});
    ASSERT_EQ(pewne.size(), 1u);
    EXPECT_EQ(pewne[0].files, (std::vector<std::string>{"/m/a.flac", "/m/b.flac"}));
    EXPECT_TRUE(pewne[0].certain);
    ASSERT_EQ(podejrzane.size(), 1u);
    // The suspect group covers the whole name bucket, including the two files that already form a
    // certain group.
    EXPECT_EQ(podejrzane[0].files.size(), 3u);
    EXPECT_FALSE(podejrzane[0].certain);
    EXPECT_EQ(podejrzane[0].artist, "Artist");

    // Measured against the first of a sub-bucket: 300 → 301.9 → 303.8 is no chain.
    const std::vector<FileInfo> lancuch = {_plik("/m/a.flac", 300.0), _plik("/m/b.flac", 301.9), _plik("/m/c.flac", 303.8)};
    // The second argument holds indices into lancuch, and the result is made of indices too. 303.8
    // is only 1.9 from its neighbour but 3.8 from the first, so index 2 opens a new sub-bucket.
    const auto pod = health::_po_czasie(lancuch, {0, 1, 2});
    EXPECT_EQ(pod, (std::vector<std::vector<std::size_t>>{{0, 1}, {2}}));
}

TEST(Duplikaty, BezDlugosciTylkoPodejrzany) {
    // Names match but one length is unknown, so the times cannot confirm the pair and it must not
    // be reported as certain.
    const std::vector<FileInfo> pliki = {_plik("/m/a.flac", 300.0), _plik("/m/b.mp3", std::nullopt, ".mp3")};
    const auto [pewne, podejrzane] = health::_find_duplicates(pliki, {});
    EXPECT_TRUE(pewne.empty());
    ASSERT_EQ(podejrzane.size(), 1u);
}

TEST(Duplikaty, KopiaWSecieNigdyWGrupie) {
    std::vector<FileInfo> pliki = {_plik("/m/a.flac", 300.0), _plik("/m/Set/a.flac", 300.0)};
    // Artist, title and length all match; the flag alone keeps the copy out of both lists, because
    // a copy in a set is there on purpose and not a duplicate to remove.
    pliki[1].w_secie = true;
    const auto [pewne, podejrzane] = health::_find_duplicates(pliki, {});
    EXPECT_TRUE(pewne.empty());
    EXPECT_TRUE(podejrzane.empty());
}

TEST(Duplikaty, KtoryPlikZostaje) {
    auto flac16 = _plik("/m/a.flac", 300.0), flac24 = _plik("/m/b.flac", 300.0);
    flac16.bits = 16;
    flac24.bits = 24;
    auto kopia = _plik("/m/Artist - Song (1).flac", 300.0), oryginal = _plik("/m/Artist - Song.flac", 300.0);
    auto mp3 = _plik("/m/x.mp3", 300.0, ".mp3");
    mp3.bitrate = 320000;
    auto nieczytelny = _plik("/m/y.wav", 300.0, ".wav");
    // An unreadable WAV must lose to an MP3: being able to open the file comes before its format.
    nieczytelny.reader_ok = false;
    struct Przypadek {
        // Pointers to the locals above, which have to outlive the table.
        std::vector<const FileInfo*> grupa;
        std::vector<std::string> uszkodzone;
        std::string zostaje, dlaczego;
    };
    // The expected winner stands second in each row, so simply taking the first file would fail
    // them all.
    const std::vector<Przypadek> przypadki = {
        {{&flac16, &flac24}, {}, "/m/b.flac", "większa głębia: 24 bit zamiast 16"},
        {{&kopia, &oryginal}, {}, "/m/Artist - Song.flac", "nazwa pozostałych wygląda na przypadkową kopię"},
        {{&flac16, &mp3}, {"/m/a.flac"}, "/m/x.mp3", "jedyna nieuszkodzona kopia"},  // a damaged FLAC loses to a sound MP3
        {{&nieczytelny, &mp3}, {}, "/m/x.mp3", "pozostałych kopii nie da się otworzyć"},
        {{&mp3, &flac16}, {}, "/m/a.flac", "lepszy format: FLAC zamiast MP3"},
    };
    for (const auto& p : przypadki) {
        const auto& zostaje = health::_pick_keep(p.grupa, p.uszkodzone);
        EXPECT_EQ(zostaje.path, p.zostaje);
        // The reason is computed for the file just picked, with the same group and damage list, so
        // both functions have to agree on which rule decided.
        EXPECT_EQ(health::_dlaczego(zostaje, p.grupa, p.uszkodzone), p.dlaczego);
    }
}

// dom is declared first, so the temporary home exists before pamieci is built and is removed after
// it.
class Zdrowie : public ::testing::Test {
protected:
    testy::DomTestowy dom;
    testy::KatalogTestowy kat;
    PamieciBiblioteki pamieci;
};

TEST_F(Zdrowie, UcietyVbrMp3ZapamietanyJakoUciety) {
    const auto plik = kat / "vbr.mp3";
    testy::ffmpeg(plik, {"-c:a", "libmp3lame", "-q:a", "4"}, 40.0);
    // The header at the start survives and still promises 40 s, while about a third of the audio
    // is left. That is why the text is expected to start with 0:1, roughly 13 s.
    fs::resize_file(plik, fs::file_size(plik) / 3);

    const auto w = health::integralnosc(plik);
    EXPECT_EQ(w["ok"], false);
    EXPECT_EQ(w["uciety"], true);
    EXPECT_EQ(w["wersja"], 2);
    EXPECT_TRUE(w["opis"].get<std::string>().starts_with("ucięty — gra tylko 0:1")) << w["opis"];
    EXPECT_TRUE(w["opis"].get<std::string>().ends_with(" z 0:40 (przerwane pobieranie)")) << w["opis"];
    // The stored verdict must be identical to the returned one, so a later read gives the same
    // answer without decoding.
    EXPECT_EQ(cache::get(plik, health::RODZAJ), w);
    EXPECT_EQ(health::_ffmpeg_check(plik), w["opis"].get<std::string>());
}

// A reason is read by people: no heap address of the decoder in it, neither
// in a fresh verdict nor in one stored before.
TEST_F(Zdrowie, PowodBezAdresowDekodera) {
    const auto plik = kat / "smieci.mp3";
    testy::ffmpeg(plik, {"-c:a", "libmp3lame", "-b:a", "192k"}, 30.0);
    {
        auto bajty = czytaj_plik(plik).value();
        // Overwrites 20000 bytes from one third of the file on. At 192 kb/s, 30 s take about
        // 720000 bytes, so the range fits, and the formula gives the same bytes in each run.
        for (std::size_t i = bajty.size() / 3; i < bajty.size() / 3 + 20000; ++i)
            bajty[i] = static_cast<char>(i * 7919 % 251);
        testy::zapisz_tekst(plik, bajty);
    }
    const auto w = health::integralnosc(plik);
    ASSERT_EQ(w["ok"], false) << w;
    EXPECT_EQ(w["opis"].get<std::string>().find(" @ 0x"), std::string::npos) << w["opis"];

    // Copying the fresh verdict keeps its other fields valid; only the text is replaced with one
    // that holds a decoder address.
    auto stary = w;
    stary["opis"] = "błędy dekodowania (1): [mp3float @ 0x5626d3c0a2c0] Header missing";
    cache::put(plik, health::RODZAJ, stary);
    // "Header missing" can come only from the entry just planted, so this shows that the cache was
    // used and that its text is cleaned on reading as well.
    EXPECT_EQ(health::integralnosc(plik)["opis"], "błędy dekodowania (1): Header missing");
}

TEST_F(Zdrowie, Mp3BezNaglowkaVbrNigdyUciety) {
    const auto plik = kat / "cbr.mp3";
    // Without the Xing header the file declares no frame count, so half of it looks like a
    // complete shorter recording and must not be called cut.
    testy::ffmpeg(plik, {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 20.0);
    fs::resize_file(plik, fs::file_size(plik) / 2);
    const auto w = health::integralnosc(plik);
    EXPECT_EQ(w["uciety"], false);
    EXPECT_TRUE(w["deklarowano_s"].is_null());
}

TEST_F(Zdrowie, BezDekoderaNicNieZapamietane) {
    const auto plik = kat / "a.flac";
    testy::ffmpeg(plik, {}, 2.0);
    {
        testy::KatalogTestowy pusty;
        // Both variables point to an empty folder, so no ffmpeg can be found through either. The
        // audio has to be encoded before this, and the block ends before the last check because
        // that one needs the decoder again.
        testy::ZmiennaTestowa katalog{"KORVANA_FFMPEG_DIR", pusty.sciezka().string()};
        testy::ZmiennaTestowa path{"PATH", pusty.sciezka().string()};
        EXPECT_THROW(health::integralnosc(plik), dekoder::BladDekodera);
    }
    // A failure to run the decoder says nothing about the file, so it must not be stored;
    // otherwise the next call would return it instead of checking.
    EXPECT_FALSE(cache::get(plik, health::RODZAJ));
    EXPECT_EQ(health::integralnosc(plik)["ok"], true);
}

TEST_F(Zdrowie, SkanBezDekoderaNieWidziUszkodzen) {
    testy::ffmpeg(kat / "a.flac", testy::metadane("A", "B"));
    testy::KatalogTestowy pusty;
    testy::ZmiennaTestowa katalog{"KORVANA_FFMPEG_DIR", pusty.sciezka().string()};
    testy::ZmiennaTestowa path{"PATH", pusty.sciezka().string()};
    // Unlike integralnosc, scan does not throw when the decoder is missing: the file goes to
    // niesprawdzone with the reason and is not counted as damaged.
    const auto r = health::scan(pamieci, kat.sciezka());
    EXPECT_TRUE(r.corrupt.empty());
    ASSERT_EQ(r.niesprawdzone.size(), 1u);
    EXPECT_NE(r.niesprawdzone[0].second.find("nie można uruchomić programu ffmpeg"), std::string::npos);
    EXPECT_EQ(web::raport_json(r, false)["niesprawdzone"][0]["file"], "a.flac");
}

TEST_F(Zdrowie, SkanBiblioteki) {
    const auto b = kat.sciezka();
    testy::ffmpeg(b / "Artist - Song.flac", testy::metadane("Artist", "Song"));
    // Same tags and length as the FLAC in another format: this is the one duplicate pair of the
    // library.
    testy::ffmpeg(b / "Artist - Song.mp3", testy::metadane("Artist", "Song"));
    testy::ffmpeg(b / "bez tagów.flac", {});
    testy::zapisz_tekst(b / "zepsuty.flac", "to nie jest dźwięk");
    testy::ffmpeg(b / "ucięty.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}, 40.0);
    fs::resize_file(b / "ucięty.mp3", fs::file_size(b / "ucięty.mp3") / 3);
    fs::create_directories(b / "Set");
    // The _korvana.json file is what makes the folder a set; the copy placed in it is counted in
    // kopii_w_setach and not among the five files.
    testy::zapisz_tekst(b / "Set" / "_korvana.json", "{}");
    fs::copy_file(b / "Artist - Song.flac", b / "Set" / "Artist - Song.flac");

    std::vector<std::pair<std::size_t, std::size_t>> postep;
    health::OpcjeSkanu o;
    o.postep = [&](std::size_t z, std::size_t w) { postep.emplace_back(z, w); };
    const auto r = health::scan(pamieci, b, o);

    EXPECT_EQ(r.files.size(), 5u);
    EXPECT_EQ(r.kopii_w_setach, 1u);
    // One progress call per file, with the last one reporting 5 of 5.
    ASSERT_EQ(postep.size(), 5u);
    EXPECT_EQ(postep.back(), (std::pair<std::size_t, std::size_t>{5, 5}));
    ASSERT_EQ(r.duplicates.size(), 1u);
    EXPECT_EQ(r.duplicates[0].keep, (b / "Artist - Song.flac").string());
    EXPECT_EQ(r.duplicates[0].files.size(), 2u);

    std::map<std::string, std::string> uszkodzone;
    for (const auto& [p, powod] : r.corrupt) uszkodzone[fs::path(p).filename().string()] = powod;
    // The size is checked before the lookups below, because operator[] on a map adds an entry for
    // a missing key.
    EXPECT_EQ(uszkodzone.size(), 2u);
    EXPECT_EQ(uszkodzone["zepsuty.flac"], "nie da się otworzyć pliku (to nie jest poprawny plik audio)");
    EXPECT_TRUE(uszkodzone["ucięty.mp3"].starts_with("ucięty — gra tylko")) << uszkodzone["ucięty.mp3"];

    std::map<std::string, std::vector<std::string>> braki;
    for (const auto& [p, brak] : r.missing_tags) braki[fs::path(p).filename().string()] = brak;
    EXPECT_EQ(braki["bez tagów.flac"], (std::vector<std::string>{"ARTIST", "TITLE"}));
    EXPECT_FALSE(braki.contains("zepsuty.flac"));
    EXPECT_EQ(r.missing_covers.size(), 4u);
    // Damaged files are counted by format as well: the three FLACs include zepsuty.flac, but not
    // the copy in the set.
    EXPECT_EQ(r.format_counts, (std::map<std::string, int>{{"FLAC", 3}, {"MP3", 2}}));
    // One extra file in the group, two damaged, four without covers, one untagged (the cut MP3 has no tags either).
    EXPECT_EQ(r.problem_count(), 1u + 2u + 4u + r.missing_tags.size());

    const auto j = web::raport_json(r, false);
    EXPECT_EQ(j["duplicates"][0]["keep"], "Artist - Song.flac");
    // The copy left out of the group is still reported, as the name of the set that uses it.
    EXPECT_EQ(j["duplicates"][0]["sety"], json::array({"Set"}));
    EXPECT_EQ(j["duplicates"][0]["dlaczego"], "lepszy format: FLAC zamiast MP3");
    for (const auto& u : j["corrupt_info"])
        EXPECT_EQ(u["gdzie"], u["file"] == "ucięty.mp3" ? "koniec" : "") << u;
    EXPECT_EQ(j["files"], 5);
}

// The dashboard sends these paths back to open a track: written as every answer writes names.
TEST(RaportZdrowia, NazwySpozaUtf8JakWOdpowiedziach) {
    health::HealthReport r;
    r.root = "/muzyka";
    // \xe9 alone is not valid UTF-8, so it cannot go into JSON as it stands.
    r.missing_covers = {"/muzyka/Caf\xe9 latin1.mp3"};
    r.missing_tags = {{"/muzyka/Żółć/100%.flac", {"TITLE"}}};
    const auto j = web::raport_json(r, false);
    EXPECT_EQ(j["missing_covers"], json::array({"Caf%E9 latin1.mp3"}));
    // Only invalid bytes are written as %XX: valid Polish letters and a plain % in a name stay
    // unchanged. The root is cut off in both lists.
    EXPECT_EQ(j["missing_tags"][0]["file"], "Żółć/100%.flac");
}

}  // namespace
}  // namespace korvana

namespace korvana {
namespace {

// Shutdown cuts a review running inside a request short: it answers 503,
// leaves no partial report behind, and no new review starts.
TEST(PrzegladZamykanie, ZamkniecieKonczyPrzegladWZadaniu) {
    testy::DomTestowy dom;
    testy::KatalogTestowy kat;
    PamieciBiblioteki pamieci;
    // Four files of 20 s give the review enough decoding work to be interrupted.
    for (int i = 0; i < 4; ++i) testy::ffmpeg(kat / ("t" + std::to_string(i) + ".flac"), {}, 20.0);
    const auto folder = [&] { return kat.sciezka(); };
    health::Przeglad przeglad{pamieci};
    // The thread returns the kind of error, or nothing if the review finished. Exceptions other
    // than Blad would travel through the future and surface at get().
    auto rodzaj = std::async(std::launch::async, [&]() -> std::optional<RodzajBledu> {
        try {
            przeglad.odpowiedz(folder, false, false);
            return std::nullopt;
        } catch (const Blad& e) {
            return e.rodzaj;
        }
    });
    // The other thread may or may not have entered odpowiedz by now; in both orders the expected
    // answer is zajety.
    przeglad.zamknij();
    EXPECT_EQ(rodzaj.get(), RodzajBledu::zajety);
    EXPECT_FALSE(przeglad.raport(health::_folder_sig(pamieci.uklady, kat.sciezka())));
    // Closing is permanent: a new request is refused for both values of tlo.
    for (bool tlo : {true, false}) {
        try {
            przeglad.odpowiedz(folder, tlo, false);
            ADD_FAILURE() << "a review started after shutdown";
        } catch (const Blad& e) {
            EXPECT_EQ(e.rodzaj, RodzajBledu::zajety);
        }
    }
}

}  // namespace
}  // namespace korvana
