/*
 * Gives the analyses their basic arithmetic on sample spans: rounding, slopes, percentiles, moving
 * averages and, above all, Fourier transforms through FFTW. Plans are built once per length behind
 * one lock and kept for the life of the process, then executed without the lock on memory the
 * calling thread owns or passes in. The free functions check or pad sizes, fetch a plan and hand
 * it raw pointers; the plan methods check no lengths themselves. Scratch buffers are shared by all
 * transforms of a thread, so their contents hold only until the next one runs there.
 */
#include "korvana/analiza/numeryka.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <stdexcept>
#include <unordered_map>

namespace korvana::numeryka {
namespace {

// The FFTW planner is not thread-safe; every plan is made and kept under this lock.
std::mutex& _blokada_planera() {
    static std::mutex m;
    return m;
}

// Per-thread aligned scratch, grown on demand, so plans made on aligned
// buffers can run on any caller's data through the new-array interface.
struct Bufor {
    void* dane = nullptr;
    std::size_t bajtow = 0;
    ~Bufor() { fftw_free(dane); }
    // Contents do not survive growth, and a pointer from an earlier call may then dangle, so a
    // caller fetches the buffer once per transform and fills it afresh.
    void* daj(std::size_t potrzeba) {
        if (potrzeba > bajtow) {
            fftw_free(dane);
            dane = fftw_malloc(potrzeba);
            if (!dane) throw std::bad_alloc();
            bajtow = potrzeba;
        }
        return dane;
    }
    // Whole-track transforms need hundreds of megabytes; keeping that per
    // worker thread would pin gigabytes in a server with many workers.
    void oddaj_jesli_duzy() {
        // 4 MiB, or 524288 doubles: a 2048-point frame (16 KiB) keeps its buffer for the next
        // call, a whole-track one gives it back.
        constexpr std::size_t ZACHOWANY = 4u << 20;
        if (bajtow > ZACHOWANY) {
            fftw_free(dane);
            dane = nullptr;
            bajtow = 0;
        }
    }
};

// Two separate blocks, because the real transforms are planned out of place and need input and
// output apart.
struct Bufory {
    Bufor rzeczywisty, zespolony;
};

Bufory& _bufory() {
    thread_local Bufory b;
    return b;
}

// The new-array execute functions need arrays aligned like the ones the plan
// was made on (fftw_alloc: alignment 0), and an out-of-place plan needs them apart.
template <typename A, typename B>
bool _wprost(const A* a, std::size_t na, const B* b, std::size_t nb) {
    const auto* pa = reinterpret_cast<const char*>(a);
    const auto* pb = reinterpret_cast<const char*>(b);
    // Byte ranges are half-open, so arrays that merely touch count as apart.
    const bool osobno = pa + na * sizeof(A) <= pb || pb + nb * sizeof(B) <= pa;
    return osobno && fftw_alignment_of(const_cast<double*>(reinterpret_cast<const double*>(a))) == 0 &&
           fftw_alignment_of(const_cast<double*>(reinterpret_cast<const double*>(b))) == 0;
}

}  // namespace

double mod_floor(double a, double n) {
    // fmod keeps the sign of a: fmod(-1, 12) is -1, its sign differs from that of 12, and adding
    // 12 gives 11. A zero remainder is left alone, or a negative n would turn it into n.
    double r = std::fmod(a, n);
    if (r != 0.0 && ((r < 0.0) != (n < 0.0))) r += n;
    return r;
}

double zaokraglij(double x, int miejsc) {
    // With miejsc = 3, s is 1000 and 1.23456 goes through 1234.56 and 1235 to 1.235. Halves round
    // away from zero.
    const double s = std::pow(10.0, miejsc);
    return std::round(x * s) / s;
}

double nachylenie(std::span<const double> x, std::span<const double> y) {
    // Points are paired up to the shorter span; the rest of the longer one is ignored.
    const std::size_t n = std::min(x.size(), y.size());
    if (n < 2) return 0.0;
    double mx = 0, my = 0;
    for (std::size_t i = 0; i < n; ++i) mx += x[i], my += y[i];
    mx /= static_cast<double>(n);
    my /= static_cast<double>(n);
    // Sums of deviations from the means: x = 0, 1, 2 and y = 1, 3, 5 give sxx = 2 and sxy = 4, so
    // the slope is 2.
    double sxx = 0, sxy = 0;
    for (std::size_t i = 0; i < n; ++i) sxx += (x[i] - mx) * (x[i] - mx), sxy += (x[i] - mx) * (y[i] - my);
    return sxx > 0 ? sxy / sxx : 0.0;
}

double percentyl(std::span<const double> x, double q) {
    if (x.empty()) return std::numeric_limits<double>::quiet_NaN();
    // A copy, since nth_element reorders what it works on. NaN must be ruled out before that,
    // because it breaks the ordering the algorithm relies on.
    std::vector<double> v(x.begin(), x.end());
    if (std::any_of(v.begin(), v.end(), [](double d) { return std::isnan(d); }))
        return std::numeric_limits<double>::quiet_NaN();
    q = std::clamp(q, 0.0, 100.0);
    // Fractional rank among the sorted values: for {10, 20, 30, 40} and q = 25 it is 0.75, so lo =
    // 0, hi = 1 and the result is 10 + 10 · 0.75 = 17.5.
    const double poz = q / 100.0 * static_cast<double>(v.size() - 1);
    const auto lo = static_cast<std::size_t>(std::floor(poz));
    const std::size_t hi = std::min(lo + 1, v.size() - 1);
    std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(lo), v.end());
    const double a = v[lo];
    if (hi == lo) return a;
    // After nth_element nothing to the right of lo is smaller than v[lo], so the next order
    // statistic is the minimum of that part and no full sort is needed.
    const double b = *std::min_element(v.begin() + static_cast<std::ptrdiff_t>(lo) + 1, v.end());
    // When t is 0 the rank falls exactly on a; going through the formula with an infinite b would
    // multiply infinity by 0 and give NaN.
    const double t = poz - static_cast<double>(lo);
    // Same form as numpy's linear method, so infinities interpolate the same way.
    return t == 0.0 ? a : a + (b - a) * t;
}

