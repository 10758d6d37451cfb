/*
 * Turns samples into a tempo, a beat phase and a set of strong bass hits. In _front, band
 * envelopes give an onset curve, its peaks become transients weighted by their bass rise,
 * autocorrelation gives a rough tempo and a narrow spectral search refines it. The phase is then
 * averaged, tested against the half beat and used to pick the strong hits; stopy needs just the
 * transients. A short enough track has one spectrum that its bands share read-only, while a longer
 * one is filtered in overlapping chunks. Scratch buffers are overwritten from band to band, so two
 * threads must not share them.
 */
#include "korvana/analiza/stopa.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <future>
#include <numeric>
#include <set>

#include "korvana/analiza/numeryka.h"

namespace korvana::siatka {

namespace {

using zesp = std::complex<double>;

double p(std::span<const double> x, double q) { return numeryka::percentyl(x, q); }

// Block layout of the long-file mode.
constexpr std::size_t KAWALEK = std::size_t{1} << 21;
// Extra samples read on both sides of a chunk. Cutting the signal and transforming it as if it
// were periodic disturbs the ends, and these samples keep that disturbance out of the part that is
// used.
constexpr std::size_t ZAKLADKA = std::size_t{1} << 16;

}  // namespace

// Smallest length of the form 2^a·3^b·5^c that is at least n, a size that fast transforms handle
// well. Powers of 2 and 3 are walked in two loops and topped up with factors of 5: n = 7 tries 25,
// 15 and 9 before settling on 8, and n = 11 gives 12.
std::size_t _szybka_dl(std::size_t n) {
    if (n <= 1) return 1;
    std::size_t najlepsza = std::numeric_limits<std::size_t>::max();
    for (std::size_t p2 = 1; p2 < najlepsza; p2 *= 2) {
        for (std::size_t p3 = p2; p3 < najlepsza; p3 *= 3) {
            std::size_t p5 = p3;
            while (p5 < n) p5 *= 5;
            najlepsza = std::min(najlepsza, p5);
            // Once p3 alone reaches n, more factors of 3 can only make the length larger.
            if (p3 >= n) break;
        }
        if (p2 >= n) break;
    }
    return najlepsza;
}

// Samples per envelope step, about 1 ms and at least 1: 44100 Hz gives 44, 48000 Hz gives 48.
int krok_obwiedni(int rate) { return std::max(1, static_cast<int>(std::lround(rate / 1000.0))); }
// Steps per second after the rounding above. At 44100 Hz this is 44100 / 44 ≈ 1002.27, so taking
// it as 1000 would stretch times by about 0.23 %.
double fps_obwiedni(int rate) { return static_cast<double>(rate) / krok_obwiedni(rate); }

// Spectrum of the whole signal, zero-padded to a fast length. A null result for a signal that is
// not empty means it is too long for one transform, and callers read it as the sign to work in
// chunks. With `zapas` given, its buffer `a` is overwritten.
std::shared_ptr<const WidmoCalosci> _widmo_calosci(std::span<const float> x, ZapasPasm* zapas) {
    if (x.empty() || x.size() > DLUGOSC_CALOSCI) return nullptr;
    auto w = std::make_shared<WidmoCalosci>();
    w->L = _szybka_dl(x.size());
    std::vector<double> wlasny;
    std::vector<double>& a = zapas ? zapas->a : wlasny;
    a.clear();
    // Room for the padding is taken up front, so the resize below does not reallocate and copy a
    // whole track.
    a.reserve(w->L);
    a.assign(x.begin(), x.end());
    a.resize(w->L, 0.0);
    w->X.resize(w->L / 2 + 1);
    numeryka::PlanRfft::dla(w->L).naprzod(a.data(), w->X.data());
    return w;
}

// Asks for the plan of the same length _widmo_calosci would choose for n samples; lengths that get
// no whole-track spectrum are skipped.
void _przygotuj_widmo(std::size_t n) {
    if (n > 0 && n <= DLUGOSC_CALOSCI) numeryka::PlanRfft::dla(_szybka_dl(n));
}

// Band-pass by keeping the spectrum bins within [lo, hi] and transforming back; with `analityczny`
// the result is the magnitude of the analytic signal, the band's envelope. The callback gets
// chunks in rising order: sample i of the signal is y[i − s0], and just [k0, k1) is its to keep,
// the rest being overlap. The span points into scratch that the next chunk overwrites, so the
// callback must copy what it needs.
void _pasmo_blokami(std::span<const float> x, int rate, double lo, double hi, bool analityczny, std::size_t wyrownanie,
                    std::size_t margines, const NaKawalek& na_kawalek, const WidmoCalosci* widmo, ZapasPasm* zapas) {
    const std::size_t N = x.size();
    if (N == 0) return;
    ZapasPasm wlasny;
    ZapasPasm& z = zapas ? *zapas : wlasny;
    const bool calosc = N <= DLUGOSC_CALOSCI;
    wyrownanie = std::max<std::size_t>(1, wyrownanie);
    // Chunk length is rounded up to a multiple of `wyrownanie`, so a chunk border cannot split an
    // envelope step: with 44 samples per step, 2097152 becomes 2097172.
    const std::size_t K = calosc ? N : (KAWALEK + wyrownanie - 1) / wyrownanie * wyrownanie;
    margines = std::min(margines, ZAKLADKA);
    for (std::size_t k0 = 0; k0 < N; k0 += K) {
        const std::size_t k1 = std::min(N, k0 + K);
        const std::size_t s0 = calosc ? 0 : (k0 > ZAKLADKA ? k0 - ZAKLADKA : 0);
        const std::size_t s1 = calosc ? N : std::min(N, k1 + ZAKLADKA);
        // The first and last chunks are shorter than the middle ones, so length and plan are
        // chosen anew for each chunk.
        const std::size_t dl = s1 - s0, L = _szybka_dl(dl), M = L / 2 + 1;
        const auto& plan = numeryka::PlanRfft::dla(L);
        z.a.resize(L);
        const zesp* S = nullptr;  // spectrum of the signal; never modified
        // A ready spectrum fits only when it covers the whole signal at this same padded length;
        // otherwise the transform is done here.
        if (calosc && widmo && widmo->L == L) {
            S = widmo->X.data();
        } else {
            std::copy(x.begin() + static_cast<std::ptrdiff_t>(s0), x.begin() + static_cast<std::ptrdiff_t>(s1),
                      z.a.begin());
            // The buffer may still hold an earlier band's output, so the tail has to be cleared
            // for the padding to be zeros.
            std::fill(z.a.begin() + static_cast<std::ptrdiff_t>(dl), z.a.end(), 0.0);
            z.widmo.resize(M);
            plan.naprzod(z.a.data(), z.widmo.data());
            S = z.widmo.data();
        }
        // Kept bins: rate·k / L within [lo, hi]; the frequency grows with k, so they are one run.
        auto poza = [&](std::size_t k) {
            const double f = static_cast<double>(k) * rate / static_cast<double>(L);
            return f < lo || f > hi;
        };
        // Kept bins are the half-open run [od, doo). If no bin falls in the band, both end up at M
        // and the output is silence.
        std::size_t od = 0;
        while (od < M && poza(od)) ++od;
        std::size_t doo = od;
        while (doo < M && !poza(doo)) ++doo;
        // The band's bins go into the scratch spectrum, which the inverse transform may overwrite.
        z.Z.resize(M);
        // Rewrites the whole scratch spectrum from S, which is why it can run again for the
        // imaginary part after the first inverse transform has used the buffer up.
        auto wypelnij = [&](auto&& f) {
            std::fill(z.Z.begin(), z.Z.begin() + static_cast<std::ptrdiff_t>(od), zesp(0.0));
            for (std::size_t k = od; k < doo; ++k) z.Z[k] = f(S[k]);
            std::fill(z.Z.begin() + static_cast<std::ptrdiff_t>(doo), z.Z.end(), zesp(0.0));
        };
        wypelnij([](zesp v) { return v; });
        plan.wstecz_niszczac(z.Z.data(), z.a.data());
        // The inverse transform leaves values L times too large. In the analytic case the factor
        // is applied once, after the square root.
        const double skala = 1.0 / static_cast<double>(L);
        if (analityczny) {
            // Imaginary part of the analytic signal: −i·X on positive
            // frequencies, nothing at DC and Nyquist.
            wypelnij([](zesp v) { return zesp(v.imag(), -v.real()); });
            z.Z[0] = 0.0;
            // With an odd L the last bin is an ordinary frequency and has to keep its value.
            if (L % 2 == 0) z.Z.back() = 0.0;
            z.b.resize(L);
            plan.wstecz_niszczac(z.Z.data(), z.b.data());
            const double* b = z.b.data();
            double* a = z.a.data();
            for (std::size_t i = 0; i < dl; ++i) a[i] = std::sqrt(a[i] * a[i] + b[i] * b[i]) * skala;
        } else {
            for (std::size_t i = 0; i < dl; ++i) z.a[i] *= skala;
        }
        na_kawalek(k0, k1, s0, std::span<const double>(z.a.data(), dl));
    }
}

// Envelope of one band: its magnitude is smoothed by a centred mean, and each step of `krok`
// samples keeps the largest smoothed value. Samples after the last whole step are dropped, so
// envelopes of the same signal and step have equal length and can share indices.
std::vector<double> _obwiednia_pasma(std::span<const float> x, int rate, double lo, double hi, double wygladzenie_s,
                                     int krok, const WidmoCalosci* widmo, ZapasPasm* zapas) {
    const std::size_t st = static_cast<std::size_t>(std::max(1, krok));
    const std::size_t kroki = x.size() / st;
    std::vector<double> obw(kroki, 0.0);
    const std::size_t w = std::max<std::size_t>(1, static_cast<std::size_t>(rate * wygladzenie_s));
    // The window is the sample itself plus `lewo` before and `prawo` after: 5 ms at 44100 Hz is
    // 220 samples, split 110 + 1 + 109.
    const std::size_t lewo = w / 2, prawo = (w - 1) / 2;
    _pasmo_blokami(
        x, rate, lo, hi, true, st, w + st,
        [&](std::size_t k0, std::size_t k1, std::size_t y0, std::span<const double> y) {
            // Running centred mean over y (the same numbers as srednia_ruchoma:
            // y reaches the true ends of the signal, or lies a margin beyond the kept range).
            const std::size_t n = y.size(), od = k0 - y0, doo = std::min(k1, kroki * st) - y0;
            const std::size_t p0 = od >= lewo ? od - lewo : 0;
            // Starting sum for the first kept sample, including the overlap to its left, so
            // smoothing carries on across chunk borders.
            double suma = 0;
            for (std::size_t i = p0; i < std::min(n, od + prawo + 1); ++i) suma += y[i];
            // Chunks start on a multiple of the step, so r begins at 0 and no step is shared by
            // two chunks.
            std::size_t j = (od + y0) / st, r = (od + y0) % st;  // step and place in it of sample i
            for (std::size_t i = od; i < doo; ++i) {
                // At the ends of the signal the window is cut short, and the mean is divided by
                // the samples really in it.
                const std::size_t a = i >= lewo ? i - lewo : 0, b = std::min(n, i + prawo + 1);
                const double v = suma / static_cast<double>(b - a);
                // The first sample of a step sets the value, later ones can only raise it.
                obw[j] = r == 0 ? v : std::max(obw[j], v);
                if (++r == st) r = 0, ++j;
                // Moves the window on by one: the sample entering on the right is added and the
                // one leaving on the left is taken off. This must follow the use of `suma` above.
                if (i + prawo + 1 < n) suma += y[i + prawo + 1];
                if (i >= lewo) suma -= y[i - lewo];
            }
        },
        widmo, zapas);
    return obw;
}

// The band-passed signal itself at full rate, with one output sample for each input sample.
std::vector<float> _sygnal_pasma(std::span<const float> x, int rate, double lo, double hi) {
    std::vector<float> wy(x.size());
    _pasmo_blokami(x, rate, lo, hi, false, 1, 0,
                   [&](std::size_t k0, std::size_t k1, std::size_t y0, std::span<const double> y) {
                       for (std::size_t i = k0; i < k1; ++i) wy[i] = static_cast<float>(y[i - y0]);
                   });
    return wy;
}

// Onset strength: the rise of the log envelope from one step to the next, with falls counted as 0.
// Levels are taken relative to the 60th percentile, so overall loudness hardly matters; a jump
// from that level to three times it gives ln 4 − ln 2 ≈ 0.69. The small constant keeps silence
// from dividing by zero.
std::vector<double> _funkcja_onsetow(std::span<const double> obwiednia) {
    if (obwiednia.empty()) return {};
    const double ref = p(obwiednia, 60) + 1e-9;
    std::vector<double> d(obwiednia.size(), 0.0);
    double poprzedni = std::log1p(obwiednia[0] / ref);
    for (std::size_t i = 1; i < obwiednia.size(); ++i) {
        const double L = std::log1p(obwiednia[i] / ref);
        d[i] = std::max(0.0, L - poprzedni);
        poprzedni = L;
    }
    return numeryka::srednia_ruchoma(d, 3);
}

// Picks onset peaks from strongest to weakest, dropping those too close to one already taken, and
// returns them in time order. With fewer than 10 positive values the result is empty.
Szczyty _szczyty(std::span<const double> d, double fps, double odstep_s) {
    Szczyty wynik;
    std::vector<double> dodatnie;
    for (double v : d)
        if (v > 0) dodatnie.push_back(v);
    if (dodatnie.size() < 10) return wynik;
    // The bar is 12 % of a near-maximum, but not below a fixed floor. Using the 99.5th percentile
    // instead of the maximum keeps one freak spike from hiding the ordinary hits.
    const double prog = std::max(0.12 * p(dodatnie, 99.5), PROG_TRANSJENTU);
    const auto kontekst = numeryka::srednia_ruchoma(d, 4000);
    std::vector<std::size_t> kandydaci;
    // A flat top counts once, at its first step, since the left comparison is strict. A peak must
    // also stand 2.5 times above its surroundings, a mean over 4000 steps or about 4 s.
    for (std::size_t i = 1; i + 1 < d.size(); ++i)
        if (d[i] > d[i - 1] && d[i] >= d[i + 1] && d[i] > prog && d[i] > 2.5 * kontekst[i]) kandydaci.push_back(i);
    // Strongest first, so of two close peaks the stronger survives; the stable sort gives ties to
    // the earlier one.
    std::stable_sort(kandydaci.begin(), kandydaci.end(), [&](std::size_t a, std::size_t b) { return d[a] > d[b]; });
    const std::size_t odstep = static_cast<std::size_t>(odstep_s * fps);
    std::set<std::size_t> przyjete;
    for (std::size_t i : kandydaci) {
        // The first accepted peak not before i − odstep decides. With a distance of 100 and a peak
        // taken at 500, 600 is refused and 601 passes.
        const auto it = przyjete.lower_bound(i >= odstep ? i - odstep : 0);
        if (it != przyjete.end() && *it <= i + odstep) continue;
        przyjete.insert(i);
    }
    // The set is iterated in rising order, and _bpm_z_autokorelacji relies on indices sorted that
    // way.
    for (std::size_t i : przyjete) {
        wynik.i.push_back(i);
        wynik.t.push_back(static_cast<double>(i) / fps);
        wynik.sila.push_back(d[i]);
    }
    return wynik;
}

// Onset strength times bass factor, so a sharp hit without bass, such as a hat, weighs nothing.
std::vector<double> Transjenty::wagi() const {
    std::vector<double> w(t.size());
    for (std::size_t k = 0; k < t.size(); ++k) w[k] = sila[k] * kick[k];
    return w;
}

// Bass envelope, 40–160 Hz with 5 ms smoothing. It uses the step of the broadband envelope,
// because _transjenty looks up bass at the indices of broadband peaks. A caller may start it early
// on another thread and pass the future in.
std::vector<double> _obwiednia_basu(std::span<const float> x, int rate, const WidmoCalosci* widmo, ZapasPasm* zapas) {
    return _obwiednia_pasma(x, rate, 40.0, 160.0, 0.005, krok_obwiedni(rate), widmo, zapas);
}

// Finds transients in the broadband envelope and rates the bass of each one. Fills `obw` on the
// way, and reuses a spectrum already stored there.
Transjenty _transjenty(std::span<const float> x, int rate, Obwiednie& obw, std::future<std::vector<double>> bas_obok,
                       ZapasPasm* zapas) {
    obw.krok = krok_obwiedni(rate);
    obw.fps = fps_obwiedni(rate);
    if (!obw.widmo) obw.widmo = _widmo_calosci(x);
    // A whole track's two envelopes side by side: the bass on another thread
    // unless the caller already computes it. A long file's, one after the other.
    if (!bas_obok.valid() && obw.widmo)
        bas_obok =
            std::async(std::launch::async, [&x, rate, w = obw.widmo] { return _obwiednia_basu(x, rate, w.get()); });
    // Runs here while the bass may be computed elsewhere; the scratch stays with this thread, as
    // the task started above gets none. The upper edge stays below half the sample rate: at 16000
    // Hz it is 7999 Hz.
    obw.szeroka =
        _obwiednia_pasma(x, rate, 20.0, std::min(10000.0, rate / 2.0 - 1.0), 0.003, obw.krok, obw.widmo.get(), zapas);
    obw.bas = bas_obok.valid() ? bas_obok.get() : _obwiednia_basu(x, rate, obw.widmo.get(), zapas);
    const auto d = _funkcja_onsetow(obw.szeroka);
    obw.dlugosc_onsetow = d.size();
    const auto sz = _szczyty(d, obw.fps);
    Transjenty tr;
    // Bass is compared between the 100 ms after a hit and the 50 ms before it.
    const std::size_t po = static_cast<std::size_t>(0.1 * obw.fps), przed = static_cast<std::size_t>(0.05 * obw.fps);
    const auto& bas = obw.bas;
    std::vector<double> po_wart, przed_wart;
    for (std::size_t k = 0; k < sz.i.size(); ++k) {
        const std::size_t i = sz.i[k];
        double po_ = 0.0, przed_ = 0.0;
        // A hit with less than 100 ms of signal left keeps 0 here and ends up without weight.
        if (i + po <= bas.size()) po_ = *std::max_element(bas.begin() + i, bas.begin() + i + po);
        if (i > 2) {
            const std::size_t od = i >= przed ? i - przed : 0;
            // The median describes the bass held before the hit and ignores a short burst inside
            // those 50 ms.
            przed_ = numeryka::mediana(std::span<const double>(bas.data() + od, i - od));
        }
        po_wart.push_back(po_);
        przed_wart.push_back(przed_);
    }
    const double ref = po_wart.empty() ? 1e-9 : p(po_wart, 90) + 1e-9;
    // Weights are relative to the transients' own bass, so an empty bass band
    // (hats and claps alone) would still give "kicks" made of rounding noise:
    // bass 80 dB below the broadband level counts as none.
    const bool bez_basu = ref < 1e-4 * p(obw.szeroka, 90);
    for (std::size_t k = 0; k < sz.i.size(); ++k) {
        tr.i.push_back(sz.i[k]);
        tr.t.push_back(sz.t[k]);
        tr.sila.push_back(sz.sila[k]);
        // Loud bass counts only as far as it rose at the hit. With bass after equal to `ref` and a
        // quarter of it before, the factor is 1 · √0.75 ≈ 0.87; a held note, equal before and
        // after, gives 0.
        tr.kick.push_back(bez_basu ? 0.0
                                   : std::clamp(po_wart[k] / ref, 0.0, 1.5) *
                                         std::sqrt(std::max(0.0, (po_wart[k] - przed_wart[k]) / ref)));
    }
    return tr;
}

// The impulse train is sparse (one value per transient, at most ten a
// second), so its autocorrelation and spectrum are summed over the
// transients exactly instead of through transforms of the whole train: the
// same numbers, and no memory growing with the length of a long mix.
double _bpm_z_autokorelacji(std::span<const std::size_t> idx, std::span<const double> w, std::size_t dlugosc,
                            double fps) {
    const std::size_t N = dlugosc;
    if (N < 2 || idx.empty()) return 0.0;
    // The mean is over all N steps of the train, including the empty ones between transients.
    const double mu = std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(N);
    // A beat at a given tempo lasts 60·fps / BPM steps, so at 1000 steps per second the range
    // 200–60 BPM is lags 300 to 1000. Lags up to four beats are needed by the score below.
    const std::size_t L_min = static_cast<std::size_t>(fps * 60.0 / 200.0);
    const std::size_t L_max = static_cast<std::size_t>(fps * 60.0 / 60.0);
    const std::size_t L_cap = std::min(N - 1, 4 * L_max + 1);
    std::vector<double> S(L_cap + 1, 0.0);
    // Adds the weight product of each pair of hits to the lag between them. The indices rise, so
    // the inner loop can stop at the first pair that is too far apart.
    for (std::size_t a = 0; a < idx.size(); ++a)
        for (std::size_t b = a; b < idx.size() && idx[b] - idx[a] <= L_cap; ++b) S[idx[b] - idx[a]] += w[a] * w[b];
    std::vector<double> suma(idx.size() + 1, 0.0);
    for (std::size_t k = 0; k < idx.size(); ++k) suma[k + 1] = suma[k] + w[k];
    auto suma_ponizej = [&](std::size_t granica) {  // Σ x_n for n < granica
        return suma[static_cast<std::size_t>(std::lower_bound(idx.begin(), idx.end(), granica) - idx.begin())];
    };
    const double caly = suma.back();
    std::vector<double> ac(L_cap + 1);
    for (std::size_t L = 0; L <= L_cap; ++L) {
        // Expanding Σ (x_n − mu)(x_{n+L} − mu) needs the sum of the first N − L values, A, and of
        // the last N − L, B; the prefix sums give both without visiting the empty steps.
        const double A = suma_ponizej(N - L), B = caly - suma_ponizej(L);
        ac[L] = S[L] - mu * (A + B) + static_cast<double>(N - L) * mu * mu;
    }
    const double zero = ac[0] + 1e-12;
    for (double& v : ac) v /= zero;
    // Lags beyond a short signal count as no correlation.
    auto wart = [&](std::size_t L) { return L < ac.size() && L < N ? ac[L] : 0.0; };
    // Rewards a lag whose multiples match too and penalises one whose half also matches. For kicks
    // every 500 steps, lag 500 scores near 1 + 0.75 + 0.5 + 0.5 = 2.75, while lag 1000 loses 0.5
    // for its half and gets about 2.25.
    auto wynik = [&](std::size_t L) {
        return 1.0 * wart(L) + 0.75 * wart(2 * L) + 0.5 * wart(3 * L) + 0.5 * wart(4 * L) - 0.5 * wart(L / 2);
    };
    std::size_t najl = L_min;
    for (std::size_t L = L_min; L <= L_max; ++L)
        if (wynik(L) > wynik(najl)) najl = L;
    double lag = static_cast<double>(najl);
    // A parabola through the best score and its neighbours places the peak between whole lags:
    // scores 1, 2, 1.5 around lag 500 move it by +0.17. At the ends of the range a neighbour would
    // lie outside it, so the whole lag stands.
    if (najl > L_min && najl < L_max) {
        const double a = wynik(najl - 1), b = wynik(najl), c = wynik(najl + 1);
        const double mian = a - 2.0 * b + c;
        if (mian != 0.0) lag += 0.5 * (a - c) / mian;
    }
    return lag > 0 ? 60.0 * fps / lag : 0.0;
}

// Sharpens a rough tempo by finding the strongest frequency of the impulse train within ZOOM_BPM
// of b0, first on a grid of bins, then on a finer one around the winner. Without hits or a
// positive b0, or with no bin in range, b0 comes back unchanged.
double _bpm_dostroj(std::span<const std::size_t> idx, std::span<const double> w, std::size_t dlugosc, double fps,
                    double b0) {
    const std::size_t N = dlugosc;
    if (N == 0 || idx.empty() || !(b0 > 0)) return b0;
    std::size_t Npad = 1;
    while (Npad < 8 * N) Npad *= 2;
    // Npad is at least 8N, so the bins lie at least eight times closer than fps / N. No array of
    // that size is made; it just sets the spacing.
    const double df_bin = fps / static_cast<double>(Npad);
    const auto k_od = static_cast<long>(std::ceil((b0 - ZOOM_BPM) / 60.0 / df_bin));
    const auto k_do = std::min(static_cast<long>(std::floor((b0 + ZOOM_BPM) / 60.0 / df_bin)), static_cast<long>(Npad / 2));
    if (k_od > k_do || k_do < 0) return b0;
    const long k_start = std::max(0L, k_od);
    const std::size_t ile = static_cast<std::size_t>(k_do - k_start + 1);
    const double mu = std::accumulate(w.begin(), w.end(), 0.0) / static_cast<double>(N);
    std::vector<zesp> X(ile, 0.0);
    const double dwa_pi = 2.0 * M_PI;
    for (std::size_t j = 0; j < idx.size(); ++j) {
        const double n = static_cast<double>(idx[j]);
        zesp faz = std::polar(w[j], -dwa_pi * static_cast<double>(k_start) * n / static_cast<double>(Npad));
        // Going to the next bin turns a hit's term by a fixed angle, so one multiplication
        // replaces a sine and cosine per bin.
        const zesp krok = std::polar(1.0, -dwa_pi * n / static_cast<double>(Npad));
        for (std::size_t k = 0; k < ile; ++k) {
            X[k] += faz;
            faz *= krok;
        }
    }
    // The removed mean: its transform is a geometric sum over the N values.
    for (std::size_t k = 0; k < ile; ++k) {
        const double th = dwa_pi * static_cast<double>(k_start + static_cast<long>(k)) / static_cast<double>(Npad);
        // At frequency 0 the geometric formula would be 0 / 0; the sum is then simply N.
        const zesp G = th == 0.0 ? zesp(static_cast<double>(N))
                                 : (1.0 - std::polar(1.0, -th * static_cast<double>(N))) / (1.0 - std::polar(1.0, -th));
        X[k] -= mu * G;
    }
    std::size_t najl = 0;
    for (std::size_t k = 1; k < ile; ++k)
        if (std::abs(X[k]) > std::abs(X[najl])) najl = k;
    const double f = static_cast<double>(k_start + static_cast<long>(najl)) * df_bin;
    const double df = ile == 1 ? fps / static_cast<double>(N) : df_bin;
    double najl_f = f, najl_m = -1;
    // Tries 81 frequencies from f − df to f + df in steps of df / 40; m = 40 is the bin itself.
    for (int m = 0; m <= 80; ++m) {
        const double fm = f - df + static_cast<double>(m) * df / 40.0;
        zesp s = 0.0;
        for (std::size_t j = 0; j < idx.size(); ++j)
            s += std::polar(w[j], -dwa_pi * fm * static_cast<double>(idx[j]) / fps);
        if (std::abs(s) > najl_m) najl_m = std::abs(s), najl_f = fm;
    }
    return _snap(60.0 * najl_f, SNAP_BPM);
}

// Rounds to a whole tempo if within `tol`, else to a half, else leaves it alone. With tol = 0.03,
// 127.98 becomes 128, 127.52 becomes 127.5 and 127.3 stays.
double _snap(double bpm, double tol) {
    const double cale = std::nearbyint(bpm);
    if (std::abs(bpm - cale) <= tol + 1e-9) return cale;
    const double dwa = std::nearbyint(2.0 * bpm);
    if (std::abs(2.0 * bpm - dwa) <= 2.0 * tol + 1e-9) return dwa / 2.0;
    return bpm;
}

// Beat phase in seconds within one period P, with its coherence from 0 (hits scattered) to about 1
// (hits at one place in the beat). Times become angles and are averaged as weighted vectors: with
// P = 0.5, hits at 0.01 and 0.49 average to the line at 0, where a plain mean would give 0.25.
Faza _faza(std::span<const double> t, std::span<const double> w, double P) {
    auto srodek = [&](const std::vector<std::size_t>& ktore, double& koh) {
        zesp z = 0.0;
        double suma = 0.0;
        for (std::size_t k : ktore) {
            z += std::polar(w[k], 2.0 * M_PI * t[k] / P);
            suma += w[k];
        }
        koh = std::abs(z) / (suma + 1e-12);
        // The angle can be negative, and the floor modulo brings it into the period.
        return numeryka::mod_floor(std::arg(z) / (2.0 * M_PI) * P, P);
    };
    std::vector<std::size_t> wszystkie(t.size());
    std::iota(wszystkie.begin(), wszystkie.end(), 0);
    Faza f;
    f.faza = srodek(wszystkie, f.koherencja);
    std::vector<std::size_t> bliskie;
    for (std::size_t k = 0; k < t.size(); ++k) {
        // Signed distance to the nearest line. Hits more than 15 % of a beat away are left out of
        // the second average, so offbeats do not pull the phase.
        const double r = t[k] - f.faza - std::nearbyint((t[k] - f.faza) / P) * P;
        if (std::abs(r) <= 0.15 * P) bliskie.push_back(k);
    }
    if (bliskie.size() >= 10) {
        double koh_bliskich = 0;
        f.faza = srodek(bliskie, koh_bliskich);  // coherence keeps its value over all transients
    }
    return f;
}

namespace {

// Samples after a hit that its pitch drop reads.
std::size_t _zasieg_spadku(int rate) { return static_cast<std::size_t>(0.075 * static_cast<double>(rate)); }

}  // namespace

// Ratio of the zero-crossing rate 2–22 ms after `s` to that 35–75 ms after it. A kick's falling
// pitch gives more than 1: 100 Hz dropping to 50 Hz gives about 2. When either stretch has fewer
// than 10 samples the answer is a neutral 1.
double _spadek_tonu(std::span<const float> bas, std::size_t s, int rate) {
    auto zcr = [&](std::size_t od, std::size_t doo) -> std::optional<double> {
        doo = std::min(doo, bas.size());
        if (od >= doo || doo - od < 10) return std::nullopt;
        std::size_t zmiany = 0;
        for (std::size_t i = od + 1; i < doo; ++i) zmiany += (bas[i] < 0) != (bas[i - 1] < 0);
        return static_cast<double>(zmiany) / static_cast<double>(doo - od - 1);
    };
    const auto r = static_cast<double>(rate);
    const auto a = zcr(s + static_cast<std::size_t>(0.002 * r), s + static_cast<std::size_t>(0.022 * r));
    const auto b = zcr(s + static_cast<std::size_t>(0.035 * r), s + _zasieg_spadku(rate));
    if (!a || !b) return 1.0;
    // The small constants avoid division by zero and make two stretches without crossings count as
    // no drop.
    return (*a + 1e-6) / (*b + 1e-6);
}

// Decides whether the phase sits on the beat or half a beat off, by comparing the pitch drop of
// hits near the lines with that of hits midway between them. Too few hits on either side leave the
// phase as it came, without a flag.
PolBitu _rozstrzygnij_pol_bitu(std::span<const float> x, int rate, std::span<const double> t,
                               std::span<const double> w, double P, double faza, const WidmoCalosci* widmo,
                               ZapasPasm* zapas) {
    PolBitu wynik{faza, std::nullopt};
    if (t.empty()) return wynik;
    const double z_basem = 0.02 * p(w, 90);
    std::vector<std::size_t> na_fazie, pol_obok;
    for (std::size_t k = 0; k < t.size(); ++k) {
        if (!(w[k] > z_basem)) continue;
        // Place within the beat, 0 to 1. With P = 0.5 and phase 0.1, a hit at 0.84 s gives 0.48,
        // so it belongs to the half-beat group.
        const double u = numeryka::mod_floor((t[k] - faza) / P, 1.0);
        const double odl = std::min(u, 1.0 - u);
        if (odl < 0.1) na_fazie.push_back(k);
        if (std::abs(odl - 0.5) < 0.1) pol_obok.push_back(k);
    }
    if (na_fazie.size() < 16 || pol_obok.size() < 16) return wynik;
    auto najciezsze = [&](std::vector<std::size_t>& g) {
        std::stable_sort(g.begin(), g.end(), [&](std::size_t a, std::size_t b) { return w[a] > w[b]; });
        // The 120 heaviest hits are enough for a median and limit the work on long files.
        if (g.size() > 120) g.resize(120);
    };
    najciezsze(na_fazie);
    najciezsze(pol_obok);
    // Pitch drops of just these hits, from the 30–250 Hz band filtered chunk by chunk.
    std::vector<std::size_t> ktore(na_fazie);
    ktore.insert(ktore.end(), pol_obok.begin(), pol_obok.end());
    std::vector<std::size_t> probka(t.size());
    std::vector<double> spadek(t.size(), 1.0);
    for (std::size_t k : ktore) probka[k] = static_cast<std::size_t>(std::llround(t[k] * rate));
    _pasmo_blokami(x, rate, 30.0, 250.0, false, 1, static_cast<std::size_t>(0.08 * rate),
                   [&](std::size_t k0, std::size_t k1, std::size_t y0, std::span<const double> y) {
                       // Only the samples a hit's pitch drop reads, as the float signal it is measured on.
                       std::vector<float> kawalek;
                       for (std::size_t k : ktore) {
                           // A hit is measured in the chunk that holds its sample. In a long file
                           // the overlap past k1 covers the 75 ms it reads, 3307 samples at 44100
                           // Hz, even at the chunk's end.
                           if (probka[k] < k0 || probka[k] >= k1) continue;
                           const std::size_t od = std::min(probka[k] - y0, y.size());
                           const std::size_t doo = std::min(y.size(), od + _zasieg_spadku(rate));
                           kawalek.assign(y.begin() + static_cast<std::ptrdiff_t>(od),
                                          y.begin() + static_cast<std::ptrdiff_t>(doo));
                           spadek[k] = _spadek_tonu(kawalek, 0, rate);
                       }
                   },
                   widmo, zapas);
    auto wynik_grupy = [&](const std::vector<std::size_t>& g) {
        std::vector<double> v;
        for (std::size_t k : g) v.push_back(spadek[k]);
        return numeryka::mediana(v);
    };
    const double na = wynik_grupy(na_fazie), obok = wynik_grupy(pol_obok);
    // The half-beat group must win clearly to move the phase: medians 1.1 on the line and 1.5
    // beside it do, as 1.5 exceeds 1.265 and 1.2. If neither group shows a drop the phase stays
    // but is flagged; in other cases it stays unflagged.
    if (obok > 1.15 * na && obok > 1.2)
        wynik.faza = numeryka::mod_floor(faza + P / 2.0, P);
    else if (na < 1.1 && obok < 1.1)
        wynik.flaga = FLAGA_POL_BITU;
    return wynik;
}

// Runs the whole chain from samples to tempo, phase and strong hits. Gives nothing for less than
// 10 s of signal, too few transients, no bass hits or no usable tempo. A ready spectrum or bass
// envelope can be handed in to save work.
std::optional<Front> _front(std::span<const float> x, int rate, std::optional<double> podpowiedz,
                            std::shared_ptr<const WidmoCalosci> widmo, std::future<std::vector<double>> bas_obok,
                            ZapasPasm* zapas) {
    if (rate <= 0 || x.size() < static_cast<std::size_t>(10) * static_cast<std::size_t>(rate)) return std::nullopt;
    Front f;
    ZapasPasm wlasny;
    if (!zapas) zapas = &wlasny;
    f.obw.widmo = std::move(widmo);
    // Must come before _transjenty, which would otherwise make the spectrum without the scratch.
    // If it is still null afterwards, the track is a long one.
    if (!f.obw.widmo) f.obw.widmo = _widmo_calosci(x, zapas);
    // Scratch kept from band to band only for a whole track: a long file's
    // envelopes are large, and the steps between its bands need the memory.
    if (!f.obw.widmo) zapas = nullptr;
    f.tr = _transjenty(x, rate, f.obw, std::move(bas_obok), zapas);
    const auto& tr = f.tr;
    // Kick weights are O(1) when there is a kick; rounding noise of an empty
    // bass band is not one.
    if (tr.t.size() < MIN_TRANSJENTOW || std::none_of(tr.kick.begin(), tr.kick.end(), [](double k) { return k > 1e-6; }))
        return std::nullopt;
    const auto w = tr.wagi();
    const double fps = f.obw.fps;
    // A positive hint replaces the autocorrelation but is still refined below, so the final tempo
    // may differ from it.
    const double b0 = podpowiedz && *podpowiedz > 0 ? *podpowiedz
                                                    : _bpm_z_autokorelacji(tr.i, w, f.obw.dlugosc_onsetow, fps);
    // Written as a negation so that a NaN fails too.
    if (!(b0 > 0) || !std::isfinite(b0)) return std::nullopt;
    f.tempo = _bpm_dostroj(tr.i, w, f.obw.dlugosc_onsetow, fps, b0);
    f.P = 60.0 / f.tempo;
    auto faza = _faza(tr.t, w, f.P);
    // Scattered hits suggest the tempo is slightly off, so a snap with the other tolerance is
    // tried. Phase belongs to a period and has to be computed again with the new one.
    if (faza.koherencja < 0.5) {
        const double s = _snap(f.tempo, SNAP_BPM_NIEPEWNE);
        if (s != f.tempo) {
            f.tempo = s;
            f.P = 60.0 / s;
            faza = _faza(tr.t, w, f.P);
        }
    }
    f.koherencja = faza.koherencja;
    const auto pol = _rozstrzygnij_pol_bitu(x, rate, tr.t, w, f.P, faza.faza, f.obw.widmo.get(), zapas);
    f.faza = pol.faza;
    f.flaga = pol.flaga;

    // Comes last because closeness to a line depends on the final phase, which the half-beat test
    // may have moved.
    f.mocne = _mocne(tr.t, w, f.faza, f.P);
    return f;
}

// Indices of strong hits. `okno` is a fraction of a beat: hits nearer than that to a line are
// preferred, and of those the ones with at least 35 % of the group's 90th-percentile weight are
// kept.
std::vector<std::size_t> _mocne(std::span<const double> t, std::span<const double> w, double faza, double P,
                                double okno) {
    std::vector<std::size_t> mocne, bliskie;
    for (std::size_t k = 0; k < t.size(); ++k) {
        const double u = numeryka::mod_floor((t[k] - faza) / P, 1.0);
        if (std::min(u, 1.0 - u) < okno) bliskie.push_back(k);
    }
    if (bliskie.size() >= 16) {
        std::vector<double> wb;
        for (std::size_t k : bliskie) wb.push_back(w[k]);
        const double prog = 0.35 * p(wb, 90);
        for (std::size_t k : bliskie)
            if (w[k] >= prog) mocne.push_back(k);
    } else {
        // With fewer than 16 hits near the lines the grid is no guide, so hits are chosen by
        // weight from the whole track.
        const double prog = 0.35 * p(w, 90);
        for (std::size_t k = 0; k < w.size(); ++k)
            if (w[k] >= prog) mocne.push_back(k);
    }
    return mocne;
}

// Kick times in seconds with strength relative to the track's own 90th percentile, for hits
// reaching `prog`. Needs no tempo and judges by the bass factor alone, leaving onset strength out.
std::vector<std::pair<double, double>> stopy(std::span<const float> x, int rate, double prog) {
    std::vector<std::pair<double, double>> wynik;
    if (rate <= 0 || x.empty()) return wynik;
    Obwiednie obw;
    const auto tr = _transjenty(x, rate, obw);
    if (tr.t.empty()) return wynik;
    const double ref = p(tr.kick, 90) + 1e-9;
    for (std::size_t k = 0; k < tr.t.size(); ++k) {
        const double wzgl = tr.kick[k] / ref;
        // The threshold is applied before capping and rounding; times keep 0.1 ms and strengths
        // stop at 1.5.
        if (wzgl >= prog) wynik.emplace_back(numeryka::zaokraglij(tr.t[k], 4), numeryka::zaokraglij(std::min(wzgl, 1.5), 2));
    }
    return wynik;
}

}  // namespace korvana::siatka
