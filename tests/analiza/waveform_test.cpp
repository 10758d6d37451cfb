/*
 * Feeds hand-built samples and short files to the waveform code and checks the bucket count, the
 * duration, and peaks and RMS values scaled to the loudest peak. Edge cases cover very short,
 * silent, empty and undecodable input.
 */
#include "korvana/analiza/waveform.h"

#include <gtest/gtest.h>

#include <cmath>

#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::KatalogTestowy;

TEST(Waveform, KubelkiSzczytuIRms) {
    std::vector<float> x(24000, 0.0f);  // 3 s at 8000 Hz
    // Sample 1503 lies in bucket 100, which spans samples 1500 to 1514.
    x[15 * 100 + 3] = -0.5f;            // one click in bucket 100
    for (std::size_t i = 15 * 200; i < 15 * 201; ++i) x[i] = 0.25f;
    const auto w = waveform::z_probek(x);
    EXPECT_EQ(w.punkty, 1600);
    ASSERT_EQ(w.szczyt.size(), 1600u);
    ASSERT_EQ(w.rms.size(), 1600u);
    EXPECT_DOUBLE_EQ(w.czas_s, 3.0);
    EXPECT_EQ(w.szczyt[100], 1.0);
    EXPECT_EQ(w.szczyt[200], 0.5);
    EXPECT_EQ(w.rms[200], 0.5);
    // The click's energy is spread over 15 samples, so the scaled RMS is about 0.2582 while the
    // scaled peak is 1.0.
    EXPECT_EQ(w.rms[100], std::round(std::sqrt(0.25 / 15) / 0.5 * 1e4) / 1e4);
    EXPECT_EQ(w.szczyt[0], 0.0);

    EXPECT_EQ(waveform::z_probek(x, 3).punkty, 16);
    EXPECT_EQ(waveform::z_probek(std::vector<float>(10, 0.1f)).punkty, 10);
    const auto cisza = waveform::z_probek(std::vector<float>(100, 0.0f));
    EXPECT_EQ(cisza.szczyt, std::vector<double>(cisza.szczyt.size(), 0.0));
    const auto pusty = waveform::z_probek({});
    EXPECT_EQ(pusty.punkty, 0);
    EXPECT_TRUE(pusty.szczyt.empty());
    // Empty input must serialise to empty arrays, not null.
    EXPECT_EQ(json(pusty), json({{"szczyt", json::array()}, {"rms", json::array()}, {"czas_s", 0.0}, {"punkty", 0}}));
}

TEST(Waveform, ZPlikuIZNieczytelnego) {
    KatalogTestowy kat;
    testy::ffmpeg(kat / "a.flac", {}, 3.0);
    const auto w = waveform::oblicz(kat / "a.flac");
    EXPECT_EQ(w.punkty, 1600);
    EXPECT_NEAR(w.czas_s, 3.0, 0.01);
    // Scaling makes the highest peak exactly 1.0 whatever the level of the decoded audio.
    EXPECT_EQ(*std::max_element(w.szczyt.begin(), w.szczyt.end()), 1.0);
    testy::zapisz_tekst(kat / "b.mp3", "to nie jest dźwięk");
    EXPECT_EQ(waveform::oblicz(kat / "b.mp3").punkty, 0);
}

}  // namespace
}  // namespace korvana