double mediana(std::span<const double> x) { return percentyl(x, 50.0); }

std::vector<double> okno_hanna(std::size_t n) {
    if (n == 0) return {};
    // Handled apart because the divisor n - 1 below would be 0.
    if (n == 1) return {1.0};
    std::vector<double> w(n);
    const double m = static_cast<double>(n - 1);
    for (std::size_t i = 0; i < n; ++i) w[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * static_cast<double>(i) / m);
    return w;
}

std::size_t liczba_ramek(std::size_t n, std::size_t ramka, std::size_t hop) {
    // The subtraction below is unsigned and would wrap for a signal shorter than a frame.
    if (hop == 0 || n < ramka) return 0;
    // For n = 4096, ramka = 2048 and hop = 1024 this gives 2. Frame i < result ends at i · hop +
    // ramka, which stays within n, so callers can read it without a further check.
    return (n - ramka) / hop;
}

// Must run under the planner lock, which dla holds. The arrays only show FFTW the alignment and
// the out-of-place layout; FFTW_ESTIMATE does not touch their contents, and they can be freed
// because execution passes its own arrays.
PlanRfft::PlanRfft(std::size_t n) : n_(n) {
    auto* we = fftw_alloc_real(n);
    auto* wy = fftw_alloc_complex(n / 2 + 1);
    const int ni = static_cast<int>(n);
    naprzod_ = fftw_plan_dft_r2c_1d(ni, we, wy, FFTW_ESTIMATE);
    wstecz_ = fftw_plan_dft_c2r_1d(ni, wy, we, FFTW_ESTIMATE);
    fftw_free(we);
    fftw_free(wy);
    if (!naprzod_ || !wstecz_) throw std::runtime_error("FFTW: nie udało się przygotować planu");
}

