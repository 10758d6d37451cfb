/*
 * Measures how a beat grid sits against the audio. Most of it works on envelopes sampled at `fps`
 * frames per second and on line times in seconds: envelope pieces around many lines are averaged
 * into one profile, in which single sounds fade and whatever repeats at a fixed distance from the
 * grid stands out. From such profiles come a constant offset, a slow drift along the track and a
 * test for a shifted section. Two further functions choose which beat of four starts the bar and
 * which grid line serves as the anchor. Nothing is kept between calls.
 */
#include "korvana/analiza/korekta.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numeric>

#include "korvana/analiza/numeryka.h"

namespace korvana::siatka {

namespace {

// Median distance between neighbouring lines, or half a second when there are fewer than three
// lines. The median ignores a few missing or doubled lines.
double mediana_odstepow(std::span<const double> linie) {
    if (linie.size() <= 2) return 0.5;
    std::vector<double> d;
    for (std::size_t i = 1; i < linie.size(); ++i) d.push_back(linie[i] - linie[i - 1]);
    return numeryka::mediana(d);
}

long ramka(double t, double fps) { return static_cast<long>(std::nearbyint(t * fps)); }

// An empty range gives minus infinity, so the result loses every later comparison for a maximum.
double maks(std::span<const double> v, long od, long doo) {  // over [od, doo) clipped
    od = std::max(0L, od);
    doo = std::min(static_cast<long>(v.size()), doo);
    double m = -INFINITY;
    for (long i = od; i < doo; ++i) m = std::max(m, v[static_cast<std::size_t>(i)]);
    return m;
}
// The counterpart for minima: an empty range gives plus infinity.
double mini(std::span<const double> v, long od, long doo) {
    od = std::max(0L, od);
    doo = std::min(static_cast<long>(v.size()), doo);
    double m = INFINITY;
    for (long i = od; i < doo; ++i) m = std::min(m, v[static_cast<std::size_t>(i)]);
    return m;
}
double srednia(std::span<const double> v, long od, long doo) {
    od = std::max(0L, od);
    doo = std::min(static_cast<long>(v.size()), doo);
    if (doo <= od) return 0.0;
    double s = 0;
    for (long i = od; i < doo; ++i) s += v[static_cast<std::size_t>(i)];
    return s / static_cast<double>(doo - od);
}

// Loudness of a line: the broadband maximum over the 50 ms after it.
double glosnosc(std::span<const double> szeroka, long f, double fps) {
    return maks(szeroka, f, f + static_cast<long>(0.05 * fps));
}

// Mean profile of an envelope over the given frames, from f − przed to f + po inclusive.
std::vector<double> profil(std::span<const double> obw, std::span<const long> ramki, long przed, long po) {
    // There is no bounds check on the envelope: callers must pass only frames whose whole window,
    // from f − przed to f + po, lies inside it. An empty frame list gives zeros.
    std::vector<double> p(static_cast<std::size_t>(przed + po + 1), 0.0);
    for (long f : ramki)
        for (long k = -przed; k <= po; ++k) p[static_cast<std::size_t>(k + przed)] += obw[static_cast<std::size_t>(f + k)];
    for (double& v : p) v /= static_cast<double>(std::max<std::size_t>(1, ramki.size()));
    return p;
}

// The n loudest lines' frames (stable: equal loudness keeps time order).
std::vector<long> najglosniejsze(std::vector<long> ramki, std::span<const double> szeroka, double fps, std::size_t n) {
    // Loudness is computed once per frame and indices are sorted in its place. The result is
    // ordered by loudness, not by time, which does not matter to the averaging in `profil`.
    std::vector<double> g(ramki.size());
    for (std::size_t i = 0; i < ramki.size(); ++i) g[i] = glosnosc(szeroka, ramki[i], fps);
    std::vector<std::size_t> kolej(ramki.size());
    std::iota(kolej.begin(), kolej.end(), 0);
    std::stable_sort(kolej.begin(), kolej.end(), [&](std::size_t a, std::size_t b) { return g[a] > g[b]; });
    if (kolej.size() > n) kolej.resize(n);
    std::vector<long> wy;
    for (std::size_t i : kolej) wy.push_back(ramki[i]);
    return wy;
}

std::vector<double> wygladz(std::span<const double> v, double s, double fps) {
    return numeryka::srednia_ruchoma(v, static_cast<std::size_t>(s * fps));
}

// Entry i is the step from i − 1 into i, and entry 0 is zero, so the result has the same indices
// as the input.
std::vector<double> roznica(std::span<const double> v) {
    std::vector<double> d(v.size(), 0.0);
    for (std::size_t i = 1; i < v.size(); ++i) d[i] = v[i] - v[i - 1];
    return d;
}

}  // namespace

// Turns samples into an envelope of abrupt changes: the absolute second difference, averaged over
// about 1 ms, then the maximum of each step of `krok` samples. Samples after the last full step
// get no entry, and fewer than three samples give zeros.
std::vector<double> _obwiednia_kliku(std::span<const float> x, int rate, int krok) {
    const std::size_t N = x.size(), st = static_cast<std::size_t>(std::max(1, krok));
    const std::size_t kroki = N / st;
    std::vector<double> obw(kroki, 0.0);
    if (N < 3) return obw;
    // The second difference is zero on a constant or a straight ramp and large at a corner:
    // samples 0, 0, 1 give 1. The first and last sample lack a neighbour and count as zero.
    auto dd = [&](std::size_t i) -> double {
        if (i == 0 || i + 1 >= N) return 0.0;
        return std::abs(static_cast<double>(x[i + 1]) - 2.0 * x[i] + x[i - 1]);
    };
    // Running sum over the window i − w/2 … i + (w − 1)/2 (only samples that exist).
    const std::size_t w = std::max<std::size_t>(1, static_cast<std::size_t>(rate * 0.001));
    // At 44100 Hz the window has 44 samples, 22 before the current one and 21 after it.
    const std::size_t lewo = w / 2, prawo = (w - 1) / 2;
    double suma = 0;
    for (std::size_t i = 0; i <= prawo && i < N; ++i) suma += dd(i);
    for (std::size_t i = 0; i < kroki * st; ++i) {
        // At both ends the divisor counts only the samples that exist, so the mean does not sink
        // there.
        const std::size_t od = i >= lewo ? i - lewo : 0, doo = std::min(N, i + prawo + 1);
        const double v = suma / static_cast<double>(doo - od);
        double& o = obw[i / st];
        o = i % st == 0 ? v : std::max(o, v);
        // Moves the window on for the next i, which is why it comes after the mean is taken: one
        // sample enters on the right and one leaves on the left, at constant cost whatever the
        // window length.
        if (i + prawo + 1 < N) suma += dd(i + prawo + 1);
        if (i >= lewo) suma -= dd(i - lewo);
    }
    return obw;
}

// Looks for a rise in the loudness of the middle band away from the line and returns its offset in
// seconds, positive when the sound comes after the line. Zero means that no correction is
// justified. `zero` is the line's index in both profiles.
double _korekta_glosnosci(std::span<const double> srodek, std::span<const double> bas, std::size_t zero, double fps) {
    const long n = static_cast<long>(srodek.size());
    if (n == 0) return 0.0;
    const double mx = *std::max_element(srodek.begin(), srodek.end());
    std::vector<double> L(srodek.size());
    // Adding a thousandth of the maximum keeps the logarithm finite and limits the scale to about
    // three decades, so changes deep in the silence do not look like rises.
    for (std::size_t i = 0; i < L.size(); ++i) L[i] = std::log10(srodek[i] + 0.001 * (mx + 1e-12));
    L = wygladz(L, 0.004, fps);
    // The rise is the log difference across ten frames centred on i; where that span does not fit,
    // it counts as none.
    auto wzrost = [&](long i) { return i - 5 >= 0 && i + 5 < n ? L[i + 5] - L[i - 5] : 0.0; };
    const long z = static_cast<long>(zero);
    long najl = -1;
    double najl_w = -INFINITY, przy_linii = -INFINITY;
    for (long i = std::max(0L, z - 30); i <= std::min(n - 1, z + 30); ++i) {
        const double r = wzrost(i);
        if (r > najl_w) najl_w = r, najl = i;
        if (std::abs(i - z) <= 4) przy_linii = std::max(przy_linii, r);
    }
    if (najl < 0) return 0.0;
    const long offset = najl - z;
    // Three reasons to leave the grid alone: the rise is within 8 frames of the line, it is weaker
    // than 0.12 decade (a factor of about 1.3), or it is under twice the rise at the line. A rise
    // of 0.30 passes against 0.10 at the line but not against 0.20.
    if (std::abs(offset) <= 8 || najl_w < 0.12 || najl_w < 2.0 * std::max(przy_linii, 0.0)) return 0.0;
    const double szczyt = *std::max_element(L.begin(), L.end());
    // Ten frames after the rise the level must be within 0.3 decade, about half, of the profile's
    // peak; otherwise it is only a smaller sound before or after the main one.
    if (najl + 10 < n && L[static_cast<std::size_t>(najl + 10)] < szczyt - 0.3) return 0.0;
    // The bass must also go up, by at least 15 percent over its mean before the rise.
    if (maks(bas, najl, najl + 60) < 1.15 * srednia(bas, std::max(0L, najl - 20), najl + 1)) return 0.0;
    return static_cast<double>(offset) / fps;
}

KorektaKliku _korekta_kliku(std::span<const double> klik, std::span<const double> szeroka, double fps,
                            std::span<const double> linie, std::span<const double> bas, std::span<const double> srodek) {
    const double P = mediana_odstepow(linie);
    // The search reaches a quarter of a beat to each side, but at most 90 ms: for a 0.5 s beat the
    // limit of 90 ms applies.
    const long h = static_cast<long>(std::min(0.25 * P, 0.09) * fps);
    const long dl = static_cast<long>(std::min({klik.size(), szeroka.size(), bas.size(), srodek.size()}));
    std::vector<long> ramki;
    for (double t : linie) {
        const long f = ramka(t, fps);
        // The margins of 25 and 65 frames match the profile window below, which keeps `profil`
        // inside all four envelopes. If one is changed, the other must follow.
        if (f - h - 25 >= 0 && f + h + 65 < dl) ramki.push_back(f);
    }
    if (ramki.size() < 32) return {};
    ramki = najglosniejsze(std::move(ramki), szeroka, fps, 64);
    // Index `zero` of each profile is the line itself, so index minus `zero` is an offset in
    // frames.
    const long przed = h + 25, po = h + 65, zero = przed;
    const auto c = wygladz(profil(klik, ramki, przed, po), 0.002, fps);
    const auto s = profil(szeroka, ramki, przed, po);
    const auto b = profil(bas, ramki, przed, po);
    const auto m = profil(srodek, ramki, przed, po);
    const long n = static_cast<long>(c.size());
    const auto d = roznica(c);
    const double med = numeryka::mediana(c);

    struct Wzrost {
        long offset;
        double sila, wynik;
    };
    std::vector<Wzrost> wzrosty;
    for (long i = std::max(1L, zero - h); i <= std::min(n - 2, zero + h); ++i) {
        // A peak of the slope, strict on the left and not on the right, so that two equal
        // neighbouring values count once.
        if (!(d[i] > 0 && d[i] > d[i - 1] && d[i] >= d[i + 1])) continue;
        // A wiggle at the foot of a steeper rise would borrow that rise's
        // strength (the maximum 9 frames on) and start it early: only the
        // steepest point within those 9 frames counts as the rise.
        bool najstromszy = true;
        for (long j = i + 1; j < std::min(n, i + 9) && najstromszy; ++j) najstromszy = d[j] <= d[i];
        if (!najstromszy) continue;
        // Strength is the height climbed from the lowest point of the 15 frames before to the
        // highest of the 9 from here on, relative to the profile's median.
        const double sila = (maks(c, i, i + 9) - mini(c, i - 15, i + 1)) / (med + 1e-12);
        // The offset should mark where the attack begins, not its steepest point, so the walk goes
        // back while the slope stays above 30 percent of the peak slope.
        long j = i;
        while (j - 1 >= std::max(1L, zero - h - 20) && d[j - 1] > 0.3 * d[i]) --j;
        // A rise followed by bass is preferred over one without, with the factor capped at 3 so
        // that bass starting from near silence cannot decide alone.
        const double bas_czynnik = std::min(3.0, maks(b, j, j + 60) / (srednia(b, std::max(0L, j - 20), j + 1) + 1e-12));
        wzrosty.push_back({j - zero, sila, sila * bas_czynnik});
    }
    if (wzrosty.empty()) return {};
    // On equal scores the earliest rise is taken.
    const auto najl = *std::max_element(wzrosty.begin(), wzrosty.end(),
                                        [](const Wzrost& a, const Wzrost& x) { return a.wynik < x.wynik; });
    const double glosnosc_s = _korekta_glosnosci(m, b, static_cast<std::size_t>(zero), fps);
    double przy_linii = 0.0;
    // A rise at the line counts only when the profile was back near its background just before it.
    // Otherwise it sits on a sound that started earlier, and `przy_linii` stays zero.
    if (mini(c, zero - 15, zero + 1) <= 1.3 * mini(c, zero - 25, zero - 4)) {
        for (const auto& w : wzrosty)
            if (std::abs(w.offset) <= 4) przy_linii = std::max(przy_linii, w.wynik);
    }
    // The click correction is dropped when the best rise is at the line already or the line's own
    // rise has at least 40 percent of its score: 5 against 10 keeps the grid. The offset from the
    // loudness test is returned in its place, and it may be zero.
    if (std::abs(najl.offset) <= 8 || przy_linii >= 0.4 * najl.wynik) return {glosnosc_s, true};
    if (najl.sila < MIN_SILA_KLIKU) return {glosnosc_s, true};
    if (najl.offset < -6) {
        // A lone clap before the kick, separated from it by silence, is not its click.
        const double dolina = mini(s, zero + najl.offset + 3, zero - 2);
        if (dolina < 0.08 * maks(s, zero - h, zero + h + 1)) return {glosnosc_s, true};
        // The click of a composite kick starts the sound that carries on into
        // the body; an edge after which the sound drops below what was there
        // before (a bass note cut off just before the kick) ends something.
        if (dolina < 0.5 * srednia(s, zero + najl.offset - 15, zero + najl.offset)) return {glosnosc_s, true};
    }
    // A line score between 25 and 40 percent of the best, or a strength below 3, still returns the
    // click offset but with the second field false.
    return {static_cast<double>(najl.offset) / fps, najl.sila >= 3.0 && przy_linii < 0.25 * najl.wynik};
}

// Measures the attack's offset from the lines in each eighth of the track and fits a line through
// the offsets. The result is the drift in seconds per beat, positive when the sound falls ever
// later; nothing is returned when the evidence is thin or the drift too small.
std::optional<double> _dryf_osemek(std::span<const double> klik, std::span<const double> szeroka, double fps,
                                   std::span<const double> linie, double duration) {
    const long h = static_cast<long>(0.06 * fps), z = static_cast<long>(0.04 * fps);
    const double P = mediana_odstepow(linie);
    const long dl = static_cast<long>(std::min(klik.size(), szeroka.size()));
    std::vector<double> xs, ys;
    for (int q = 0; q < 8; ++q) {
        const double od = duration * q / 8.0, doo = duration * (q + 1) / 8.0;
        std::vector<long> ramki;
        for (double t : linie) {
            const long f = ramka(t, fps);
            // Lines within 0.1 s of an eighth's borders are left out, as are those whose profile
            // window would leave the envelopes.
            if (t > od + 0.1 && t < doo - 0.1 && f - h >= 0 && f + h < dl) ramki.push_back(f);
        }
        // An eighth with fewer than 12 usable lines, such as a break, gives no point; six of the
        // eight are needed below.
        if (ramki.size() < 12) continue;
        ramki = najglosniejsze(std::move(ramki), szeroka, fps, 24);
        const auto c = wygladz(profil(klik, ramki, h, h), 0.002, fps);
        const auto d = roznica(c);
        long najl = std::max(1L, h - z);
        // The steepest rise within 40 ms of the line is taken as the attack, the earliest one on a
        // tie.
        for (long i = najl; i <= std::min(h + z, static_cast<long>(d.size()) - 1); ++i)
            if (d[i] > d[najl]) najl = i;
        // Positions are in beats and offsets in seconds, which gives the slope its unit. In a 240
        // s track with 0.5 s beats the first two eighths lie at beats 30 and 90.
        xs.push_back((od + doo) / 2.0 / P);
        ys.push_back(static_cast<double>(najl - h) / fps);
    }
    if (xs.size() < 6) return std::nullopt;
    // Theil–Sen line: robust to an eighth whose attack is something else.
    std::vector<double> nachylenia;
    for (std::size_t i = 0; i < xs.size(); ++i)
        for (std::size_t j = i + 1; j < xs.size(); ++j)
            if (xs[j] != xs[i]) nachylenia.push_back((ys[j] - ys[i]) / (xs[j] - xs[i]));
    const double b = numeryka::mediana(nachylenia);
    std::vector<double> wyrazy;
    for (std::size_t i = 0; i < xs.size(); ++i) wyrazy.push_back(ys[i] - b * xs[i]);
    const double a = numeryka::mediana(wyrazy);
    std::vector<double> lx, ly;
    // Only points within 3 ms of the robust line go into the final slope.
    for (std::size_t i = 0; i < xs.size(); ++i)
        if (std::abs(ys[i] - (a + b * xs[i])) <= 0.003) lx.push_back(xs[i]), ly.push_back(ys[i]);
    const auto [mn, mx] = std::minmax_element(xs.begin(), xs.end());
    // The drift across the measured span must reach 6 ms. Over 420 beats a slope of 0.00001 s
    // makes 4.2 ms and is ignored, while 0.00002 s makes 8.4 ms and is reported.
    if (lx.size() < 6 || std::abs(b) * (*mx - *mn) < 0.006) return std::nullopt;
    return numeryka::nachylenie(lx, ly);
}

// Compares the average beat shape inside a section with the shape outside it, at different lags.
// It returns true when the best match lies more than 8 ms from lag 0, and also when either side
// has fewer than 16 lines to compare.
bool _sekcja_przesunieta(std::span<const double> obw, double fps, std::span<const double> linie, double start,
                         double koniec) {
    const long h = static_cast<long>(0.06 * fps), n = static_cast<long>(obw.size());
    std::vector<long> w_sekcji, poza;
    for (double t : linie) {
        const long f = ramka(t, fps);
        if (f - 2 * h < 0 || f + 2 * h >= n) continue;
        if (t >= start && t < koniec) w_sekcji.push_back(f);
        // Lines less than 4 s outside the section go into neither group, so an imprecise border
        // does not mix the two shapes.
        if (t < start - 4.0 || t >= koniec + 4.0) poza.push_back(f);
    }
    if (w_sekcji.size() < 16 || poza.size() < 16) return true;
    // The section's profile is twice as wide as the reference, which lets the reference slide by h
    // frames either way without leaving it.
    const auto sek = profil(obw, w_sekcji, 2 * h, 2 * h);
    auto standaryzuj = [](std::vector<double> v) {
        const double m = std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size());
        double var = 0;
        for (double x : v) var += (x - m) * (x - m);
        const double sd = std::sqrt(var / static_cast<double>(v.size()));
        // A flat profile becomes zeros and correlates with nothing, instead of dividing by zero.
        for (double& x : v) x = sd > 0 ? (x - m) / sd : 0.0;
        return v;
    };
    const auto ref = standaryzuj(profil(obw, poza, h, h));
    double najl = -INFINITY;
    long najl_lag = 0;
    for (long lag = -h; lag <= h; ++lag) {
        // Each slice has 2h + 1 values, like the reference. With h = 60 the section has 241
        // values; lag −60 takes the first 121 and lag 60 the last 121.
        const auto okno = standaryzuj(std::vector<double>(sek.begin() + (h + lag), sek.begin() + (3 * h + lag + 1)));
        double k = 0;
        for (std::size_t i = 0; i < ref.size(); ++i) k += okno[i] * ref[i];
        k /= static_cast<double>(ref.size());
        if (k > najl) najl = k, najl_lag = lag;
    }
    // A pasted edit moves the whole beat shape; another kick on the same grid keeps it at lag 0.
    return najl > 0.5 && std::abs(static_cast<double>(najl_lag)) / fps > 0.008;
}

