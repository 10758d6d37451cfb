/*
 * Tests the two stores for what a user sets by hand: beat grids and hot cues, each kept in one
 * JSON file with an entry per track path. A value goes through a setter that checks, rounds and
 * writes it, and is then compared both through the reader and in the file itself. Much of the care
 * goes into not losing data, be it through a second thread, a refused value, or an entry the
 * reader cannot use.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "korvana/uzytkownik/hotcue.h"
#include "korvana/uzytkownik/reczna_siatka.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::DomTestowy;

TEST(RecznaSiatka, ZapisOdczytIKasowanie) {
    DomTestowy dom;
    // The same visible name in two Unicode forms: "o" with a combining mark, and a single
    // character. File systems and programs disagree on the form, so writing with one and reading
    // with the other must meet the same entry.
    const fs::path nfd = "/muzyka/Zo\u0308e.flac", nfc = "/muzyka/Z\u00f6e.flac";
    EXPECT_FALSE(reczna::wczytaj_siatke(nfc));

    // 0.0 is an anchor, not "none"; a zero tempo, a bad battito and a single marker are left out.
    auto s = reczna::zapisz_siatke(nfd, 0.0, 0.0, 5, std::vector<ZnacznikTempa>{{1.0, 128.0, 1}});
    EXPECT_EQ(s, RecznaSiatka{});
    // An entry whose values are all defaults is still an entry. Having been saved must stay
    // distinct from never having been saved.
    ASSERT_TRUE(reczna::wczytaj_siatke(nfc));
    EXPECT_EQ(*reczna::wczytaj_siatke(nfc), RecznaSiatka{});

    s = reczna::zapisz_siatke(nfc, 0.123456, 127.99951, 3,
                              std::vector<ZnacznikTempa>{{0.5, 128.0, 0}, {60.123456, 130.12345, 2}});
    // Times are rounded to four places and tempos to three: 0.123456 becomes 0.1235, 127.99951
    // becomes 128.0 and 130.12345 becomes 130.123. The first marker's beat number 0 is replaced by
    // 1, and with two markers the list is kept.
    const RecznaSiatka oczekiwana{0.1235, 128.0, 3, std::vector<ZnacznikTempa>{{0.5, 128.0, 1}, {60.1235, 130.123, 2}}};
    EXPECT_EQ(s, oczekiwana);
    EXPECT_EQ(reczna::wczytaj_siatke(nfd), oczekiwana);
    const auto plik = parsuj(czytaj_plik(reczna::PLIK_SIATEK()).value());
    // Written under both spellings, the track still has one entry, and its key is the composed
    // form.
    EXPECT_EQ(plik.size(), 1u);
    EXPECT_TRUE(plik.contains("/muzyka/Z\u00f6e.flac"));

    // NaN and infinity are refused with an exception, and the check after these two shows that the
    // earlier entry survived the failed calls.
    EXPECT_THROW(reczna::zapisz_siatke(nfc, NAN), Blad);
    EXPECT_THROW(reczna::zapisz_siatke(nfc, 1.0, INFINITY), Blad);
    EXPECT_EQ(reczna::wczytaj_siatke(nfc), oczekiwana);

    // The return value tells whether there was something to delete, so the second call, with the
    // other spelling, gives false.
    EXPECT_TRUE(reczna::skasuj_siatke(nfd));
    EXPECT_FALSE(reczna::skasuj_siatke(nfc));
    EXPECT_FALSE(reczna::wczytaj_siatke(nfc));
}

// Quick changes to different tracks from several threads: none is lost.
TEST(RecznaSiatka, RownoczesneZmianyNieGina) {
    DomTestowy dom;
    std::vector<std::thread> watki;
    for (int w = 0; w < 4; ++w)
        watki.emplace_back([w] {
            // All threads change the same two files. If reading, changing and writing were not one
            // step, a thread could write back an older state and drop a neighbour's entry. The
            // paths are all different, so 4 times 10 calls must leave 40 entries; w stays within
            // the valid slots.
            for (int k = 0; k < 10; ++k) {
                const fs::path p = "/m/" + std::to_string(w) + "_" + std::to_string(k) + ".mp3";
                reczna::zapisz_siatke(p, k);
                hotcue::ustaw(p, w, k);
            }
        });
    for (auto& t : watki) t.join();
    EXPECT_EQ(parsuj(czytaj_plik(reczna::PLIK_SIATEK()).value()).size(), 40u);
    EXPECT_EQ(parsuj(czytaj_plik(hotcue::PLIK_HOTCUE()).value()).size(), 40u);
    // Both stores are indented by one blank.
    for (const auto& plik : {reczna::PLIK_SIATEK(), hotcue::PLIK_HOTCUE()})
        EXPECT_EQ(czytaj_plik(plik).value().substr(0, 4), "{\n \"") << plik;
}

TEST(HotCue, UstawianieIUsuwanie) {
    DomTestowy dom;
    const fs::path p = "/muzyka/a.mp3";
    hotcue::ustaw(p, 2, 10.0);
    hotcue::ustaw(p, 0, 1.23456, "Wejście");
    // Slot 2 is already taken, so this replaces the cue instead of adding a third. The list comes
    // back ordered by slot, although slot 2 was set before slot 0.
    auto lista = hotcue::ustaw(p, 2, 20.5, std::string(45, 'x'));
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].num, 0);
    // 1.23456 is rounded to milliseconds. The colour was not given and comes from the slot.
    EXPECT_EQ(lista[0].start_s, 1.235);
    EXPECT_EQ(lista[0].kolor, "#28E214");
    EXPECT_EQ(lista[1].num, 2);
    EXPECT_EQ(lista[1].start_s, 20.5);
    // 45 characters go in and 40 are kept.
    EXPECT_EQ(lista[1].nazwa, std::string(40, 'x'));
    EXPECT_EQ(lista[1].kolor, "#305AFF");
    EXPECT_EQ(hotcue::dla_pliku(p), lista);
    const auto plik = parsuj(czytaj_plik(hotcue::PLIK_HOTCUE()).value());
    EXPECT_EQ(plik[p.string()][0],
              json({{"num", 0}, {"start_s", 1.235}, {"nazwa", "Wejście"}, {"kolor", "#28E214"}, {"typ", "0"}}));

    // The limits from both sides: slots 0 to 7, and times from 0 up to but not including 21600
    // seconds. NaN needs care because every comparison with it is false, so a plain "too small or
    // too large" test would let it through.
    struct {
        int num;
        double start;
        const char* blad;
    } zle[] = {{8, 1.0, "hot cue to sloty A–H (0–7)"},
               {-1, 1.0, "hot cue to sloty A–H (0–7)"},
               {1, -0.1, "czas cue poza utworem"},
               {1, 21600.0, "czas cue poza utworem"},
               {1, NAN, "czas cue poza utworem"}};
    for (const auto& z : zle) {
        try {
            hotcue::ustaw(p, z.num, z.start);
            // Reached only if the call did not throw, which is a failure in itself.
            ADD_FAILURE() << z.num << " " << z.start;
        } catch (const Blad& e) {
            EXPECT_EQ(e.rodzaj, RodzajBledu::niepoprawne);
            EXPECT_EQ(e.detail, z.blad);
        }
    }

    EXPECT_EQ(hotcue::usun(p, 0).size(), 1u);
    EXPECT_TRUE(hotcue::usun(p, 2).empty());
    // Removing the last cue takes the track's key out of the file too, so no empty list stays
    // behind.
    EXPECT_FALSE(parsuj(czytaj_plik(hotcue::PLIK_HOTCUE()).value()).contains(p.string()));
    EXPECT_TRUE(hotcue::dla_pliku(p).empty());
}

TEST(HotCue, ScalanieZRekordboxem) {
    // The third value is the slot; -1 marks a memory cue, which has none.
    const Znacznik pamiec{5.0, std::nullopt, -1, "0", "m", ""};
    const Znacznik rb3{7.0, std::nullopt, 3, "0", "rb", "#FF0000"};
    const Znacznik rb1{9.0, std::nullopt, 1, "0", "rb1", ""};
    const Znacznik wlasny3{8.0, std::nullopt, 3, "0", "moj", "#FF8C00"};
    // The user's own cue takes slot 3 from the Rekordbox one. Slot 1 and the slotless cue have no
    // rival and stay in their order, with the own cue after them.
    EXPECT_EQ(hotcue::scal({rb1, pamiec, rb3}, {wlasny3}), (std::vector<Znacznik>{rb1, pamiec, wlasny3}));
    EXPECT_EQ(hotcue::scal({pamiec}, {}), std::vector<Znacznik>{pamiec});
}

// Stores written by earlier versions read as they stand, and a change to one
// track keeps every other entry byte for byte: nothing set by hand is lost.
TEST(MagazynPlikow, WczesniejZapisaneWpisyZostaja) {
    DomTestowy dom;
    // Each store holds an entry the reader cannot use: a first beat given as text, and a cue in
    // slot 9. They must be skipped when reading but remain in the file.
    const std::string siatki =
        R"({"/m/a.mp3": {"first_beat_s": 0.25, "bpm": 124.0, "battito": 2}, "/m/b.mp3": {"first_beat_s": "x"}})";
    const std::string cue =
        R"({"/m/a.mp3": [{"num": 3, "start_s": 12.5, "nazwa": "Drop", "kolor": "#FF8C00", "typ": "0"}, {"num": 9, "start_s": 1.0}]})";
    fs::create_directories(reczna::PLIK_SIATEK().parent_path());
    zapisz_atomowo(reczna::PLIK_SIATEK(), siatki);
    zapisz_atomowo(hotcue::PLIK_HOTCUE(), cue);

    // The path contains a "." step, and the cue lookup below a ".." step. Both must be normalised
    // to reach the stored key.
    EXPECT_EQ(reczna::wczytaj_siatke("/m/./a.mp3"), (RecznaSiatka{0.25, 124.0, 2, std::nullopt}));
    EXPECT_EQ(reczna::wczytaj_siatke("/m/b.mp3"), std::nullopt);
    EXPECT_EQ(hotcue::dla_pliku("/m/../m/a.mp3"),
              (std::vector<Znacznik>{{12.5, std::nullopt, 3, "0", "Drop", "#FF8C00"}}));

    // Removing what is not there writes nothing.
    EXPECT_FALSE(reczna::skasuj_siatke("/m/c.mp3"));
    EXPECT_TRUE(hotcue::usun("/m/c.mp3", 0).empty());
    // The text was written on one line, unlike the indented layout of the stores, so even a
    // rewrite with equal content would show up here.
    EXPECT_EQ(czytaj_plik(reczna::PLIK_SIATEK()), siatki);
    EXPECT_EQ(czytaj_plik(hotcue::PLIK_HOTCUE()), cue);

    reczna::zapisz_siatke("/m/c.mp3", 1.0);
    hotcue::ustaw("/m/c.mp3", 0, 1.0);
    // Compared as parsed values, because saving another track lays out the whole file anew. The
    // unreadable entry has to come through unchanged.
    EXPECT_EQ(parsuj(czytaj_plik(reczna::PLIK_SIATEK()).value())["/m/b.mp3"], parsuj(siatki)["/m/b.mp3"]);
    EXPECT_EQ(parsuj(czytaj_plik(hotcue::PLIK_HOTCUE()).value())["/m/a.mp3"], parsuj(cue)["/m/a.mp3"]);
}

}  // namespace
}  // namespace korvana
