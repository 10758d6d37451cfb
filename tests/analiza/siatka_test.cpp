// Beat grid on generated audio (kicks among louder hats, anchor after noise,
// composite kicks, downbeat, tempo changes) and the grid-reading operations.
#include "korvana/analiza/siatka.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "korvana/analiza/korekta.h"
#include "korvana/analiza/stopa.h"
#include "tests/wsparcie/syntezator.h"

using namespace korvana;
using korvana::testy::ParametrySyntezy;

namespace {

constexpr int SR = 11025;

ParametrySyntezy techno(double sekundy, double bpm = 128.0) {
    ParametrySyntezy p;
    p.sekundy = sekundy;
    p.czestotliwosc = SR;
    p.bpm = bpm;
    p.pierwsze_uderzenie_s = 0.25;
    p.pad = 0.15;
    return p;
}

double najblizszy(double t, const std::vector<double>& ts) {
    double d = 1e9;
    for (double u : ts) d = std::min(d, std::abs(t - u));
    return d;
}

void dodaj(std::vector<float>& do_, const std::vector<float>& co, std::size_t od) {
    if (do_.size() < od + co.size()) do_.resize(od + co.size(), 0.0f);
    for (std::size_t i = 0; i < co.size(); ++i) do_[od + i] += co[i];
}

// Grid beats of a result, as times.
std::vector<double> bity(const Siatka& g, double duration) {
    std::vector<double> t;
    for (const auto& [czas, poz] : siatka::bity_siatki(g.bpm, g.first_beat_s, g.battito, g.znaczniki, duration))
        t.push_back(czas);
    return t;
}

}  // namespace

TEST(SiatkaAudio, StopyNieGlosniejszeHihaty) {
    // Off-beat hats 6 dB louder than the kicks.
    auto p = techno(60);
    p.stopa = 0.5;
    p.hihat = 1.0;
    const auto s = testy::syntezuj(p);
    const auto f = siatka::_front(s.probki, SR, 128.0);
    ASSERT_TRUE(f);
    ASSERT_GT(f->mocne.size(), 100u);
    std::vector<double> hihaty;
    for (double u : s.uderzenia) hihaty.push_back(u + 60.0 / 128 / 2);
    for (std::size_t k : f->mocne) {
        EXPECT_LT(najblizszy(f->tr.t[k], s.uderzenia), 0.005) << f->tr.t[k];
        EXPECT_GT(najblizszy(f->tr.t[k], hihaty), 0.050) << f->tr.t[k];
    }
    const auto g = siatka::oszacuj(s.probki, SR, 128.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->first_beat_s, 0.25, 0.003);
    // Without bass notes on the off-beat, the kick lamp lights on kicks only.
    p.bas = 0;
    const auto bez_basu = testy::syntezuj(p);
    const auto lampa = siatka::stopy(bez_basu.probki, SR);
    EXPECT_GT(lampa.size(), 100u);
    for (const auto& [t, sila] : lampa) {
        EXPECT_LT(najblizszy(t, s.uderzenia), 0.005) << t;
        EXPECT_LE(sila, 1.5);
    }
}

TEST(SiatkaAudio, KotwicaPoSzumieNaPierwszejStopie) {
    auto p = techno(90);
    p.pierwsze_uderzenie_s = 30.0;
    auto s = testy::syntezuj(p);
    const auto sz = testy::szum(30.0, SR, 1, 5, 0.05);
    for (std::size_t i = 0; i < sz.size(); ++i) s.probki[i] += sz[i];
    const auto g = siatka::oszacuj(s.probki, SR, 128.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->tryb, "stała");
    EXPECT_EQ(g->bpm, 128.0);
    EXPECT_NEAR(g->first_beat_s, 30.0, 0.003);
    EXPECT_EQ(g->znaczniki.size(), 1u);
    EXPECT_FALSE(g->flaga) << *g->flaga;
    EXPECT_GE(g->pewnosc, siatka::PROG_PEWNOSCI);
}