// Finds which beat of four, counted from the anchor, starts the bar. Levels per beat are searched
// for lasting jumps, the jumps vote for their position modulo 4, and the winner is returned with
// its relative lead over the runner-up.
Jedynka _jedynka(std::span<const double> bas, std::span<const double> szeroka, std::span<const double> wysokie,
                 double fps, double kotwica, double P, double duration) {
    const long ile = static_cast<long>((duration - kotwica) / P);
    if (ile < MIN_KICKOW_DO_TAKTU) return {};
    std::vector<double> vb, vr, vw;
    auto poziom = [&](std::span<const double> obw, long od, long doo, bool rms) {
        // The window is forced to hold at least one frame, also when it lies past the end of the
        // envelope, so the mean below does not divide by zero.
        od = std::clamp(od, 0L, static_cast<long>(obw.size()) - 1);
        doo = std::clamp(std::max(doo, od + 1), od + 1, static_cast<long>(obw.size()));
        double v = 0;
        for (long i = od; i < doo; ++i) v = rms ? v + obw[i] * obw[i] : std::max(v, obw[i]);
        if (rms) v = std::sqrt(v / static_cast<double>(doo - od));
        return std::log10(v + 1e-6);
    };
    // A beat's window starts a tenth of a beat before its line: the attack of
    // a kick (and the ringing of the band filters around it) falls into its
    // own beat, not into the end of the beat before, which made a section
    // that starts on a downbeat look as if it started a beat earlier.
    for (long i = 0; i < ile; ++i) {
        // With the anchor at 1.0 s and 0.5 s beats, beat 0 covers 0.95 to 1.45 s.
        const long od = static_cast<long>(std::max(0.0, (kotwica + (i - 0.1) * P) * fps)),
                   doo = static_cast<long>(std::max(0.0, (kotwica + (i + 0.9) * P) * fps));
        vb.push_back(poziom(bas, od, doo, false));
        vr.push_back(poziom(szeroka, od, doo, true));
        vw.push_back(poziom(wysokie, od, doo, false));
    }
    // Levels more than 30 dB under the band's working level are all silence:
    // on a log scale, ringing and clicks deep under the music moved by whole
    // decades and outvoted the real sections.
    for (auto* v : {&vb, &vr, &vw}) {
        const double podloga = numeryka::percentyl(*v, 90.0) - 1.5;
        for (auto& x : *v) x = std::max(x, podloga);
    }
    struct Dowod {
        long n;
        double waga;
    };
    std::vector<Dowod> dowody;
    auto wzrosty = [&](const std::vector<double>& v, double prog) {
        // A rise must beat the louder of the two beats before, and both beats after it must keep
        // at least half the threshold. Levels −1.0, −1.1, −0.5, −0.6, −0.8 with threshold 0.25
        // give a jump of 0.5 that holds at 0.2, so it counts. The cap of 0.8 stops one huge jump
        // from outvoting the rest.
        for (long n = 2; n + 2 < ile; ++n) {
            const double przed = std::max(v[n - 2], v[n - 1]);
            const double skok = v[n] - przed, trwa = std::min(v[n + 1], v[n + 2]) - przed;
            if (skok >= prog && trwa >= prog / 2) dowody.push_back({n, std::min(skok, 0.8)});
        }
    };
    auto spadki = [&](const std::vector<double>& v, double prog) {
        for (long n = 2; n + 2 < ile; ++n) {
            const double przed = std::min(v[n - 2], v[n - 1]);
            const double spadek = przed - v[n], trwa = przed - std::max(v[n + 1], v[n + 2]);
            if (spadek >= prog && trwa >= prog / 2) dowody.push_back({n, std::min(spadek, 0.8)});
        }
    };
    wzrosty(vb, 0.25);
    wzrosty(vr, 0.2);
    wzrosty(vw, 0.3);
    // Drops are counted in the bass and the broadband level only; the high band votes through its
    // rises alone.
    spadki(vb, 0.25);
    spadki(vr, 0.2);
    if (dowody.empty()) return {};
    // Sections of club music start on phrase boundaries: evidence on beats
    // 8, 16 and 32 apart counts more.
    std::array<double, 4> glosy{};
    for (const auto& d : dowody) {
        const long b = d.n % 4;
        // The phrase is counted from beat b, not from the anchor: beat 33 (b = 1) matches at 8, 16
        // and 32 and weighs 2.5 times, beat 9 only at 8 and weighs 1.5 times, beat 5 weighs once.
        glosy[b] += d.waga * (1.0 + 0.5 * (d.n % 8 == b) + 0.5 * (d.n % 16 == b) + 0.5 * (d.n % 32 == b));
    }
    int najl = 0;
    for (int b = 1; b < 4; ++b)
        if (glosy[b] > glosy[najl]) najl = b;
    double drugi = 0;
    for (int b = 0; b < 4; ++b)
        if (b != najl) drugi = std::max(drugi, glosy[b]);
    // Votes of 6 against 3 give 0.5, and a tie gives 0 with the lower beat chosen.
    return {najl, (glosy[najl] - drugi) / (glosy[najl] + 1e-9)};
}

