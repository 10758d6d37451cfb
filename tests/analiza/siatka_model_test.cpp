// Grid model on kick lists alone: constant, segmented and dynamic grids.
#include "korvana/analiza/siatka_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace korvana::siatka;

namespace {

struct Stopy {
    std::vector<double> t, w;
};

// Kicks on every beat of a tempo map (bpm per beat), with Gaussian jitter.
Stopy stopy_z_tempa(const std::function<double(int)>& bpm_bitu, int ile, double start, double jitter_s,
                    unsigned ziarno = 7) {
    std::mt19937 gen(ziarno);
    std::normal_distribution<double> szum(0.0, jitter_s);
    Stopy s;
    double t = start;
    for (int i = 0; i < ile; ++i) {
        s.t.push_back(t + (jitter_s > 0 ? szum(gen) : 0.0));
        s.w.push_back(1.0);
        t += 60.0 / bpm_bitu(i);
    }
    return s;
}

ModelSiatki model(const Stopy& s, double tempo) {
    const double P = 60.0 / tempo;
    return _wybierz_model(s.t, s.w, tempo, std::fmod(s.t.front(), P), s.t.back() + 1.0);
}

}  // namespace

TEST(ModelSiatki, StalyTempoZJitteremDajeJedenZnacznik) {
    const auto s = stopy_z_tempa([](int) { return 128.0; }, 600, 0.5, 0.0003);
    const auto m = model(s, 128.03);
    EXPECT_EQ(m.tryb, "stała");
    ASSERT_EQ(m.znaczniki.size(), 1u);
    EXPECT_EQ(m.znaczniki[0].bpm, 128.0);
    EXPECT_NEAR(std::fmod(m.znaczniki[0].t - 0.5, 60.0 / 128), 0.0, 0.0005);
    ASSERT_TRUE(m.bpm_dokladne);
    EXPECT_NEAR(*m.bpm_dokladne, 128.0, 0.001);
    EXPECT_FALSE(m.sekcja_obok);
    EXPECT_FALSE(m.flaga);
    ASSERT_TRUE(m.odchylka_ms);
    EXPECT_LT(*m.odchylka_ms, 0.5);
}

TEST(ModelSiatki, FiltrowanaStopaWBudowaniuNieZmieniaTempa) {
    auto s = stopy_z_tempa([](int) { return 128.0; }, 640, 0.3, 0.0003);
    for (int i = 256; i < 288; ++i) s.t[i] += 0.020;  // a filtered kick attacks later, same beat
    const auto m = model(s, 128.0);
    EXPECT_EQ(m.tryb, "stała");
    EXPECT_FALSE(m.sekcja_obok);
    EXPECT_NEAR(*m.bpm_dokladne, 128.0, 0.002);
}

TEST(ModelSiatki, SklejonyEditToSekcjaObok) {
    // The first two minutes lie 40 ms beside the rest (at least 6 windows).
    auto s = stopy_z_tempa([](int) { return 128.0; }, 640, 0.3, 0.0003);
    for (std::size_t i = 0; i < s.t.size() && s.t[i] < 120.0; ++i) s.t[i] -= 0.040;
    const auto m = model(s, 128.0);
    EXPECT_EQ(m.tryb, "stała");
    ASSERT_TRUE(m.sekcja_obok);
    EXPECT_LT(m.sekcja_obok->first, 5.0);
    EXPECT_NEAR(m.sekcja_obok->second, 120.0, 10.0);
}

TEST(ModelSiatki, ZmianaTempaDajeOdcinki) {
    // Intro at 120, then 128 from beat 192 on (the beats stay continuous).
    const auto s = stopy_z_tempa([](int i) { return i < 192 ? 120.0 : 128.0; }, 192 + 384, 1.0, 0.0003);
    const auto m = model(s, 128.0);
    ASSERT_EQ(m.tryb, "odcinki");
    ASSERT_GE(m.znaczniki.size(), 2u);
    EXPECT_EQ(m.znaczniki.front().bpm, 120.0);
    EXPECT_EQ(m.znaczniki.back().bpm, 128.0);
    // Every marker lies on a kick, and its beat number is that kick's index.
    for (const auto& z : m.znaczniki) {
        const long i = z.n - m.znaczniki.front().n;
        ASSERT_GE(i, 0);
        ASSERT_LT(i, static_cast<long>(s.t.size()));
        EXPECT_NEAR(z.t, s.t[static_cast<std::size_t>(i)], 0.003) << "marker " << z.n;
    }
}

