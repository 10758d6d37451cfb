#include "korvana/analiza/ramki_kodeka.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

#include "korvana/analiza/numeryka.h"

namespace korvana::ramki_kodeka {
namespace {

constexpr std::size_t N = 1024, OKNO = 2 * N;  // new samples per codec frame, window length
// One step of 16-bit audio; a coefficient under it is the quantiser's zero
// plus rounding noise (deviation step/√12 in an orthonormal MDCT).
constexpr double KROK = 1.0 / 32768.0;
// A group of coefficients counts when its mean power is this many steps²
// (about 20 dB over the rounding noise): quiet bands say nothing.
constexpr double PROG_GRUPY = 10.0 * KROK * KROK;
constexpr std::size_t GRUPA = 16;
constexpr std::size_t RAMEK_SZUKANIA = 6;
constexpr std::size_t MIN_RAMEK = 20;

// Both windows the codec allows for long frames: sine, and Kaiser-Bessel-derived with alpha 4.
const std::array<std::vector<double>, 2>& _okna() {
    static const std::array<std::vector<double>, 2> w = [] {
        std::array<std::vector<double>, 2> v{std::vector<double>(OKNO), std::vector<double>(OKNO)};
        for (std::size_t i = 0; i < OKNO; ++i)
            v[0][i] = std::sin(std::numbers::pi * (static_cast<double>(i) + 0.5) / static_cast<double>(OKNO));
        auto i0 = [](double x) {
            double s = 1, t = 1;
            for (int k = 1; k < 50; ++k) {
                t *= x / 2 / k;
                s += t * t;
            }
            return s;
        };
        std::vector<double> kaiser(N + 1);
        double calosc = 0;
        for (std::size_t j = 0; j <= N; ++j) {
            const double r = 2.0 * static_cast<double>(j) / static_cast<double>(N) - 1.0;
            kaiser[j] = i0(4.0 * std::numbers::pi * std::sqrt(1.0 - r * r));
            calosc += kaiser[j];
        }
        double suma = 0;
        for (std::size_t i = 0; i < N; ++i) {
            suma += kaiser[i];
            v[1][i] = v[1][OKNO - 1 - i] = std::sqrt(suma / calosc);
        }
        return v;
    }();
    return w;
}

// Channels looked at: left, right, mid, side (the codec may code either pair).
double _probka(const float* s, int kanal) {
    switch (kanal) {
        case 0: return s[0];
        case 1: return s[1];
        case 2: return 0.5 * (static_cast<double>(s[0]) + s[1]);
        default: return 0.5 * (static_cast<double>(s[0]) - s[1]);
    }
}

// Orthonormal MDCT of 2·N samples of one channel from sample frame `start`.
void _mdct(std::span<const float> x, int kanal, std::size_t start, const std::vector<double>& w, std::span<double> wy) {
    const float* s = x.data() + 2 * start;
    auto z = [&](std::size_t i) { return _probka(s + 2 * i, kanal) * w[i]; };
    // Fold (a, b, c, d) into (−c_r − d, a − b_r), then a DCT-IV.
    constexpr std::size_t h = N / 2;
    for (std::size_t i = 0; i < h; ++i) {
        wy[i] = -z(N + h - 1 - i) - z(N + h + i);
        wy[h + i] = z(i) - z(N - 1 - i);
    }
    numeryka::dct4(wy);
    const double skala = std::sqrt(2.0 / static_cast<double>(N));
    for (auto& v : wy) v *= skala;
}

struct Pasmo {
    std::size_t od = 0, do_ = 0;  // coefficient range [od, do_), whole groups
};

Pasmo _pasmo(int sr) {
    const double na_wsp = sr / 2.0 / static_cast<double>(N);
    Pasmo p;
    p.od = static_cast<std::size_t>(std::ceil(4000.0 / na_wsp));
    const auto gora = std::min(N, static_cast<std::size_t>(20000.0 / na_wsp));
    p.do_ = gora > p.od ? p.od + (gora - p.od) / GRUPA * GRUPA : p.od;
    return p;
}

}  // namespace

std::optional<double> kontrast_siatki(std::span<const float> x, int sr) {
    const std::size_t n = x.size() / 2;
    if (sr <= 0 || n < (MIN_RAMEK + 2) * N + OKNO) return std::nullopt;
    const Pasmo p = _pasmo(sr);
    if (p.do_ <= p.od) return std::nullopt;
    const auto& okna = _okna();
    std::vector<double> X(N), Y(N);

    // Search: every alignment and both windows on a few frames spread through
    // the audio, counting near-zero coefficients of mid and side; the grid is
    // one sharp peak.
    std::array<std::vector<std::size_t>, 2> zer{std::vector<std::size_t>(N), std::vector<std::size_t>(N)};
    const std::size_t krok = (n - OKNO - N) / RAMEK_SZUKANIA / N * N;
    for (std::size_t r = 0; r < RAMEK_SZUKANIA; ++r)
        for (std::size_t o = 0; o < N; ++o)
            for (int w = 0; w < 2; ++w)
                for (int k = 2; k < 4; ++k) {
                    _mdct(x, k, r * krok + o, okna[w], X);
                    for (std::size_t j = p.od; j < p.do_; ++j) zer[w][o] += std::abs(X[j]) < KROK;
                }
    std::size_t przesuniecie = 0;
    int ksztalt = 0;
    for (int w = 0; w < 2; ++w) {
        const auto o = static_cast<std::size_t>(std::max_element(zer[w].begin(), zer[w].end()) - zer[w].begin());
        if (zer[w][o] > zer[ksztalt][przesuniecie]) przesuniecie = o, ksztalt = w;
    }

    // Confirmation on every frame: near-zero shares on the grid and half a
    // frame beside it, in the groups that carry sound. The median leaves out
    // the frames the encoder split into short windows.
    const auto& w = okna[ksztalt];
    std::vector<double> roznice;
    for (std::size_t start = przesuniecie; start + N / 2 + OKNO <= n; start += N) {
        std::size_t na = 0, obok = 0, liczone = 0;
        for (int k = 0; k < 4; ++k) {
            _mdct(x, k, start, w, X);
            _mdct(x, k, start + N / 2, w, Y);
            for (std::size_t g = p.od; g < p.do_; g += GRUPA) {
                double moc = 0;
                for (std::size_t j = g; j < g + GRUPA; ++j) moc += Y[j] * Y[j];
                if (moc < PROG_GRUPY * GRUPA) continue;
                liczone += GRUPA;
                for (std::size_t j = g; j < g + GRUPA; ++j) {
                    na += std::abs(X[j]) < KROK;
                    obok += std::abs(Y[j]) < KROK;
                }
            }
        }
        if (liczone >= 4 * GRUPA)
            roznice.push_back((static_cast<double>(na) - static_cast<double>(obok)) / static_cast<double>(liczone));
    }
    if (roznice.size() < MIN_RAMEK) return std::nullopt;
    return numeryka::mediana(roznice);
}

}  // namespace korvana::ramki_kodeka