const PlanRfft& PlanRfft::dla(std::size_t n) {
    // FFTW takes the length as an int, so anything larger would be cut by the cast in the
    // constructor.
    if (n == 0 || n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("FFT: niedozwolona długość");
    // Never destroyed: threads still running at exit may hold a plan.
    static auto* plany = new std::unordered_map<std::size_t, std::unique_ptr<PlanRfft>>();
    // The lock covers the lookup as well as the construction, since an insertion may rehash the
    // map under a searching thread. The returned reference outlives the lock: the plan sits behind
    // a unique_ptr and no entry is erased.
    std::lock_guard lock(_blokada_planera());
    auto& p = (*plany)[n];
    if (!p) p.reset(new PlanRfft(n));
    return *p;
}

void PlanRfft::naprzod(const double* we, std::complex<double>* wy) const {
    if (_wprost(we, n_, wy, n_ / 2 + 1)) {
        // An out-of-place real-to-complex plan leaves its input as it was.
        fftw_execute_dft_r2c(static_cast<fftw_plan>(naprzod_), const_cast<double*>(we),
                             reinterpret_cast<fftw_complex*>(wy));
        return;
    }
    // Unaligned or overlapping arrays go through the thread's scratch. The result is copied out
    // before large buffers are released.
    auto& b = _bufory();
    auto* r = static_cast<double*>(b.rzeczywisty.daj(n_ * sizeof(double)));
    auto* z = static_cast<fftw_complex*>(b.zespolony.daj((n_ / 2 + 1) * sizeof(fftw_complex)));
    std::copy(we, we + n_, r);
    fftw_execute_dft_r2c(static_cast<fftw_plan>(naprzod_), r, z);
    std::copy_n(reinterpret_cast<const std::complex<double>*>(z), n_ / 2 + 1, wy);
    b.rzeczywisty.oddaj_jesli_duzy();
    b.zespolony.oddaj_jesli_duzy();
}

void PlanRfft::wstecz(const std::complex<double>* we, double* wy) const {
    auto& b = _bufory();
    auto* r = static_cast<double*>(b.rzeczywisty.daj(n_ * sizeof(double)));
    auto* z = static_cast<fftw_complex*>(b.zespolony.daj((n_ / 2 + 1) * sizeof(fftw_complex)));
    // c2r overwrites its input, hence the copy.
    std::copy_n(we, n_ / 2 + 1, reinterpret_cast<std::complex<double>*>(z));
    fftw_execute_dft_c2r(static_cast<fftw_plan>(wstecz_), z, r);
    std::copy(r, r + n_, wy);
    b.rzeczywisty.oddaj_jesli_duzy();
    b.zespolony.oddaj_jesli_duzy();
}

void PlanRfft::wstecz_niszczac(std::complex<double>* we, double* wy) const {
    // The fallback leaves `we` intact while the direct path destroys it, so a caller cannot count
    // on either.
    if (!_wprost(we, n_ / 2 + 1, wy, n_)) return wstecz(we, wy);
    fftw_execute_dft_c2r(static_cast<fftw_plan>(wstecz_), reinterpret_cast<fftw_complex*>(we), wy);
}

// The result is not normalised: applying the transform twice returns the input times n/2.
void dct4(std::span<double> x) {
    const std::size_t n = x.size(), m = n / 2;
    if (n == 0) return;
    if (n % 2 || n > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw std::invalid_argument("DCT: niedozwolona długość");
    // Through a complex FFT of n/2 points: z_j = (x_2j + i·x_{n−1−2j})·e^{−iπj/n};
    // then e^{−iπ(k+¼)/n}·FFT(z)_k = y_2k − i·y_{n−1−2k}.
    struct Plan {
        fftw_plan fft = nullptr;
        std::vector<std::complex<double>> przed, po;  // the twiddles above
    };
    static auto* plany = new std::unordered_map<std::size_t, Plan>();  // never destroyed, like the FFT plans
    const Plan* plan;
    {
        std::lock_guard lock(_blokada_planera());
        // Keyed by the half length m. The plan and both twiddle tables are built under the one
        // lock, so a second thread asking for the same length waits until they are ready.
        auto& p = (*plany)[m];
        if (!p.fft) {
            auto* b = fftw_alloc_complex(m);
            // Planned in place (the same array twice), so it must also be executed in place, as
            // below.
            p.fft = fftw_plan_dft_1d(static_cast<int>(m), b, b, FFTW_FORWARD, FFTW_ESTIMATE);
            fftw_free(b);
            if (!p.fft) throw std::runtime_error("FFTW: nie udało się przygotować planu");
            const double pi_n = std::numbers::pi / static_cast<double>(n);
            for (std::size_t j = 0; j < m; ++j) {
                p.przed.push_back(std::polar(1.0, -pi_n * static_cast<double>(j)));
                p.po.push_back(std::polar(1.0, -pi_n * (static_cast<double>(j) + 0.25)));
            }
        }
        plan = &p;  // a node's address outlives rehashing
    }
    auto& b = _bufory();
    auto* z = static_cast<std::complex<double>*>(b.zespolony.daj(m * sizeof(fftw_complex)));
    // Pairs even positions from the front with odd ones from the back: for n = 4, z_0 holds x_0
    // and x_3, z_1 holds x_2 and x_1. This needs an even n.
    for (std::size_t j = 0; j < m; ++j) z[j] = std::complex<double>(x[2 * j], x[n - 1 - 2 * j]) * plan->przed[j];
    fftw_execute_dft(plan->fft, reinterpret_cast<fftw_complex*>(z), reinterpret_cast<fftw_complex*>(z));
    // x can be overwritten here because all of it has already been read into z.
    for (std::size_t k = 0; k < m; ++k) {
        const auto y = z[k] * plan->po[k];
        x[2 * k] = y.real();
        x[n - 1 - 2 * k] = -y.imag();
    }
    b.zespolony.oddaj_jesli_duzy();
}

// Windowing writes straight into aligned scratch, so the caller's arrays need no particular
// alignment and x stays untouched. The power is not normalised by length or window.
template <typename T>
void PlanRfft::moc(const T* x, const double* okno, double* wy) const {
    auto& b = _bufory();
    auto* r = static_cast<double*>(b.rzeczywisty.daj(n_ * sizeof(double)));
    auto* z = static_cast<fftw_complex*>(b.zespolony.daj((n_ / 2 + 1) * sizeof(fftw_complex)));
    for (std::size_t i = 0; i < n_; ++i) r[i] = static_cast<double>(x[i]) * okno[i];
    fftw_execute_dft_r2c(static_cast<fftw_plan>(naprzod_), r, z);
    for (std::size_t k = 0; k < n_ / 2 + 1; ++k) wy[k] = z[k][0] * z[k][0] + z[k][1] * z[k][1];
    b.rzeczywisty.oddaj_jesli_duzy();
    b.zespolony.oddaj_jesli_duzy();
}
// The template body lives here and the header only declares it, so another sample type needs its
// own instantiation line.
template void PlanRfft::moc<float>(const float*, const double*, double*) const;
template void PlanRfft::moc<double>(const double*, const double*, double*) const;

std::vector<std::complex<double>> rfft(std::span<const double> x, std::size_t n) {
    if (n == 0) n = x.size();
    if (n == 0) return {};
    std::vector<double> we(n, 0.0);
    // Five samples with n = 8 leave three zeros at the end; with n = 3 the last two samples are
    // dropped.
    std::copy_n(x.begin(), std::min(n, x.size()), we.begin());
    std::vector<std::complex<double>> wy(n / 2 + 1);
    PlanRfft::dla(n).naprzod(we.data(), wy.data());
    return wy;
}

std::vector<double> irfft(std::span<const std::complex<double>> X, std::size_t n) {
    if (n == 0) return {};
    std::vector<std::complex<double>> we(n / 2 + 1, 0.0);
    std::copy_n(X.begin(), std::min(we.size(), X.size()), we.begin());
    // A real signal's DC and Nyquist bins are real; drop what cannot be represented.
    we[0] = we[0].real();
    // Only an even length has a Nyquist bin; for an odd n the last bin is an ordinary complex one
    // and must keep its imaginary part.
    if (n % 2 == 0) we.back() = we.back().real();
    std::vector<double> wy(n);
    PlanRfft::dla(n).wstecz(we.data(), wy.data());
    const double skala = 1.0 / static_cast<double>(n);
    for (auto& v : wy) v *= skala;
    return wy;
}

std::vector<double> srednia_ruchoma(std::span<const double> x, std::size_t w) {
    std::vector<double> wy(x.begin(), x.end());
    if (w <= 1 || x.empty()) return wy;
    const std::size_t n = x.size(), lewo = w / 2, prawo = (w - 1) / 2;
    // Prefix sums make the cost of an output independent of w: the sum over [od, doo) is a single
    // subtraction.
    std::vector<double> suma(n + 1, 0.0);
    for (std::size_t i = 0; i < n; ++i) suma[i + 1] = suma[i] + x[i];
    for (std::size_t i = 0; i < n; ++i) {
        // For w = 4, lewo is 2 and prawo is 1. At i = 0 the range is [0, 2), so two values are
        // averaged and divided by 2, not by 4.
        const std::size_t od = i >= lewo ? i - lewo : 0, doo = std::min(n, i + prawo + 1);
        wy[i] = (suma[doo] - suma[od]) / static_cast<double>(doo - od);
    }
    return wy;
}

namespace {

template <typename T>
void _moc_widma(std::span<const T> x, std::span<const double> okno, std::span<double> wy) {
    const std::size_t n = x.size();
    // The last size check before raw pointers take over in PlanRfft::moc.
    if (okno.size() != n || wy.size() != n / 2 + 1) throw std::invalid_argument("moc_widma: złe rozmiary");
    PlanRfft::dla(n).moc(x.data(), okno.data(), wy.data());
}

}  // namespace

void moc_widma(std::span<const float> x, std::span<const double> okno, std::span<double> wy) {
    _moc_widma(x, okno, wy);
}
void moc_widma(std::span<const double> x, std::span<const double> okno, std::span<double> wy) {
    _moc_widma(x, okno, wy);
}

}  // namespace korvana::numeryka
