#include "korvana/analiza/klucz.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tests/wsparcie/syntezator.h"

namespace korvana::harmonic {
namespace {

// Sum of harmonic-rich tones (MIDI notes), 30 s at 11025 Hz.
std::vector<float> _tony(std::initializer_list<int> nuty, double centy = 0.0) {
    std::vector<float> x(K_SR * 30, 0.0f);
    for (int n : nuty) {
        const double f = 440.0 * std::pow(2.0, (n - 69 + centy / 100.0) / 12.0);
        for (int h = 1; h <= 6; ++h)
            for (std::size_t i = 0; i < x.size(); ++i)
                x[i] += static_cast<float>(0.1 / h * std::sin(2 * std::numbers::pi * f * h * i / K_SR));
    }
    return x;
}

TEST(Klucz, MeasuresTheRecordingsTuning) {
    EXPECT_NEAR(_strojenie(_tony({57, 64, 69}), K_SR), 0.0, 0.05);
    EXPECT_NEAR(_strojenie(_tony({57, 64, 69}, -45), K_SR), -0.45, 0.05);
    EXPECT_NEAR(_strojenie(_tony({57, 64, 69}, 30), K_SR), 0.30, 0.05);
    EXPECT_EQ(_strojenie(std::vector<float>(K_SR * 5, 0.0f), K_SR), 0.0);
}

TEST(Klucz, TuningMeasuredAsSamplesArriveEqualsTheWholeMeasurement) {
    // 20 frames counted; the last hop lies only in a 21st frame that fits but
    // is not counted, and it holds a loud tone tuned the other way.
    auto czysty = _tony({57, 64, 69}, -45);
    czysty.resize(K_NFFT + 20 * K_HOP);
    auto x = czysty;
    const auto obcy = _tony({60}, 30);
    for (std::size_t i = x.size() - K_HOP; i < x.size(); ++i) x[i] = 5.0f * obcy[i];
    const double oczekiwana = _strojenie(czysty, K_SR);
    EXPECT_NEAR(oczekiwana, -0.45, 0.05);
    for (std::size_t kawalek : {std::size_t{1000}, std::size_t{K_HOP}, x.size()}) {
        SCOPED_TRACE(kawalek);
        StrojenieStrumienia s(K_SR);
        for (std::size_t n = kawalek; n < x.size(); n += kawalek) s.dodaj(std::span<const float>(x).first(n));
        EXPECT_EQ(s.odchylka(x), oczekiwana);
    }
}

TEST(Klucz, EdgeInputsGiveTheSilentResult) {
    for (const auto& x : {std::vector<float>{}, std::vector<float>(1, 0.3f), std::vector<float>(K_SR * 20, 0.0f)}) {
        const auto k = _key_from_signal(x, K_SR);
        EXPECT_EQ(k.tonika, 0);
        EXPECT_EQ(k.tryb, "minor");
        EXPECT_EQ(k.pewnosc, 0.0);
        EXPECT_EQ(k.alternatywa, "");
    }
}

TEST(Klucz, TriadsAndTheMissingThird) {
    struct Przypadek {
        const char* opis;
        std::vector<int> nuty;
        int tonika;
        const char* tryb;
    };
    const Przypadek przypadki[] = {
        {"A minor triad over A bass", {45, 57, 60, 64, 69}, 9, "minor"},
        {"C major triad over C bass", {36, 48, 52, 55, 60}, 0, "major"},
        {"F# minor, 45 cents flat", {42, 54, 57, 61, 66}, 6, "minor"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        std::vector<float> x(K_SR * 30, 0.0f);
        for (int n : p.nuty) {
            const auto t = _tony({n}, std::string(p.opis).find("flat") != std::string::npos ? -45 : 0);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += t[i];
        }
        const auto k = _key_from_signal(x, K_SR);
        EXPECT_EQ(k.tonika, p.tonika);
        EXPECT_EQ(k.tryb, p.tryb);
        EXPECT_GT(k.pewnosc, 0.0);
        EXPECT_LE(k.pewnosc, 1.0);
    }
    // Tonic and fifth only: minor by convention, never confident.
    const auto k = _key_from_signal(_tony({45, 52, 57, 64}), K_SR);
    EXPECT_EQ(k.tonika, 9);
    EXPECT_EQ(k.tryb, "minor");
    EXPECT_LE(k.pewnosc, K_PEWNOSC_BEZ_TERCJI);
    EXPECT_FALSE(k.alternatywa.empty());
}

// Modal tracks keep their tonic and take the mode from the third above it:
// a dorian i–i–IV or a harmonic-minor i–iv–V with the bass on the fifths
// correlates best with the parallel major, yet only the minor third sounds.
TEST(Klucz, ModalScalesTakeTheModeFromTheThird) {
    struct Przypadek {
        const char* opis;
        int tonika;
        std::vector<int> skala, akordy;
        int bas_interwal;
    } const przypadki[] = {
        {"D dorian, i-i-IV", 2, {0, 2, 3, 5, 7, 9, 10}, {0, 0, 5}, 0},
        {"E flat harmonic minor, bass on the fifths", 3, {0, 2, 3, 5, 7, 8, 11}, {0, 5, 7}, 7},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        testy::ParametrySyntezy s;
        s.czestotliwosc = K_SR;
        s.sekundy = 60.0;
        s.tonika = p.tonika;
        s.skala = p.skala;
        s.akordy = p.akordy;
        s.taktow_na_akord = 2;
        s.bas_interwal = p.bas_interwal;
        const auto k = _key_from_signal(testy::syntezuj(s).probki, K_SR);
        EXPECT_EQ(k.tonika, p.tonika);
        EXPECT_EQ(k.tryb, "minor");
    }
}

// Expected values worked out by hand-written independent code following the
// estimator step by step (tuning, semitone map, whitening, transcription,
// registers, correlations, third test, confidences, alternative).
TEST(Klucz, ChordsMatchAnIndependentComputation) {
    struct Przypadek {
        const char* opis;
        std::vector<int> nuty;
        double centy;
        int tonika;
        const char* tryb;
        double pewnosc;
        const char* alternatywa;
    } const przypadki[] = {
        {"D minor, 30 cents flat", {38, 50, 53, 57, 62}, -30.0, 2, "minor", 0.932950069201, "10B"},
        {"E flat major seventh", {39, 51, 55, 58, 62}, 12.0, 3, "major", 0.831808076876, "2A"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        std::vector<float> x(K_SR * 30, 0.0f);
        for (int n : p.nuty) {
            const auto t = _tony({n}, p.centy);
            for (std::size_t i = 0; i < x.size(); ++i) x[i] += t[i];
        }
        const auto k = _key_from_signal(x, K_SR);
        EXPECT_EQ(k.tonika, p.tonika);
        EXPECT_EQ(k.tryb, p.tryb);
        EXPECT_NEAR(k.pewnosc, p.pewnosc, 1e-9);
        EXPECT_EQ(k.alternatywa, p.alternatywa);
    }
}

}  // namespace
}  // namespace korvana::harmonic