// Picks a grid line near the first audible event and renumbers it to match the grid given by `t0`,
// `n0` and `P`. `sila`, `wagi` and `mocne` run parallel to `t` and are read with the same index.
Kotwica _kotwica(std::span<const double> t, std::span<const double> sila, std::span<const double> wagi,
                 std::span<const char> mocne, double t0, long n0, double P, std::size_t znacznikow,
                 double poczatek_muzyki) {
    const double phi = numeryka::mod_floor(t0, P);
    // An event is on the grid when it lies within 8 percent of a beat of the nearest line, 40 ms
    // for a 0.5 s beat.
    auto na_siatce = [&](double x) { return std::abs(x - phi - std::nearbyint((x - phi) / P) * P) <= 0.08 * P; };
    std::vector<double> sily_na;
    for (std::size_t k = 0; k < t.size(); ++k)
        if (na_siatce(t[k])) sily_na.push_back(sila[k]);
    // Audible means at least 30 percent of the median strength of the events on the grid, which
    // passes over faint ones in an intro.
    const double prog = sily_na.empty() ? 0.0 : 0.3 * numeryka::mediana(sily_na);
    const double od = std::max(0.0, poczatek_muzyki - 0.05);
    std::optional<double> wybrany;
    for (std::size_t k = 0; k < t.size() && !wybrany; ++k) {
        const bool slyszalny = sily_na.empty() ? sila[k] > 0 : sila[k] >= prog;
        if (na_siatce(t[k]) && t[k] >= od && slyszalny) wybrany = t[k];
    }
    // First fallback: an event on the grid marked in `mocne`, whatever its strength or time.
    for (std::size_t k = 0; k < t.size() && !wybrany; ++k)
        if (na_siatce(t[k]) && mocne[k]) wybrany = t[k];
    // Last fallback: the event with the greatest weight, even off the grid. With no events at all
    // the given anchor is returned unchanged.
    if (!wybrany && !t.empty())
        wybrany = t[static_cast<std::size_t>(std::max_element(wagi.begin(), wagi.end()) - wagi.begin())];
    Kotwica k{t0, n0};
    if (!wybrany) return k;
    // The anchor is the grid line nearest to the event, not the event itself: phase 0.2, beat 0.5
    // and an event at 3.23 s give 3.2 s. A negative result is moved up by whole beats.
    double a = phi + std::nearbyint((*wybrany - phi) / P) * P;
    while (a < 0) a += P;
    // With more than one marker the anchor may move earlier than `t0` but not later.
    if (znacznikow > 1 && a > t0 + 1e-6) a = t0;
    k.t = a;
    // The number moves by as many beats as the time, so both still describe the same grid: going
    // from 5.2 s to 3.2 s with 0.5 s beats lowers it by 4.
    k.n = n0 + static_cast<long>(std::nearbyint((a - t0) / P));
    return k;
}

}  // namespace korvana::siatka