TEST(SiatkaAudio, StopaZlozonaKotwicaNaKliku) {
    // A click, then the kick body 30 ms later, over continuous rumble.
    auto korpus = techno(60);
    korpus.pierwsze_uderzenie_s = 0.5;
    auto klik = korpus;
    klik.stopa = klik.hihat = klik.bas = klik.pad = 0;
    klik.klik = 0.6;
    const auto k = testy::syntezuj(klik);
    std::vector<float> miks;
    dodaj(miks, testy::syntezuj(korpus).probki, static_cast<std::size_t>(0.030 * SR));
    dodaj(miks, k.probki, 0);
    const auto szum = testy::szum(static_cast<double>(miks.size()) / SR + 1, SR, 1, 9, 0.05);
    for (std::size_t i = 0; i < miks.size(); ++i) miks[i] = 0.6f * miks[i] + szum[i];
    const auto g = siatka::oszacuj(miks, SR, 128.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_NEAR(g->first_beat_s, 0.5, 0.003);
}

TEST(SiatkaAudio, JedynkaNaCrashu) {
    auto p = techno(150);
    p.crash = 1.0;
    p.taktow_crash = 16;
    const auto s = testy::syntezuj(p);
    // Start the file two beats in: its first kick is the 3rd beat of a bar.
    const auto ciecie = static_cast<std::size_t>(std::llround((s.uderzenia[2] - 0.1) * SR));
    const std::vector<float> x(s.probki.begin() + static_cast<long>(ciecie), s.probki.end());
    const double przes = static_cast<double>(ciecie) / SR;
    const double duration = static_cast<double>(x.size()) / SR;
    const auto g = siatka::oszacuj(x, SR, 128.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->battito, 3);
    EXPECT_GT(g->pewnosc_taktu, 0.3);
    std::vector<double> jedynki;
    for (std::size_t b = 0; b < s.uderzenia.size(); ++b)
        if (s.w_takcie[b] == 0 && s.uderzenia[b] > przes) jedynki.push_back(s.uderzenia[b] - przes);
    for (double j : siatka::jedynki_taktu(g->znaczniki, duration))
        if (j < duration - 1) {
            EXPECT_LT(najblizszy(j, jedynki), 0.005) << j;
        }
}

TEST(SiatkaAudio, ZmianaTempaDajeOdcinki) {
    auto p = techno(180, 120);
    p.bpm_po = 128;
    p.zmiana_s = 90;
    const auto s = testy::syntezuj(p);
    const auto g = siatka::oszacuj(s.probki, SR, 128.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->tryb, "odcinki");
    ASSERT_GE(g->znaczniki.size(), 2u);
    EXPECT_EQ(g->znaczniki.front().bpm, 120.0);
    EXPECT_EQ(g->znaczniki.back().bpm, 128.0);
    const auto siatka_t = bity(*g, 180.0);
    for (double u : s.uderzenia)
        if (std::abs(u - 90.0) > 2.0 && u > 0.3 && u < 179) {
            EXPECT_LT(najblizszy(u, siatka_t), 0.005) << u;
        }
}

TEST(SiatkaAudio, BladzaceTempoDajeSiatkeDynamiczna) {
    // Kicks (and off-beat hats) on a tempo that wanders like a tape.
    auto jedna = techno(0.5);
    jedna.pierwsze_uderzenie_s = 0.0;
    jedna.hihat = jedna.bas = jedna.pad = 0;
    const auto stopa = testy::syntezuj(jedna).probki;
    std::mt19937 gen(11);
    std::normal_distribution<double> krok(0.0, 0.15);
    std::vector<float> x;
    double t = 0.3, bpm = 127.0;
    while (t < 150.0) {
        dodaj(x, stopa, static_cast<std::size_t>(t * SR));
        bpm = std::clamp(bpm + krok(gen), 123.0, 131.0);
        t += 60.0 / bpm;
    }
    const auto g = siatka::oszacuj(x, SR, 127.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_EQ(g->tryb, "dynamiczna");
    EXPECT_TRUE(g->flaga);
    EXPECT_GT(g->znaczniki.size(), 10u);
}

TEST(SiatkaAudio, BezSiatki) {
    auto krotki = techno(9);
    EXPECT_FALSE(siatka::oszacuj(testy::syntezuj(krotki).probki, SR, 128.0, 0.0));
    // Hats without any bass: no kick weight anywhere.
    auto bez_basu = techno(40);
    bez_basu.stopa = bez_basu.bas = bez_basu.pad = 0;
    bez_basu.hihat = 0.8;
    const auto s = testy::syntezuj(bez_basu);
    const auto gorne = siatka::_sygnal_pasma(s.probki, SR, 1000.0, SR / 2.0);
    EXPECT_FALSE(siatka::oszacuj(gorne, SR, 128.0, 0.0));
    EXPECT_FALSE(siatka::oszacuj(std::vector<float>(SR * 30, 0.0f), SR, 128.0, 0.0));
    EXPECT_TRUE(siatka::stopy(std::vector<float>{}, SR).empty());
}

TEST(SiatkaKorekty, SamotneKlaskanieOdcieteCiszaNiePrzesuwa) {
    // Envelopes at ~1 kHz: a sharp clap 76 frames before each kick, silence between.
    const double fps = siatka::fps_obwiedni(SR);
    const std::size_t n = 60000;
    std::vector<double> klik(n, 0.001), szeroka(n, 0.001), bas(n, 0.001), srodek(n, 0.001), linie;
    for (double t = 1.0; t < 58.0; t += 60.0 / 128) {
        const auto f = static_cast<std::size_t>(std::nearbyint(t * fps));
        linie.push_back(t);
        for (std::size_t i = 0; i < 8; ++i) klik[f - 76 + i] = szeroka[f - 76 + i] = srodek[f - 76 + i] = 4.0;
        for (std::size_t i = 0; i < 60; ++i) klik[f + i] = 0.5, szeroka[f + i] = srodek[f + i] = 2.0, bas[f + i] = 1.0;
    }
    const auto k = siatka::_korekta_kliku(klik, szeroka, fps, linie, bas, srodek);
    EXPECT_EQ(k.przesuniecie_s, 0.0);
    EXPECT_TRUE(k.pewna);
    // The same click with sound carrying on into the kick is the kick's own click.
    for (double t : linie) {
        const auto f = static_cast<std::size_t>(std::nearbyint(t * fps));
        for (std::size_t i = f - 68; i < f; ++i) szeroka[i] = srodek[i] = 1.0, bas[i] = 0.6;
    }
    const auto k2 = siatka::_korekta_kliku(klik, szeroka, fps, linie, bas, srodek);
    EXPECT_NEAR(k2.przesuniecie_s, -76 / fps, 2.5 / fps);
}

TEST(SiatkaKorekty, DryfOsemekMierzyBladTempa) {
    // A grid at 125.99 on a track at 126.0: attacks drift steadily across the track.
    const double fps = siatka::fps_obwiedni(SR), duration = 300.0;
    const auto n = static_cast<std::size_t>(duration * fps) + 10;
    std::vector<double> klik(n, 0.01), szeroka(n, 0.01), linie;
    for (double t = 0.21; t < duration - 0.1; t += 60.0 / 126.0) {
        const auto f = static_cast<std::size_t>(std::nearbyint(t * fps));
        for (std::size_t i = 0; i < 20; ++i) klik[f + i] = szeroka[f + i] = 1.0;
    }
    for (double t = 0.2; t < duration; t += 60.0 / 125.99) linie.push_back(t);
    const auto d = siatka::_dryf_osemek(klik, szeroka, fps, linie, duration);
    ASSERT_TRUE(d);
    EXPECT_NEAR(*d, 60.0 / 126.0 - 60.0 / 125.99, 4e-6);
    // Lines on the attacks: nothing to correct.
    linie.clear();
    for (double t = 0.21; t < duration; t += 60.0 / 126.0) linie.push_back(t);
    EXPECT_FALSE(siatka::_dryf_osemek(klik, szeroka, fps, linie, duration));
}

TEST(SiatkaKorekty, JedynkaZSekcjiNieZPoprzedniegoBitu) {
    // 96 beats at 120 BPM: full, an 8-bar breakdown on beats 32–63, full
    // again. Each kick's attack leads its line by 3 ms; in the breakdown a
    // chord click rings around every second downbeat 40 dB under the music.
    const double fps = siatka::fps_obwiedni(SR), P = 0.5, kotwica = 1.0, duration = kotwica + 96 * P;
    const auto n = static_cast<std::size_t>(duration * fps) + 10;
    std::vector<double> bas(n, 1e-4), wysokie(n, 1e-3);
    auto klatka = [&](double t) { return static_cast<std::size_t>(std::max(0.0, t * fps)); };
    for (int b = 0; b < 96; ++b) {
        const double linia = kotwica + b * P;
        const bool przerwa = b >= 32 && b < 64;
        for (std::size_t i = klatka(linia - 0.003); i < klatka(linia + P - 0.003); ++i)
            bas[i] = przerwa ? 1e-4 : (i < klatka(linia + 0.1) ? 1.0 : 0.1);
    }
    for (int b : {40, 48, 56})
        for (std::size_t i = klatka(kotwica + b * P - 0.3); i < klatka(kotwica + b * P + 0.3); ++i) bas[i] = 1e-2;
    const auto j = siatka::_jedynka(bas, bas, wysokie, fps, kotwica, P, duration);
    EXPECT_EQ(j.klasa, 0);
    EXPECT_GT(j.pewnosc, 0.5);
}

TEST(SiatkaOdczyt, BattitoJedynkiBity) {
    EXPECT_EQ(siatka::battito_dla(0), 1);
    EXPECT_EQ(siatka::battito_dla(1), 4);
    EXPECT_EQ(siatka::battito_dla(2), 3);
    EXPECT_EQ(siatka::battito_dla(3), 2);

    const std::vector<ZnacznikTempa> jeden{{0.5, 120.0, 3}};
    const auto j = siatka::jedynki_taktu(jeden, 10.0);
    ASSERT_GE(j.size(), 2u);
    EXPECT_DOUBLE_EQ(j[0], 1.5);
    EXPECT_DOUBLE_EQ(j[1], 3.5);

    const auto b = siatka::bity_siatki(120.0, 0.7, 1, {}, 3.0);
    ASSERT_GE(b.size(), 3u);
    EXPECT_EQ(b[0], (std::pair<double, int>{0.2, 4}));
    EXPECT_EQ(b[1], (std::pair<double, int>{0.7, 1}));
    EXPECT_EQ(b[2], (std::pair<double, int>{1.2, 2}));
    // Two markers: each segment runs with its own tempo up to the next.
    const std::vector<ZnacznikTempa> dwa{{1.0, 120.0, 1}, {3.0, 60.0, 1}};
    const auto b2 = siatka::bity_siatki(120.0, 1.0, 1, dwa, 6.0);
    std::vector<double> czasy;
    for (const auto& [t, p] : b2) czasy.push_back(t);
    EXPECT_EQ(czasy, (std::vector<double>{0.0, 0.5, 1.0, 1.5, 2.0, 2.5, 3.0, 4.0, 5.0}));

    const std::vector<double> jedynki{1.5, 3.5, 5.5};
    EXPECT_EQ(siatka::do_taktu(3.0, jedynki), 3.5);
    EXPECT_EQ(siatka::do_taktu(std::nullopt, jedynki), std::nullopt);
    EXPECT_EQ(siatka::do_taktu(2.2, {}), 2.2);
}

TEST(SiatkaFront, SnapISzybkaDlugosc) {
    EXPECT_EQ(siatka::_snap(127.99, siatka::SNAP_BPM), 128.0);
    EXPECT_DOUBLE_EQ(siatka::_snap(127.95, siatka::SNAP_BPM), 127.95);
    EXPECT_EQ(siatka::_snap(127.95, siatka::SNAP_BPM_NIEPEWNE), 128.0);
    EXPECT_EQ(siatka::_snap(140.49, siatka::SNAP_BPM), 140.5);
    for (auto [n, dl] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 1}, {7, 8}, {11, 12}, {97, 100}, {1025, 1080}})
        EXPECT_EQ(siatka::_szybka_dl(n), dl) << n;
}

