/*
 * Checks what is remembered between imports and exports: the entries in PLIK_REKORDBOX and the cue
 * times sent out in PLIK_WYSLANYCH. zapamietaj fills the first for dla_pliku and wszystkie to
 * read, zapamietaj_wyslane the second for wyslane_cue. The two meet when an old record without a
 * source is read: its marks are compared with the analysed and the sent times, and the system's
 * own cues are left out of the result. Some tests write the JSON by hand, to set up records and
 * damage that the saving functions would not produce.
 */
#include "korvana/dj/rb_pamiec.h"

#include <gtest/gtest.h>

#include <cmath>

#include "korvana/biblioteka/cache.h"
#include "korvana/dj/rbczas.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::rbimport {
namespace {

namespace fs = std::filesystem;
using testy::DomTestowy;

// The order of arguments differs from Znacznik itself, which starts with the times; the colour is
// left empty.
Znacznik _z(const std::string& nazwa, int num, double start, std::string typ = "0",
            std::optional<double> koniec = std::nullopt) {
    return Znacznik{start, koniec, num, std::move(typ), nazwa, ""};
}

TEST(PamiecRekordboxa, RozpoznanieWlasnychCue) {
    // One name may have several known times, and any of them may match: 16.05 below hits the
    // second one of "intro". The tolerance lies between the two outro rows, as 0.015 s passes and
    // 0.03 s does not.
    const CzasyCue znane{{"outro", {200.0}}, {"intro", {16.0, 16.05}}};
    struct {
        Znacznik z;
        bool wlasny_plik;
        bool wynik;
    } przypadki[] = {
        {_z("outro", 2, 200.015), false, true},
        {_z("outro", 2, 200.03), false, false},   // beyond the tolerance
        {_z("outro", 1, 200.0), false, false},    // another slot
        {_z("Outro", 2, 200.0), false, false},    // another name
        {_z("outro", 2, 200.0, "4", 204.0), false, false},  // a loop
        {_z("intro", 0, 16.05), false, true},
        {_z("drop", 1, 64.0), false, false},      // no known time
        {_z("drop", 1, 64.0), true, true},        // the system's own XML
        {_z("moj", 1, 64.0), true, false},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.z.nazwa + " " + std::to_string(p.z.start_s));
        // In an own XML the time is not asked for, so "drop" is recognised without a known one.
        // The name still has to be an automatic one, which is why "moj" stays with the DJ.
        EXPECT_EQ(_cue_korvany(p.z, p.wlasny_plik, &znane), p.wynik);
    }
    // Without known times nothing in a foreign file can be recognised, and the null pointer must
    // be accepted.
    EXPECT_FALSE(_cue_korvany(_z("intro", 0, 16.0), false, nullptr));
}

TEST(PamiecRekordboxa, StaryWpisBezWlasnychCueAPlikNietkniety) {
    DomTestowy dom;
    testy::KatalogTestowy kat;
    const auto plik = kat / "a.mp3";
    testy::zapisz_tekst(plik, "bajty");
    cache::put(plik, "cues", {{"intro_end_s", 16.0}, {"drop_s", 64.0}, {"outro_start_s", 200.0}});
    // This shift turns the analysed intro at 16.0 s into 16.05 s on Rekordbox's axis, the time
    // stored in the mark below.
    cache::put(plik, rbczas::RODZAJ, {{"s", 0.05}});
    // 180.0 is far from the analysed outro at 200.0, so that mark can be recognised by the sent
    // time alone.
    zapamietaj_wyslane({{plik, {{"outro", 180.0}}}});

    const json pamiec_marek = json::array({
        json(_z("intro", 0, 16.05)),  // the analysis time on Rekordbox's axis
        json(_z("outro", 2, 180.0)),  // where the system sent it
        json(_z("drop", 1, 70.0)),    // moved by the DJ
        json(_z("", -1, 32.0)),
    });
    // The same marks twice, once without "zrodlo" and once with it. The missing source is what
    // makes a record an old one that still needs cleaning.
    const json zapisany = {{plik.string(), {{"location", plik.string()}, {"znaczniki", pamiec_marek}}},
                           {"/inny.mp3", {{"zrodlo", "rekordbox"}, {"znaczniki", pamiec_marek}}}};
    testy::zapisz_tekst(PLIK_REKORDBOX(), zapisany.dump());
    const auto przed = czytaj_plik(PLIK_REKORDBOX());

    const auto w = dla_pliku(plik);
    ASSERT_TRUE(w);
    std::vector<std::string> nazwy;
    for (const auto& z : w->znaczniki) nazwy.push_back(z.nazwa);
    // Sorted by start, 32 before 70, although the record has them the other way round. The drop
    // survives because 70 is 6 s from the analysed 64.
    EXPECT_EQ(nazwy, (std::vector<std::string>{"", "drop"}));
    EXPECT_EQ(w->pominiete_cue_korvany, 2);
    // A record with its source is returned as stored.
    EXPECT_EQ(dla_pliku("/inny.mp3")->znaczniki.size(), 4u);
    EXPECT_EQ(wszystkie().at(plik.string()).znaczniki.size(), 2u);
    // Cleaning happens in the returned copy; reading must not rewrite the stored file.
    EXPECT_EQ(czytaj_plik(PLIK_REKORDBOX()), przed);
}

