/*
 * Checks the numeric helpers against results that can be worked out by hand or by a direct sum:
 * floored modulo, percentiles, window and frame arithmetic, real FFTs, the DCT-IV and a moving
 * average. Most comparisons allow a small rounding error. The thread and alignment tests compare
 * transform results bit for bit instead, so they need one length to give identical arithmetic on
 * whichever thread or buffer it runs. The transform tests also fix the scaling: the free inverse
 * returns the original samples, while the plan's own inverse leaves them multiplied by the length.
 */
#include "korvana/analiza/numeryka.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <numbers>
#include <thread>

namespace korvana::numeryka {
namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double INF = std::numeric_limits<double>::infinity();

// The result takes the sign of the divisor, unlike the built-in %: −1 % 12 is −1, while here −1 −
// 12·(−1) = 11. With a negative divisor, 5 / −12 floors to −1, which gives 5 − 12 = −7.
TEST(Numeryka, ModuloFloorsTowardsDivisorSign) {
    EXPECT_EQ(mod_floor(-1, 12), 11);
    EXPECT_EQ(mod_floor(13L, 12L), 1L);
    EXPECT_EQ(mod_floor(-12, 12), 0);
    EXPECT_EQ(mod_floor(5, -12), -7);
    EXPECT_DOUBLE_EQ(mod_floor(-0.25, 1.0), 0.75);
    EXPECT_DOUBLE_EQ(mod_floor(2.5, 1.0), 0.5);
    EXPECT_TRUE(std::isnan(mod_floor(NaN, 1.0)));
}

// The rank is p/100 · (n − 1) in sorted order, so the median of these four sits at rank 1.5,
// halfway between 2 and 3. An empty input, or a NaN at any position, gives NaN.
TEST(Numeryka, PercentileInterpolatesLinearly) {
    const std::vector<double> x{4, 1, 3, 2};
    EXPECT_DOUBLE_EQ(percentyl(x, 0), 1.0);
    EXPECT_DOUBLE_EQ(percentyl(x, 100), 4.0);
    EXPECT_DOUBLE_EQ(mediana(x), 2.5);
    EXPECT_DOUBLE_EQ(percentyl(x, 20), 1.6);  // position 0.6 between 1 and 2
    EXPECT_DOUBLE_EQ(percentyl(std::vector<double>{7}, 35), 7.0);
    EXPECT_DOUBLE_EQ(mediana(std::vector<double>(5, 0.0)), 0.0);
    EXPECT_TRUE(std::isnan(mediana(std::vector<double>{})));
    EXPECT_TRUE(std::isnan(mediana(std::vector<double>{1, NaN, 3})));
    EXPECT_DOUBLE_EQ(mediana(std::vector<double>{1, 1e300, 2}), 2.0);
    // The rank lands exactly on the last value. Interpolating there with a zero weight would
    // compute 0 · (INF − INF) and turn the answer into NaN.
    EXPECT_EQ(percentyl(std::vector<double>{1, 2, INF}, 100), INF);
}

// The window divides by n − 1, so both ends are zero and w[1] of five is 0.5 − 0.5·cos(2π/4) =
// 0.5. Mirrored indices add up to n − 1, as in 100 + 1947 = 2047.
TEST(Numeryka, HannIsSymmetricAndFrameCountsAreExact) {
    EXPECT_TRUE(okno_hanna(0).empty());
    EXPECT_EQ(okno_hanna(1), std::vector<double>{1.0});
    const auto w = okno_hanna(5);
    EXPECT_NEAR(w[0], 0.0, 1e-15);
    EXPECT_NEAR(w[1], 0.5, 1e-15);
    EXPECT_NEAR(w[2], 1.0, 1e-15);
    EXPECT_NEAR(w[4], 0.0, 1e-15);
    const auto d = okno_hanna(2048);
    EXPECT_NEAR(d[0], d[2047], 1e-15);
    EXPECT_NEAR(d[100], d[1947], 1e-15);

    // The count is (length − window) / hop, one less than the number of frames that fit: 2048
    // samples hold one whole frame yet count as 0, and 2304 count as 1. A length below the window
    // must give 0, not a wrapped difference.
    EXPECT_EQ(liczba_ramek(0, 2048, 256), 0u);
    EXPECT_EQ(liczba_ramek(2047, 2048, 256), 0u);
    EXPECT_EQ(liczba_ramek(2048, 2048, 256), 0u);
    EXPECT_EQ(liczba_ramek(2048 + 255, 2048, 256), 0u);
    EXPECT_EQ(liczba_ramek(2048 + 256, 2048, 256), 1u);
    EXPECT_EQ(liczba_ramek(22050 * 75, 2048, 256), (22050u * 75 - 2048) / 256);
}

TEST(Numeryka, RfftFindsAKnownToneAndRoundTrips) {
    EXPECT_TRUE(rfft(std::vector<double>{}).empty());
    const auto jeden = rfft(std::vector<double>{3.0});
    ASSERT_EQ(jeden.size(), 1u);
    EXPECT_DOUBLE_EQ(jeden[0].real(), 3.0);
    for (auto z : rfft(std::vector<double>(64, 0.0))) EXPECT_EQ(std::abs(z), 0.0);

    // A sine of exactly 10 cycles in 1000 points (a non-power-of-two length).
    std::vector<double> x(1000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(2 * std::numbers::pi * 10 * i / 1000.0);
    const auto X = rfft(x);
    // A real input of n points has n/2 + 1 bins. Ten whole cycles fall in bin 10 alone, and the
    // unscaled forward transform gives that sine a magnitude of n/2 = 500.
    ASSERT_EQ(X.size(), 501u);
    EXPECT_NEAR(std::abs(X[10]), 500.0, 1e-9);
    EXPECT_LT(std::abs(X[11]) + std::abs(X[9]), 1e-9);
    const auto y = irfft(X, 1000);
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(y[i], x[i], 1e-12);

    // Zero padding and interpolating inverse.
    EXPECT_EQ(rfft(x, 2048).size(), 1025u);
    // The 501 bins stand in for the 2001 that 4000 points need, so the higher ones count as zero.
    EXPECT_EQ(irfft(X, 4000).size(), 4000u);

    // Bin 0 is the plain sum of the samples, so a single NaN has to show there.
    std::vector<double> zlych{1.0, NaN, 1e308, 0.0};
    const auto Z = rfft(zlych);
    EXPECT_TRUE(std::isnan(Z[0].real()));
}

TEST(Numeryka, PowerSpectrumIsSafeFromManyThreads) {
    const std::size_t n = 2048;
    const auto okno = okno_hanna(n);
    std::vector<float> x(n);
    // Exactly 64 cycles fit the window, which puts the peak in bin 64 even after the Hann window
    // spreads some power to its neighbours.
    for (std::size_t i = 0; i < n; ++i) x[i] = static_cast<float>(std::cos(2 * std::numbers::pi * 64 * i / n));
    std::vector<double> wzor(n / 2 + 1);
    moc_widma(std::span<const float>(x), okno, wzor);
    EXPECT_EQ(std::max_element(wzor.begin(), wzor.end()) - wzor.begin(), 64);

    std::vector<std::thread> watki;
    std::atomic<int> bledy{0};
    for (int t = 0; t < 8; ++t) {
        // Samples, window and reference are shared and only read, while each thread writes to its
        // own output buffer. The comparison is exact, so one disturbed bit counts as an error.
        watki.emplace_back([&, t] {
            // Different lengths plan concurrently while the shared one runs.
            const auto& plan = PlanRfft::dla(1000 + 17 * t);
            (void)plan;
            std::vector<double> wy(n / 2 + 1);
            for (int i = 0; i < 200; ++i) {
                moc_widma(std::span<const float>(x), okno, wy);
                if (wy != wzor) ++bledy;
            }
        });
    }
    // The threads hold references to locals of this test, so they must finish before the counter
    // is read and the locals go away.
    for (auto& w : watki) w.join();
    EXPECT_EQ(bledy.load(), 0);
    EXPECT_THROW(moc_widma(std::span<const float>(x), okno_hanna(10), wzor), std::invalid_argument);
}

// Arrays FFTW can run on directly and arrays it cannot (one value off its
// alignment) give the same numbers, and the inverse that may overwrite its
// input agrees with the one that keeps it.
TEST(Numeryka, TransformsAgreeOnAnyAlignment) {
    const std::size_t n = 3 * 1024 + 10, m = n / 2 + 1;
    const auto& plan = PlanRfft::dla(n);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.01 * static_cast<double>(i % 7);
    std::vector<std::complex<double>> X(m);
    plan.naprzod(x.data(), X.data());
    std::vector<double> wzor(n);
    plan.wstecz(X.data(), wzor.data());
    // The plan's inverse does not divide by n, so the check does.
    EXPECT_NEAR(wzor[5] / static_cast<double>(n), x[5], 1e-12);

    // The pair shifts the real and the complex buffer by one element each, and the spare element
    // in each buffer makes room for it. The spectrum has to be compared before the second
    // transform, which may overwrite it.
    for (const auto& [we, wy] : {std::pair{0, 0}, {1, 0}, {0, 1}, {1, 1}}) {
        std::vector<double> xp(n + 1);
        std::copy(x.begin(), x.end(), xp.begin() + we);
        std::vector<std::complex<double>> Xp(m + 1);
        plan.naprzod(xp.data() + we, Xp.data() + wy);
        EXPECT_TRUE(std::equal(X.begin(), X.end(), Xp.begin() + wy)) << we << wy;

        std::vector<double> yp(n + 1);
        plan.wstecz_niszczac(Xp.data() + wy, yp.data() + we);
        EXPECT_TRUE(std::equal(wzor.begin(), wzor.end(), yp.begin() + we)) << we << wy;
    }
}

// The fast DCT-IV against its sum, on lengths whose FFT is a power of two and one that is not.
TEST(Numeryka, Dct4MatchesItsDefinition) {
    for (std::size_t n : {2u, 64u, 1024u, 1000u}) {
        std::vector<double> x(n);
        for (std::size_t i = 0; i < n; ++i)
            x[i] = std::sin(0.37 * static_cast<double>(i)) + 0.1 * static_cast<double>(i % 5);
        auto y = x;
        // The transform works in place, so x keeps the input for the direct sum, which carries no
        // scale factor.
        dct4(y);
        double blad = 0;
        for (std::size_t k = 0; k < n; ++k) {
            double s = 0;
            for (std::size_t j = 0; j < n; ++j)
                s += x[j] * std::cos(std::numbers::pi / static_cast<double>(n) * (static_cast<double>(j) + 0.5) *
                                     (static_cast<double>(k) + 0.5));
            blad = std::max(blad, std::abs(s - y[k]));
        }
        EXPECT_LT(blad, 1e-9) << n;
    }
    std::vector<double> nieparzysta(5);
    EXPECT_THROW(dct4(nieparzysta), std::invalid_argument);
}

}  // namespace
}  // namespace korvana::numeryka

// Only existing neighbours are averaged: width 3 at index 0 gives (1 + 2)/2 = 1.5. Width 4 at
// index 2 covers indices 0 to 3 and gives 10/4 = 2.5; leaning forward instead would give 3.5.
TEST(SredniaRuchoma, SrodekIKrawedzie) {
    const std::vector<double> x{1, 2, 3, 4, 5, 6};
    const auto s = korvana::numeryka::srednia_ruchoma(x, 3);
    EXPECT_DOUBLE_EQ(s[0], 1.5);  // only the values that exist
    EXPECT_DOUBLE_EQ(s[2], 3.0);
    EXPECT_DOUBLE_EQ(s[5], 5.5);
    const auto p = korvana::numeryka::srednia_ruchoma(x, 4);  // even: one further back
    EXPECT_DOUBLE_EQ(p[2], 2.5);
    EXPECT_EQ(korvana::numeryka::srednia_ruchoma(x, 1), x);
    EXPECT_TRUE(korvana::numeryka::srednia_ruchoma(std::vector<double>{}, 5).empty());
}