TEST(SiatkaAudio, BasNaIGlosniejszyOdStopy) {
    // Bass notes on the off-beat outweigh the kicks; the kick is the one whose pitch falls.
    auto p = techno(60);
    p.stopa = 0.4;
    p.bas = 1.6;
    p.hihat = 0;
    const auto s = testy::syntezuj(p);
    const auto g = siatka::oszacuj(s.probki, SR, 128.0, 0.0);
    ASSERT_TRUE(g);
    EXPECT_LT(najblizszy(g->first_beat_s, s.uderzenia), 0.003) << g->first_beat_s;
}

TEST(SiatkaAudio, WerbelNaDwaICzteryUstawiaFazeSynkopowanychStop) {
    // Kicks that fall beside the beat as often as on it; the snare on 2 and 4
    // says where the beat is. A half-time snare (on 3 only, kicks on 1 and the
    // "and" of 2) must leave a grid on its kicks.
    struct Przypadek {
        const char* nazwa;
        double bpm;
        ParametrySyntezy::Wzor wzor;
        double swing;
    };
    const std::vector<Przypadek> przypadki{
        {"breaks", 130.0, {"x.....x...x.....", "....x.......x..o", "x.x.x.x.x.x.x.x."}, 0.0},
        {"dnb", 174.0, {"x.........x.....", "....x.......x...", "x.o.x.o.x.o.x.o."}, 0.0},
        {"hiphop", 92.0, {"x......x..x.....", "....x.......x...", "xoxoxoxoxoxoxoxo"}, 0.18},
        {"halftime", 140.0, {"x.....x.........", "........x.......", "xoxoxoxoxoxoxoxo"}, 0.0},
    };
    for (const auto& c : przypadki) {
        auto p = techno(60, c.bpm);
        p.wzor = c.wzor;
        p.swing = c.swing;
        p.hihat = 0.25;
        p.pierwsze_uderzenie_s = 0.4;
        const auto s = testy::syntezuj(p);
        const auto g = siatka::oszacuj(s.probki, SR, c.bpm, 0.0);
        ASSERT_TRUE(g) << c.nazwa;
        const double duration = static_cast<double>(s.probki.size()) / SR;
        int obok = 0;
        for (double b : bity(*g, duration))
            if (b > 1.0 && b < duration - 1.0) obok += najblizszy(b, s.uderzenia) > 0.02;
        EXPECT_EQ(obok, 0) << c.nazwa << ": first beat " << g->first_beat_s;
    }
}

