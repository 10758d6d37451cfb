/*
 * Checks peak and RMS buckets made from samples or from a decoded file, and two per-track stores:
 * a hand-set beat grid and numbered cue slots. The waveform tests use numbers small enough to work
 * out by hand. The grid and cue tests write through the public functions, compare what those
 * return, then parse the JSON file itself, so the stored form is pinned too. They start by
 * creating DomTestowy and count on finding both stores empty.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "korvana/analiza/hotcue.h"
#include "korvana/analiza/waveform.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::DomTestowy;
using testy::KatalogTestowy;

TEST(Waveform, KubelkiSzczytuIRms) {
    std::vector<float> x(24000, 0.0f);  // 3 s at 8000 Hz
    // 24000 samples over 1600 buckets is 15 per bucket, so sample 1503 falls in bucket 100. The
    // negative value shows that a peak is a magnitude.
    x[15 * 100 + 3] = -0.5f;            // one click in bucket 100
    for (std::size_t i = 15 * 200; i < 15 * 201; ++i) x[i] = 0.25f;
    const auto w = waveform::z_probek(x);
    EXPECT_EQ(w.punkty, 1600);
    ASSERT_EQ(w.szczyt.size(), 1600u);
    ASSERT_EQ(w.rms.size(), 1600u);
    EXPECT_DOUBLE_EQ(w.czas_s, 3.0);
    // Values are scaled by the loudest peak, here 0.5: the click becomes 0.5 / 0.5 = 1.0 and the
    // constant 0.25 in bucket 200 becomes 0.5, for its peak and RMS alike.
    EXPECT_EQ(w.szczyt[100], 1.0);
    EXPECT_EQ(w.szczyt[200], 0.5);
    EXPECT_EQ(w.rms[200], 0.5);
    // One sample of 0.5 among 15 gives sqrt(0.25 / 15) = 0.1291, divided by 0.5 and rounded to
    // four places: 0.2582.
    EXPECT_EQ(w.rms[100], std::round(std::sqrt(0.25 / 15) / 0.5 * 1e4) / 1e4);
    EXPECT_EQ(w.szczyt[0], 0.0);

    // A request for 3 buckets is raised to 16, while ten samples give ten buckets even though more
    // are asked for by default.
    EXPECT_EQ(waveform::z_probek(x, 3).punkty, 16);
    EXPECT_EQ(waveform::z_probek(std::vector<float>(10, 0.1f)).punkty, 10);
    // Silence has a peak of zero to scale by. A plain division would give NaN, which fails this
    // comparison because NaN equals nothing.
    const auto cisza = waveform::z_probek(std::vector<float>(100, 0.0f));
    EXPECT_EQ(cisza.szczyt, std::vector<double>(cisza.szczyt.size(), 0.0));
    const auto pusty = waveform::z_probek({});
    EXPECT_EQ(pusty.punkty, 0);
    EXPECT_TRUE(pusty.szczyt.empty());
    EXPECT_EQ(json(pusty), json({{"szczyt", json::array()}, {"rms", json::array()}, {"czas_s", 0.0}, {"punkty", 0}}));
}

TEST(Waveform, ZPlikuIZNieczytelnego) {
    KatalogTestowy kat;
    testy::ffmpeg(kat / "a.flac", {}, 3.0);
    const auto w = waveform::oblicz(kat / "a.flac");
    EXPECT_EQ(w.punkty, 1600);
    EXPECT_NEAR(w.czas_s, 3.0, 0.01);
    EXPECT_EQ(*std::max_element(w.szczyt.begin(), w.szczyt.end()), 1.0);
    testy::zapisz_tekst(kat / "b.mp3", "to nie jest dźwięk");
    // Data that cannot be decoded gives an empty result, not an exception.
    EXPECT_EQ(waveform::oblicz(kat / "b.mp3").punkty, 0);
}

TEST(RecznaSiatka, ZapisOdczytIKasowanie) {
    DomTestowy dom;
    // The same name spelled two ways: o followed by a combining diaeresis, and the single
    // character U+00F6. Both must lead to one entry.
    const fs::path nfd = "/muzyka/Zo\u0308e.flac", nfc = "/muzyka/Z\u00f6e.flac";
    EXPECT_FALSE(waveform::wczytaj_siatke(nfc));

    // 0.0 is an anchor, not "none"; a zero tempo, a bad battito and a single marker are left out.
    auto s = waveform::zapisz_siatke(nfd, 0.0, 0.0, 5, std::vector<ZnacznikTempa>{{1.0, 128.0, 1}});
    EXPECT_EQ(s, waveform::RecznaSiatka{});
    // A grid with nothing but defaults is still a saved entry, unlike the missing one at the start
    // of the test.
    ASSERT_TRUE(waveform::wczytaj_siatke(nfc));
    EXPECT_EQ(*waveform::wczytaj_siatke(nfc), waveform::RecznaSiatka{});

    s = waveform::zapisz_siatke(nfc, 0.123456, 127.99951, 3,
                                std::vector<ZnacznikTempa>{{0.5, 128.0, 0}, {60.123456, 130.12345, 2}});
    // Times are rounded to four places and tempos to three, so 127.99951 becomes 128.0. The first
    // marker's battito of 0 becomes 1, and two markers are enough to be kept.
    const waveform::RecznaSiatka oczekiwana{
        0.1235, 128.0, 3, std::vector<ZnacznikTempa>{{0.5, 128.0, 1}, {60.1235, 130.123, 2}}};
    EXPECT_EQ(s, oczekiwana);
    EXPECT_EQ(waveform::wczytaj_siatke(nfd), oczekiwana);
    const auto plik = parsuj(czytaj_plik(waveform::PLIK_SIATEK()).value());
    EXPECT_EQ(plik.size(), 1u);
    EXPECT_TRUE(plik.contains("/muzyka/Z\u00f6e.flac"));

    EXPECT_THROW(waveform::zapisz_siatke(nfc, NAN), Blad);
    EXPECT_THROW(waveform::zapisz_siatke(nfc, 1.0, INFINITY), Blad);
    // The rejected values must leave the earlier grid as it was.
    EXPECT_EQ(waveform::wczytaj_siatke(nfc), oczekiwana);

    EXPECT_TRUE(waveform::skasuj_siatke(nfd));
    EXPECT_FALSE(waveform::skasuj_siatke(nfc));
    EXPECT_FALSE(waveform::wczytaj_siatke(nfc));
}

// Quick changes to different tracks from several threads: none is lost.
TEST(RecznaSiatka, RownoczesneZmianyNieGina) {
    DomTestowy dom;
    std::vector<std::thread> watki;
    // Each store is one file shared by all tracks, so an unguarded read, change and write would
    // drop another thread's entry. Four threads with ten distinct paths each must leave 40
    // entries.
    for (int w = 0; w < 4; ++w)
        watki.emplace_back([w] {
            for (int k = 0; k < 10; ++k) {
                const fs::path p = "/m/" + std::to_string(w) + "_" + std::to_string(k) + ".mp3";
                waveform::zapisz_siatke(p, k);
                hotcue::ustaw(p, w, k);
            }
        });
    for (auto& t : watki) t.join();
    EXPECT_EQ(parsuj(czytaj_plik(waveform::PLIK_SIATEK()).value()).size(), 40u);
    EXPECT_EQ(parsuj(czytaj_plik(hotcue::PLIK_HOTCUE()).value()).size(), 40u);
    // Both stores are indented by one blank.
    for (const auto& plik : {waveform::PLIK_SIATEK(), hotcue::PLIK_HOTCUE()})
        EXPECT_EQ(czytaj_plik(plik).value().substr(0, 4), "{\n \"") << plik;
}

TEST(HotCue, UstawianieIUsuwanie) {
    DomTestowy dom;
    const fs::path p = "/muzyka/a.mp3";
    hotcue::ustaw(p, 2, 10.0);
    hotcue::ustaw(p, 0, 1.23456, "Wejście");
    // Setting slot 2 again replaces its cue, and the 45-character name is cut to 40. The list
    // comes back in slot order although slot 2 was set first.
    auto lista = hotcue::ustaw(p, 2, 20.5, std::string(45, 'x'));
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].num, 0);
    EXPECT_EQ(lista[0].start_s, 1.235);
    EXPECT_EQ(lista[0].kolor, "#28E214");
    EXPECT_EQ(lista[1].num, 2);
    EXPECT_EQ(lista[1].start_s, 20.5);
    EXPECT_EQ(lista[1].nazwa, std::string(40, 'x'));
    EXPECT_EQ(lista[1].kolor, "#305AFF");
    EXPECT_EQ(hotcue::dla_pliku(p), lista);
    const auto plik = parsuj(czytaj_plik(hotcue::PLIK_HOTCUE()).value());
    EXPECT_EQ(plik[p.string()][0],
              json({{"num", 0}, {"start_s", 1.235}, {"nazwa", "Wejście"}, {"kolor", "#28E214"}, {"typ", "0"}}));

    // The slot bounds are tried just outside 0 to 7. A start of 21600.0 is already too late, and
    // NaN needs its own care because it compares false with both limits.
    struct {
        int num;
        double start;
        const char* blad;
    } zle[] = {{8, 1.0, "hot cue to sloty A–H (0–7)"}, {-1, 1.0, "hot cue to sloty A–H (0–7)"},
               {1, -0.1, "czas cue poza utworem"},    {1, 21600.0, "czas cue poza utworem"},
               {1, NAN, "czas cue poza utworem"}};
    for (const auto& z : zle) {
        try {
            hotcue::ustaw(p, z.num, z.start);
            ADD_FAILURE() << z.num << " " << z.start;
        } catch (const Blad& e) {
            EXPECT_EQ(e.rodzaj, RodzajBledu::niepoprawne);
            EXPECT_EQ(e.detail, z.blad);
        }
    }

    EXPECT_EQ(hotcue::usun(p, 0).size(), 1u);
    EXPECT_TRUE(hotcue::usun(p, 2).empty());
    // Removing the last cue drops the track's key as well, leaving no empty list behind.
    EXPECT_FALSE(parsuj(czytaj_plik(hotcue::PLIK_HOTCUE()).value()).contains(p.string()));
    EXPECT_TRUE(hotcue::dla_pliku(p).empty());
}

TEST(HotCue, ScalanieZRekordboxem) {
    const Znacznik pamiec{5.0, std::nullopt, -1, "0", "m", ""};
    const Znacznik rb3{7.0, std::nullopt, 3, "0", "rb", "#FF0000"};
    const Znacznik rb1{9.0, std::nullopt, 1, "0", "rb1", ""};
    const Znacznik wlasny3{8.0, std::nullopt, 3, "0", "moj", "#FF8C00"};
    // The own cue for slot 3 displaces the other one in that slot. The rest keep their input
    // order, and the cue numbered -1 stays because it competes for no slot.
    EXPECT_EQ(hotcue::scal({rb1, pamiec, rb3}, {wlasny3}), (std::vector<Znacznik>{rb1, pamiec, wlasny3}));
    EXPECT_EQ(hotcue::scal({pamiec}, {}), std::vector<Znacznik>{pamiec});
}

}  // namespace
}  // namespace korvana