TEST(ModelSiatki, DryfujaceTempoDajeSiatkeDynamiczna) {
    // Tape-like drift: the tempo wanders slowly between about 124 and 130.
    std::mt19937 gen(3);
    std::normal_distribution<double> krok(0.0, 0.12);
    std::vector<double> bpm{127.0};
    for (int i = 1; i < 700; ++i) bpm.push_back(std::clamp(bpm.back() + krok(gen), 124.0, 130.0));
    const auto s = stopy_z_tempa([&](int i) { return bpm[static_cast<std::size_t>(i)]; }, 700, 0.4, 0.0003);
    const auto m = model(s, 127.0);
    EXPECT_EQ(m.tryb, "dynamiczna");
    EXPECT_EQ(m.flaga, FLAGA_DYNAMICZNA);
    ASSERT_GT(m.znaczniki.size(), 10u);
    // The piecewise grid follows the kicks closely.
    ASSERT_TRUE(m.odchylka_ms);
    EXPECT_LT(*m.odchylka_ms, 3.0);
}

TEST(ModelSiatki, MaloStopDajeJedenZnacznikZFlaga) {
    const auto s = stopy_z_tempa([](int) { return 128.0; }, 10, 0.5, 0.0);
    const auto m = _wybierz_model(s.t, s.w, 128.004, 0.5, 10.0);
    EXPECT_EQ(m.tryb, "stała");
    ASSERT_EQ(m.znaczniki.size(), 1u);
    EXPECT_EQ(m.znaczniki[0].bpm, 128.0);
    EXPECT_EQ(m.znaczniki[0].n, 0);
    EXPECT_FALSE(m.bpm_dokladne);
    EXPECT_EQ(m.flaga, FLAGA_MALO_STOP);
}

TEST(ModelSiatki, ZapisTempa) {
    struct Przypadek {
        double dokladne, zapis;
    } przypadki[] = {{127.9995, 128.0}, {127.5012, 127.5}, {127.9937, 127.99}, {140.4968, 140.5}, {128.004, 128.0}};
    for (const auto& p : przypadki) EXPECT_DOUBLE_EQ(_zapis_bpm(p.dokladne), p.zapis) << p.dokladne;
}

TEST(ModelSiatki, ZnacznikiCoTyleBitowIleZnosiZaokraglenie) {
    const double P = 60.0 / 127.9937;
    const auto z = _znaczniki_odcinka(0.25, P, 0, 600);
    ASSERT_GE(z.size(), 2u);
    EXPECT_EQ(z[0].bpm, 127.99);
    EXPECT_EQ(z[1].n - z[0].n, 144);
    EXPECT_NEAR(z[1].t, 0.25 + 144 * P, 1e-12);
    // A tempo written exactly needs one marker over the whole segment.
    EXPECT_EQ(_znaczniki_odcinka(0.25, 60.0 / 128, 0, 600).size(), 1u);
}

TEST(ModelSiatki, StaleTempo) {
    auto okna = [](const std::function<double(int)>& m, int ile) {
        std::vector<Okno> o;
        for (int i = 0; i < ile; ++i) o.push_back({8L * i, m(i)});
        return o;
    };
    EXPECT_TRUE(_stale_tempo(okna([](int) { return 0.0004; }, 3)));
    EXPECT_TRUE(_stale_tempo(okna([](int i) { return i % 7 == 0 ? 0.0005 : -0.0002; }, 60)));
    // Medians growing steadily by 0.8 ms a window: a tempo a fraction off.
    EXPECT_FALSE(_stale_tempo(okna([](int i) { return -0.012 + 0.0008 * i; }, 30)));
    // A block shifted by 20 ms and back: a different kick sound, same tempo.
    EXPECT_TRUE(_stale_tempo(okna([](int i) { return i >= 10 && i < 14 ? 0.020 : 0.0; }, 40)));
}

TEST(ModelSiatki, RegresjaPomijaOdstajace) {
    std::vector<double> n, t;
    for (int i = 0; i < 40; ++i) {
        n.push_back(i);
        t.push_back(0.3 + 0.46875 * i + (i % 9 == 4 ? 0.05 : 0.0));
    }
    const auto p = _regresja(n, t);
    EXPECT_NEAR(p.a, 0.3, 1e-9);
    EXPECT_NEAR(p.b, 0.46875, 1e-9);
    EXPECT_NEAR(p.reszty[4], 0.05, 1e-9);
    // One distinct line number: no slope, no crash.
    const auto jedna = _regresja(std::vector<double>{3, 3, 3}, std::vector<double>{1.0, 1.1, 1.2});
    EXPECT_EQ(jedna.b, 0.0);
}

TEST(ModelSiatki, TrackerNieZapetlaSieNaZdegenerowanychDanych) {
    // All kicks at one instant: the local period must not collapse to zero.
    std::vector<double> t(40, 5.0);
    const auto b = _sledz_bity(t, 0.5, 0.0);
    EXPECT_LE(b.t.size(), 40u);
    EXPECT_TRUE(_sledz_bity(std::vector<double>(5, 1.0), 0.5, 0.0).t.empty());
}
