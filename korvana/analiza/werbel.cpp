#include "korvana/analiza/werbel.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "korvana/analiza/numeryka.h"

namespace korvana::siatka {

namespace {

// Rise of an envelope at a transient: its maximum over the 30 ms after it
// against its median over the 50 ms before.
double wzrost(std::span<const double> e, std::size_t i, double fps) {
    const std::size_t po = static_cast<std::size_t>(0.03 * fps), przed = static_cast<std::size_t>(0.05 * fps);
    if (i + po > e.size() || i < 3) return 0.0;
    const double szczyt = *std::max_element(e.begin() + static_cast<std::ptrdiff_t>(i),
                                            e.begin() + static_cast<std::ptrdiff_t>(i + po));
    const std::size_t od = i >= przed ? i - przed : 0;
    const double tlo = numeryka::mediana(std::span<const double>(e.data() + od, i - od));
    return std::max(0.0, szczyt - tlo);
}

}  // namespace

std::vector<double> _werble(const Transjenty& tr, std::span<const double> cialo, std::span<const double> szum,
                            double fps) {
    const std::size_t n = tr.t.size();
    std::vector<double> c(n), s(n), w(n, 0.0);
    for (std::size_t k = 0; k < n; ++k) {
        c[k] = wzrost(cialo, tr.i[k], fps);
        s[k] = wzrost(szum, tr.i[k], fps);
    }
    if (n == 0) return w;
    const double rc = numeryka::percentyl(c, 90) + 1e-12, rs = numeryka::percentyl(s, 90) + 1e-12;
    const double rk = numeryka::percentyl(tr.kick, 90) + 1e-12;
    for (std::size_t k = 0; k < n; ++k) {
        const double kick = std::clamp(tr.kick[k] / rk, 0.0, 1.0);
        w[k] = std::sqrt(std::min(c[k] / rc, 1.5) * std::min(s[k] / rs, 1.5)) * (1.0 - kick);
    }
    return w;
}

double _faza_z_werblem(std::span<const double> t, std::span<const double> kicki, std::span<const double> werble,
                       double P, double faza) {
    double sk = 0, sw = 0;
    for (double v : kicki) sk += v;
    for (double v : werble) sw += v;
    if (!(sk > 0) || !(sw > 0) || t.size() < MIN_TRANSJENTOW) return faza;
    // Whether transient k lies within a tenth of a beat of a line of phase f.
    auto na_linii = [&](std::size_t k, double f) {
        return std::abs(t[k] - f - std::nearbyint((t[k] - f) / P) * P) <= 0.1 * P;
    };
    // Share of a kind's weight on the lines of phase f.
    auto udzial = [&](std::span<const double> w, double s, double f) {
        double u = 0;
        for (std::size_t k = 0; k < t.size(); ++k)
            if (na_linii(k, f)) u += w[k];
        return u / s;
    };
    // Where the snares gather: the phase whose lines hold most of their weight.
    double fw = faza, najw = -1;
    for (int j = 0; j < 100; ++j) {
        const double f = faza + P * j / 100.0;
        const double u = udzial(werble, sw, f);
        if (u > najw) najw = u, fw = f;
    }
    if (najw < MIN_UDZIAL_WERBLA) return faza;
    const double kick_k = udzial(kicki, sk, faza), kick_w = udzial(kicki, sk, fw);
    const double werbel_k = udzial(werble, sw, faza), werbel_w = udzial(werble, sw, fw);
    // The snares must say it: clearly more of them on the new lines. A beat
    // carries kicks too: lines with next to none (a half-time snare between
    // them, an off-beat bass under an open hat) are not the beat.
    if (werbel_w < PRZEWAGA_WERBLA * werbel_k || kick_w < MIN_KICKOW_NA_BICIE * kick_k ||
        kick_w + WAGA_WERBLA * werbel_w <= kick_k + WAGA_WERBLA * werbel_k)
        return faza;
    // And they must be a backbeat: on every second line, not on each (an
    // open hat over an off-beat bass repeats every beat).
    double parzyste = 0, wszystkie = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (!na_linii(k, fw)) continue;
        const double n = std::nearbyint((t[k] - fw) / P);
        wszystkie += werble[k];
        if (numeryka::mod_floor(n, 2.0) < 0.5) parzyste += werble[k];
    }
    if (std::max(parzyste, wszystkie - parzyste) < MIN_PRZEWAGA_PO_DWA * wszystkie) return faza;
    // The phase of the hits on the new lines, kicks and snares alike.
    std::complex<double> zn = 0.0;
    for (std::size_t k = 0; k < t.size(); ++k)
        if (na_linii(k, fw)) zn += std::polar(kicki[k] / sk + werble[k] / sw, 2.0 * M_PI * t[k] / P);
    return numeryka::mod_floor(std::arg(zn) / (2.0 * M_PI) * P, P);
}

}  // namespace korvana::siatka
