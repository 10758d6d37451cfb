// Structure cues on a generated track with known sections, through the real
// decoder (WAV and MP3), plus the neutral records and the cache rules.
#include "korvana/analiza/cues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/syntezator.h"

using namespace korvana;
using korvana::testy::ParametrySyntezy;

namespace {

constexpr double TAKT = 4 * 60.0 / 128;  // 1.875 s

// 214 s at 128 BPM: 4 s of silence, intro of kick and hats (bars 1–16), bass
// and pad from bar 17, breakdown without drums (bars 49–56), drop at bar 57,
// outro of drums alone from bar 89. Under it all, from the first beat, a
// quiet 45 Hz rumble: the synthetic kick stops dead after 0.3 s, and no
// record has digital silence in its sub band between kicks.
double takt(int n) { return 4.0 + (n - 1) * TAKT; }

testy::Synteza struktura(int sr) {
    ParametrySyntezy p;
    p.sekundy = 214.0;
    p.czestotliwosc = sr;
    p.bpm = 128.0;
    p.pierwsze_uderzenie_s = 4.0;
    auto perkusja = p;
    perkusja.bas = perkusja.pad = 0;
    perkusja.bez_perkusji = {{takt(49), takt(57)}};
    auto bas = p;
    bas.stopa = bas.hihat = bas.pad = 0;
    auto pad = p;
    pad.stopa = pad.hihat = pad.bas = 0;
    auto s = testy::syntezuj(perkusja);
    const auto b = testy::syntezuj(bas), q = testy::syntezuj(pad);
    for (std::size_t i = 0; i < s.probki.size(); ++i) {
        const double t = static_cast<double>(i) / sr;
        const bool z_basem = (t >= takt(17) && t < takt(49)) || (t >= takt(57) && t < takt(89));
        const bool z_padem = t >= takt(17) && t < takt(89);
        const float rumor = t >= 4.0 ? 0.1f * static_cast<float>(std::sin(2 * M_PI * 45.0 * t)) : 0.0f;
        s.probki[i] = 0.6f * (s.probki[i] + (z_basem ? b.probki[i] : 0.0f) + (z_padem ? q.probki[i] : 0.0f) + rumor);
    }
    return s;
}

}  // namespace

TEST(Cues, StrukturaUtworuWavIMp3) {
    testy::KatalogTestowy k;
    const auto s = struktura(44100);
    testy::zakoduj(s, k / "utwor.wav");
    testy::zakoduj(s, k / "utwor.mp3", {.kbps = 320});

    const auto c = cues::analyze(k / "utwor.wav", 128.0);
    EXPECT_NEAR(c.duration_s, 214.0, 0.01);
    EXPECT_NEAR(c.first_beat_s, 4.000, 0.010);
    EXPECT_NEAR(c.intro_end_s, takt(17), 0.01);
    ASSERT_TRUE(c.drop_s);
    EXPECT_NEAR(*c.drop_s, takt(57), 0.01);
    EXPECT_NEAR(c.outro_start_s, takt(89), 0.01);
    EXPECT_EQ(c.battito, 1);
    EXPECT_EQ(c.bpm_siatki, 128.0);
    EXPECT_EQ(c.tryb_siatki, "stała");
    ASSERT_TRUE(c.znaczniki);
    EXPECT_EQ(c.podpowiedz_bpm, 128.0);
    // Frames computed while the decoder runs give the record of the decoded samples.
    const double d = dekoder::czas_trwania(k / "utwor.wav");
    EXPECT_EQ(json(c), json(cues::analyze_samples(cues::_decode(k / "utwor.wav", d), d, 128.0)));

    const auto m = cues::analyze(k / "utwor.mp3", 128.0);
    EXPECT_NEAR(m.first_beat_s, c.first_beat_s, 0.005);
}