TEST(SiatkaFront, TempoIFazaZCiaguImpulsow) {
    // Five minutes of kicks at ~1 ms resolution, the weights varying a little.
    const double fps = siatka::fps_obwiedni(SR);
    const auto dlugosc = static_cast<std::size_t>(300.0 * fps);
    auto ciag = [&](double bpm, std::vector<std::size_t>& idx, std::vector<double>& w) {
        idx.clear(), w.clear();
        for (double t = 0.3; t * fps < static_cast<double>(dlugosc); t += 60.0 / bpm) {
            idx.push_back(static_cast<std::size_t>(std::floor(t * fps)));
            w.push_back(1.0 + 0.3 * static_cast<double>(idx.size() % 3));
        }
    };
    struct Przypadek {
        double prawdziwe, podpowiedz, oczekiwane, tol;
    };
    // The hint only chooses where to look; whole and half tempos snap, others stay exact.
    for (const auto& p : std::vector<Przypadek>{{128.3, 127.0, 128.3, 0.005},
                                                 {127.995, 129.5, 128.0, 1e-9},
                                                 {140.49, 140.0, 140.5, 1e-9},
                                                 {174.0, 175.0, 174.0, 1e-9}}) {
        std::vector<std::size_t> idx;
        std::vector<double> w;
        ciag(p.prawdziwe, idx, w);
        EXPECT_NEAR(siatka::_bpm_dostroj(idx, w, dlugosc, fps, p.podpowiedz), p.oczekiwane, p.tol) << p.prawdziwe;
    }
    // Without a hint the autocorrelation keeps the octave (not half or double).
    for (double bpm : {128.0, 90.0}) {
        std::vector<std::size_t> idx;
        std::vector<double> w;
        ciag(bpm, idx, w);
        EXPECT_NEAR(siatka::_bpm_z_autokorelacji(idx, w, dlugosc, fps), bpm, 0.5) << bpm;
    }

    // Phase: a weaker cluster 0.3 beat late pulls the circular mean; the phase is
    // then taken from the transients near it alone, the coherence from all.
    const double P = 60.0 / 128.0;
    std::vector<double> t, w;
    for (int k = 0; k < 64; ++k) {
        t.push_back(0.1 + k * P), w.push_back(1.0);
        t.push_back(0.1 + (k + 0.3) * P), w.push_back(0.5);
    }
    const auto f = siatka::_faza(t, w, P);
    EXPECT_NEAR(f.faza, 0.1, 1e-9);
    EXPECT_NEAR(f.koherencja, std::abs(1.0 + 0.5 * std::polar(1.0, 0.6 * M_PI)) / 1.5, 1e-9);
}

TEST(SiatkaFront, SpadekTonu) {
    // A kick falls in pitch (150 Hz to 50 Hz), a bass note holds it; too short a signal is neutral.
    auto ton = [](double f0, double f1) {
        std::vector<float> x(static_cast<std::size_t>(0.1 * SR));
        double faza = 0;
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double u = static_cast<double>(i) / static_cast<double>(x.size());
            faza += 2 * M_PI * (f0 + (f1 - f0) * u) / SR;
            x[i] = static_cast<float>(std::sin(faza + 0.3));
        }
        return x;
    };
    EXPECT_GT(siatka::_spadek_tonu(ton(150, 50), 0, SR), 1.2);
    EXPECT_LT(siatka::_spadek_tonu(ton(110, 110), 0, SR), 1.1);
    EXPECT_EQ(siatka::_spadek_tonu(ton(150, 50), static_cast<std::size_t>(0.065 * SR), SR), 1.0);
}
