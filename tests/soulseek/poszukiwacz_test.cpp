/*
 * Tests the background search for wishlist tracks, from judging one file up to whole cycles. ocena
 * grades a candidate and najlepszy picks one hit for an entry, both on plain data. The wishlist
 * tests cover merging and reopening of entries. The Cykl tests run the searcher against a fake
 * daemon on a test clock, so hours of waiting pass at once and the searches sent can be read from
 * the daemon's log.
 */
#include "korvana/soulseek/poszukiwacz.h"

#include <gtest/gtest.h>

#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"
#include "tests/wsparcie/zegar_testowy.h"

namespace korvana::poszukiwacz {
namespace {

using soulseek::SearchHit;

// Without a separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole path becomes
// the filename. An absent length is stored as JSON null, not as 0.
json _kandydat(const std::string& path, std::optional<int> length_s, double artist_match = 1.0) {
    const auto i = path.find_last_of("\\/");
    return {{"path", path},
            {"filename", path.substr(i + 1)},
            {"length_s", length_s ? json(*length_s) : json()},
            {"artist_match", artist_match}};
}

TEST(Ocena, WersjaDlugoscINazwaDecyduja) {
    struct Przypadek {
        const char* opis;
        json kandydat;
        const char* title;
        std::optional<double> wanted;
        std::string ocena;
    };
    // The folder already names the artist, so the rows differ only in what they test. An empty
    // grade means the file is refused. Against a wanted 240 s, 244 s still needs confirmation and
    // 246 s is out. "03 ... Again" passes although two foreign words are refused, so the track
    // number does not count as one.
    const std::string folder = "Music\\Da Hool\\";
    const Przypadek przypadki[] = {
        {"same length", _kandydat(folder + "Da Hool - Meet Her.mp3", 240), "Meet Her", 240, PEWNE},
        {"4 s longer", _kandydat(folder + "Da Hool - Meet Her.mp3", 244), "Meet Her", 240, DO_POTWIERDZENIA},
        {"6 s longer", _kandydat(folder + "Da Hool - Meet Her.mp3", 246), "Meet Her", 240, ""},
        {"length unknown", _kandydat(folder + "Da Hool - Meet Her.mp3", std::nullopt), "Meet Her", 240,
         DO_POTWIERDZENIA},
        {"no wanted length", _kandydat(folder + "Da Hool - Meet Her.mp3", 240), "Meet Her", std::nullopt,
         DO_POTWIERDZENIA},
        {"extended is neutral", _kandydat(folder + "Da Hool - Meet Her (Extended Mix).flac", 240), "Meet Her", 240,
         PEWNE},
        {"radio edit is another version", _kandydat(folder + "Da Hool - Meet Her (Radio Edit).mp3", 240), "Meet Her",
         240, ""},
        {"title only in the folder", _kandydat("Music\\Meet Her\\01 Da Hool.mp3", 240), "Meet Her", 240, ""},
        {"two foreign words", _kandydat(folder + "Da Hool - Meet Her Somewhere Else.mp3", 240), "Meet Her", 240, ""},
        {"one foreign word and a track number", _kandydat(folder + "03 Da Hool - Meet Her Again.mp3", 240),
         "Meet Her", 240, PEWNE},
        {"artist elsewhere", _kandydat(folder + "Da Hool - Meet Her.mp3", 240, 0.0), "Meet Her", 240, ""},
        {"not audio", _kandydat(folder + "Da Hool - Meet Her.cue", 240), "Meet Her", 240, ""},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(ocena(p.kandydat, "Da Hool", p.title, p.wanted), p.ocena) << p.opis;
}

SearchHit _hit(std::string path, std::optional<int> length_s) {
    return {.username = "peer", .filename = std::move(path), .size = 9'000'000, .bitrate = 320, .length_s = length_s};
}

TEST(Najlepszy, BezDlugosciNigdyNieSciagaSam) {
    wishlist::Pozycja p{.artist = "Da Hool", .title = "Meet Her"};
    // The hit stays the same throughout; only the entry changes. The same file goes from needing
    // confirmation to certain once the entry has a length, and to no result once its filename is
    // among the refused ones.
    const std::vector<SearchHit> hits = {_hit("Music\\Da Hool\\Da Hool - Meet Her.mp3", 240)};
    auto bez = najlepszy(hits, p);
    ASSERT_TRUE(bez);
    EXPECT_EQ(bez->decyzja, DO_POTWIERDZENIA);

    p.duration_s = 240;
    EXPECT_EQ(najlepszy(hits, p)->decyzja, PEWNE);
    // A file the user turned down is never offered again.
    p.odrzucone = {hits[0].filename};
    EXPECT_FALSE(najlepszy(hits, p));
}

TEST(Wishlist, JedenWpisNaUtworIPowrotDoSzukania) {
    testy::DomTestowy dom;
    const auto a = wishlist::add("Da Hool", "Meet Her", std::nullopt);
    // Case and extra spaces do not make a new entry. The second call finds the first one and fills
    // in the length it lacked.
    const auto b = wishlist::add("  da  HOOL ", "meet   her", 240);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(b.duration_s, 240);
    ASSERT_EQ(wishlist::items().size(), 1u);

    wishlist::aktualizuj(a.id, [](wishlist::Pozycja& p) {
        p.found = true;
        p.found_at = "2026-01-01T00:00:00";
        p.found_hit = json{{"filename", "x.mp3"}};
    });
    // Adding a track that was already found reopens its entry: the flag, the hit and the time are
    // all cleared, so no stale result stays behind.
    const auto znowu = wishlist::add("Da Hool", "Meet Her", std::nullopt);
    EXPECT_FALSE(znowu.found);
    EXPECT_FALSE(znowu.found_hit);
    EXPECT_TRUE(znowu.found_at.empty());
    EXPECT_EQ(wishlist::items().size(), 1u);
}

// A cycle run on the test's own thread: every wait of the client moves the clock instead.
struct Cykl : ::testing::Test {
    testy::DomTestowy dom;
    testy::ZegarTestowy zegar;
    testy::SlskdTestowy slskd;
    // Read through a lambda on each query, so a test can flip it between two cycles.
    bool kolejka = false;
    // Declared last because it is built with the clock and its callbacks reach the other members
    // through this. Members are destroyed in reverse order, so the searcher goes before everything
    // it refers to.
    Poszukiwacz poszukiwacz{{.klient =
                                 [this](const auto&) {
                                     return soulseek::SlskdClient({.url = slskd.url(),
                                                                   .zegar = &zegar,
                                                                   .wait = [this](double s) {
                                                                       zegar.przesun(s);
                                                                       return true;
                                                                   }});
                                 },
                             .kolejka_zajeta = [this] { return kolejka; }},
                            zegar};

    std::vector<std::string> szukane() {
        std::vector<std::string> wynik;
        for (const auto& w : slskd.log("POST", "/api/v0/searches")) wynik.push_back(parsuj(w.cialo)["searchText"]);
        return wynik;
    }
};

TEST_F(Cykl, BrakujacyUtworNieZaglodziPozostalych) {
    for (const auto* t : {"Jeden", "Dwa", "Trzy", "Cztery", "Piec"}) wishlist::add("Nikt", t, 200);
    auto w = poszukiwacz.cykl();
    EXPECT_EQ(w.sprawdzone, NA_CYKL);
    // Nothing found is a searched entry like any other: the one left out goes first next time.
    zegar.przesun(PONOW_PO_S);
    slskd.szukanie("Nikt Piec", {});
    // The log keeps growing across cycles, so its size now is the index of the first search of the
    // next cycle. The size check before that index is used keeps the access in range.
    const auto przed = szukane().size();
    w = poszukiwacz.cykl();
    EXPECT_EQ(w.sprawdzone, NA_CYKL);
    ASSERT_GT(szukane().size(), przed);
    EXPECT_EQ(szukane()[przed], "Nikt Piec");
    for (const auto& p : wishlist::items()) EXPECT_EQ(p.zavu, "szukam") << p.title;
}

TEST_F(Cykl, CzekaNaKolejkeIPamietaOstatnieSzukanie) {
    wishlist::add("Nikt", "Jeden", 200);
    kolejka = true;
    EXPECT_EQ(poszukiwacz.cykl().pominiety, "kolejka");
    EXPECT_EQ(poszukiwacz.zavu()["notka"], "czekam, aż kolejka pobierania skończy");
    EXPECT_TRUE(szukane().empty());

    kolejka = false;
    // The skipped cycle did not mark the entry as searched, so it is due at once, without moving
    // the clock.
    EXPECT_EQ(poszukiwacz.cykl().sprawdzone, 1);
    // The entry is still resting after five hours and due again after six, counted from the end of
    // the cycle that searched it.
    zegar.przesun(5 * 3600);
    EXPECT_EQ(poszukiwacz.cykl().pominiety, "nic");
    zegar.przesun(3600);
    EXPECT_EQ(poszukiwacz.cykl().sprawdzone, 1);
}

TEST_F(Cykl, OfflineCzeka) {
    wishlist::add("Nikt", "Jeden", 200);
    slskd.zalogowany(false);
    EXPECT_EQ(poszukiwacz.cykl().pominiety, "offline");
    EXPECT_EQ(poszukiwacz.zavu()["notka"], "czekam na połączenie z Soulseekiem");
}

}  // namespace
}  // namespace korvana::poszukiwacz
