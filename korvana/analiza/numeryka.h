#pragma once
// Numeric kernels shared by every analysis. They follow the conventions the
// analysis constants were tuned with: percentiles by linear interpolation,
// floored modulo, symmetric Hann windows, frame counts ⌊(N − frame) / hop⌋,
// double precision.
#include <complex>
#include <concepts>
#include <cstddef>
#include <span>
#include <vector>

namespace korvana::numeryka {

// Floored modulo: the result takes the sign of the divisor (-1 mod 12 = 11).
double mod_floor(double a, double n);
template <std::integral T>
constexpr T mod_floor(T a, T n) {
    T r = a % n;
    return (r != 0 && ((r < 0) != (n < 0))) ? r + n : r;
}

// x rounded to `miejsc` decimals (the precision records are stored with).
double zaokraglij(double x, int miejsc);

// Least-squares slope of y against x; 0 when x does not vary (or has fewer than 2 points).
double nachylenie(std::span<const double> x, std::span<const double> y);

// Percentile q (0–100) by linear interpolation between the order statistics.
// Empty input or any NaN gives NaN.
double percentyl(std::span<const double> x, double q);
double mediana(std::span<const double> x);

// Centred moving average over w values. Output i averages x[i − w/2 … i + (w − 1)/2]
// (an even window reaches one further back); near the ends only the values that
// exist are averaged, so an edge is neither dragged to zero nor padded.
// w ≤ 1 returns x unchanged.
std::vector<double> srednia_ruchoma(std::span<const double> x, std::size_t w);

// Symmetric Hann window: w[i] = 0.5 − 0.5·cos(2πi / (n − 1)); n = 1 gives {1}.
std::vector<double> okno_hanna(std::size_t n);

// ⌊(n − ramka) / hop⌋, and 0 when the signal is shorter than one frame.
std::size_t liczba_ramek(std::size_t n, std::size_t ramka, std::size_t hop);

// Real FFT of x zero-padded (or cut) to n points (0: x.size()); n/2 + 1 values.
std::vector<std::complex<double>> rfft(std::span<const double> x, std::size_t n = 0);
// Inverse of rfft at length n, normalised by 1/n; the spectrum is zero-padded
// or cut to n/2 + 1 values first.
std::vector<double> irfft(std::span<const std::complex<double>> X, std::size_t n);

// One cached FFTW plan pair per length; planning is serialised, execution is
// safe from any number of threads (each thread uses its own aligned buffers).
class PlanRfft {
public:
    static const PlanRfft& dla(std::size_t n);
    std::size_t n() const { return n_; }
    // we: n values; wy: n/2 + 1 values.
    void naprzod(const double* we, std::complex<double>* wy) const;
    // we: n/2 + 1 values; wy: n values, NOT normalised (scaled by n).
    void wstecz(const std::complex<double>* we, double* wy) const;
    // The same, but `we` may be overwritten: no copy of it (whole-track transforms).
    void wstecz_niszczac(std::complex<double>* we, double* wy) const;
    // |FFT(x · okno)|²: x and okno n values, wy n/2 + 1. The windowed frame
    // goes straight into the transform's own buffer.
    template <typename T>
    void moc(const T* x, const double* okno, double* wy) const;

    PlanRfft(const PlanRfft&) = delete;
    PlanRfft& operator=(const PlanRfft&) = delete;

private:
    explicit PlanRfft(std::size_t n);
    std::size_t n_;
    void* naprzod_ = nullptr;
    void* wstecz_ = nullptr;
};

// DCT-IV in place: x_k ← Σ_j x_j cos(π(j + ½)(k + ½) / n), one cached plan per length.
void dct4(std::span<double> x);

// Squared magnitudes |FFT(x · okno)|² of one frame: x and okno have the same
// length n, wy gets n/2 + 1 values. The float overload reads decoder samples.
void moc_widma(std::span<const float> x, std::span<const double> okno, std::span<double> wy);
void moc_widma(std::span<const double> x, std::span<const double> okno, std::span<double> wy);

}  // namespace korvana::numeryka