TEST(PamiecRekordboxa, WyslaneCue) {
    DomTestowy dom;
    for (int k = 0; k < 6; ++k) zapamietaj_wyslane({{"/a.mp3", {{"intro", 16.0}}}});
    // Times are kept to the millisecond, so 60.00049 becomes 60.0. Six different times arrive and
    // the last five stay, which pushes out 60.0. The repeated intro above counts once.
    for (int k = 0; k < 6; ++k) zapamietaj_wyslane({{"/a.mp3", {{"drop", 60.0 + k + 0.00049}}}});
    zapamietaj_wyslane({});
    const auto cue = wyslane_cue("/a.mp3");
    EXPECT_EQ(cue.at("intro"), std::vector<double>{16.0});
    EXPECT_EQ(cue.at("drop"), (std::vector<double>{61.0, 62.0, 63.0, 64.0, 65.0}));
    EXPECT_TRUE(wyslane_cue("/b.mp3").empty());
    // The fallback "\n" makes a missing file fail this check too.
    EXPECT_EQ(czytaj_plik(PLIK_WYSLANYCH()).value_or("\n").find('\n'), std::string::npos);  // one line
    // A damaged memory never fails an export.
    testy::zapisz_tekst(PLIK_WYSLANYCH(), "{zepsuty");
    EXPECT_TRUE(wyslane_cue("/a.mp3").empty());
    zapamietaj_wyslane({{"/a.mp3", {{"outro", 1.0}}}});
    EXPECT_EQ(wyslane_cue("/a.mp3").at("outro"), std::vector<double>{1.0});
}

TEST(PamiecRekordboxa, KluczeNfcZapisIZapominanie) {
    DomTestowy dom;
    // Both names look the same but differ in bytes: "o" with a combining mark against one composed
    // letter. Saving under one and reading under either must reach the same record.
    const fs::path nfd = "/m/Zo\u0308e.mp3", nfc = "/m/Z\u00f6e.mp3";
    WpisRekordbox w;
    w.location = nfc.string();
    w.bpm = 128.0;
    w.first_beat_s = 0.0;
    w.battito = 3;
    w.kolor = "0xFF0000";
    w.ocena = 204;
    w.zrodlo = "rekordbox";
    w.tempa = {{0.0, 128.0, "4/4", 3}, {60.0, 130.0, "4/4", 1}};
    w.znaczniki = {_z("a", 0, 1.5), Znacznik{8.0, 16.0, -1, "4", "pętla", "#FF8C00"}};
    WpisRekordbox zly = w;
    // JSON has no NaN or infinity. Such a BPM and first beat come back empty, and a mark without a
    // finite start is dropped while its neighbours stay.
    zly.bpm = NAN;
    zly.first_beat_s = INFINITY;
    zly.znaczniki.push_back(_z("b", 1, NAN));
    zapamietaj({{nfd, w}, {"/m/zly.mp3", zly}});
    // On disk: indented by one blank, the fields of an entry and of a mark in their fixed order.
    const auto tekst = czytaj_plik(PLIK_REKORDBOX()).value_or("");
    EXPECT_EQ(tekst.substr(0, 4), "{\n \"");
    std::size_t poz = 0;
    // Each search begins at the previous hit, so a field written too early is missed. "kolor" is
    // listed twice, for the entry and for the mark.
    for (const char* pole : {"location", "artist", "title", "bpm", "tonality", "first_beat_s", "battito", "kolor",
                             "ocena", "odtworzen", "komentarz", "tempa", "zrodlo", "znaczniki", "start_s", "num",
                             "typ", "nazwa", "koniec_s", "kolor"}) {
        const auto nast = tekst.find("\"" + std::string(pole) + "\":", poz);
        ASSERT_NE(nast, std::string::npos) << pole << " out of order in\n" << tekst;
        poz = nast;
    }

    EXPECT_EQ(dla_pliku(nfc), w);
    EXPECT_EQ(dla_pliku(nfd), w);
    const auto z = dla_pliku("/m/zly.mp3");
    ASSERT_TRUE(z);
    EXPECT_FALSE(z->bpm);
    EXPECT_FALSE(z->first_beat_s);
    EXPECT_EQ(z->znaczniki, w.znaczniki);
    EXPECT_TRUE(w.reczna_praca());
    EXPECT_FALSE(WpisRekordbox{}.reczna_praca());

    // A file stored under a decomposed name by an older version is found too.
    testy::zapisz_tekst(PLIK_REKORDBOX(), json({{nfd.string(), json(w)}}).dump());
    EXPECT_EQ(dla_pliku(nfc), w);
    // The move has to find the record under its decomposed key and remove it there, or the old
    // name would still answer.
    przenies(nfc, "/m/nowa.mp3");
    EXPECT_FALSE(dla_pliku(nfc));
    EXPECT_EQ(dla_pliku("/m/nowa.mp3"), w);
    zapamietaj({{"/m/b.mp3", w}});
    EXPECT_EQ(wyczysc("/m/b.mp3"), 1u);
    EXPECT_EQ(wyczysc("/m/b.mp3"), 0u);
    // One record is left, the moved /m/nowa.mp3; the return value is the number of records
    // removed.
    EXPECT_EQ(wyczysc(), 1u);
    EXPECT_TRUE(wszystkie().empty());
}

}  // namespace
}  // namespace korvana::rbimport