TEST(Cues, RekordyNeutralne) {
    // 2 s: nothing to analyse.
    const std::vector<float> krotki(2 * cues::SR, 0.1f);
    const auto c = cues::analyze_samples(krotki, 0.0, 128.0);
    EXPECT_EQ(c.duration_s, 2.0);
    EXPECT_EQ(c.first_beat_s, 0.0);
    EXPECT_EQ(c.intro_end_s, 0.0);
    EXPECT_EQ(c.outro_start_s, 2.0);
    EXPECT_FALSE(c.drop_s);
    EXPECT_FALSE(c.bpm_siatki);
    // Silence: no grid, ordered cues inside the track.
    const std::vector<float> cisza(40 * cues::SR, 0.0f);
    const auto z = cues::analyze_samples(cisza, 0.0, 128.0);
    EXPECT_FALSE(z.znaczniki);
    EXPECT_LT(z.intro_end_s, z.outro_start_s);
    EXPECT_LE(z.outro_start_s, 40.0 - cues::EPS + 1e-9);
    // Beatless (a pad alone): no grid, the neutral grid fields.
    ParametrySyntezy pad;
    pad.sekundy = 40;
    pad.czestotliwosc = cues::SR;
    pad.stopa = pad.hihat = pad.bas = 0;
    pad.pad = 0.5;
    const auto b = cues::analyze_samples(testy::syntezuj(pad).probki, 0.0, 128.0);
    EXPECT_FALSE(b.bpm_siatki);
    EXPECT_FALSE(b.znaczniki);
    EXPECT_EQ(b.battito, 1);
    EXPECT_LT(b.intro_end_s, b.outro_start_s);
    // Abnormal samples: no crash, no grid, finite cues.
    std::vector<float> zle(20 * cues::SR, 0.5f);
    zle[1000] = std::numeric_limits<float>::quiet_NaN();
    zle[5000] = std::numeric_limits<float>::infinity();
    const auto n = cues::analyze_samples(zle, 0.0, 128.0);
    EXPECT_FALSE(n.znaczniki);
    EXPECT_TRUE(std::isfinite(n.first_beat_s) && std::isfinite(n.intro_end_s) && std::isfinite(n.outro_start_s));
}

TEST(Cues, BezTempaPierwszyBitZFluxu) {
    ParametrySyntezy p;
    p.sekundy = 30;
    p.czestotliwosc = cues::SR;
    p.pierwsze_uderzenie_s = 2.0;
    p.hihat = 0;  // a hat is broadband and would outweigh the kick in the flux
    const auto s = testy::syntezuj(p);
    const auto c = cues::analyze_samples(s.probki, 0.0, std::nullopt);
    EXPECT_FALSE(c.bpm_siatki);
    EXPECT_FALSE(c.tryb_siatki);
    EXPECT_EQ(c.podpowiedz_bpm, 0.0);
    // The strongest flux frame near the start of music: a few frames into the first kick.
    EXPECT_GE(c.first_beat_s, 2.0 - 2 / cues::FPS);
    EXPECT_LE(c.first_beat_s, 2.0 + 4 / cues::FPS);
}

TEST(Cues, PamiecPodpowiedziIBledyDekodera) {
    testy::DomTestowy dom;
    testy::KatalogTestowy k;
    ParametrySyntezy p;
    p.sekundy = 20;
    p.czestotliwosc = 22050;
    p.pierwsze_uderzenie_s = 0.5;
    testy::zakoduj(testy::syntezuj(p), k / "a.flac");
    const auto a = cues::analyze_cached(k / "a.flac", 128.0);
    EXPECT_EQ(cache::get(k / "a.flac", cues::RODZAJ)->value("podpowiedz_bpm", 0.0), 128.0);
    // Another hint (a wrong-octave tag) recomputes and replaces the record.
    const auto b = cues::analyze_cached(k / "a.flac", 64.0);
    EXPECT_EQ(b.podpowiedz_bpm, 64.0);
    EXPECT_EQ(cache::get(k / "a.flac", cues::RODZAJ)->value("podpowiedz_bpm", 0.0), 64.0);
    EXPECT_EQ(cues::analyze_cached(k / "a.flac", 128.0).first_beat_s, a.first_beat_s);

    // A file the decoder cannot read is a failure, never a cached record.
    testy::zapisz_tekst(k / "zepsuty.mp3", "to nie jest dźwięk");
    EXPECT_THROW(cues::analyze_cached(k / "zepsuty.mp3", 128.0), dekoder::BladDekodera);
    EXPECT_FALSE(cache::get(k / "zepsuty.mp3", cues::RODZAJ));
}
