/*
 * Turns kick times and their weights into tempo markers that line up with the kicks.
 * _wybierz_model first tries _model_v3, which fits a straight line of beats to the track with a
 * comb and a robust regression, and cuts the track into pieces when one tempo does not hold.
 * Failing that, _sledz_bity walks from kick to kick to number them, and _model_siatki builds a
 * constant or bar-by-bar grid from those numbers. Fits are judged by medians of kick residuals
 * over overlapping windows of beats. Kick times must arrive in ascending order, because the walk
 * searches them by bisection.
 */
#include "korvana/analiza/siatka_model.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <limits>
#include <numeric>
#include <set>

#include "korvana/analiza/numeryka.h"

namespace korvana::siatka {

namespace {

// Under the default rounding mode halves go to the even neighbour, so 2.5 gives 2 and 3.5 gives 4.
long najblizsza(double x) { return static_cast<long>(std::nearbyint(x)); }

double mediana_bezwzgl(const std::vector<Okno>& okna) {
    std::vector<double> v;
    v.reserve(okna.size());
    for (const auto& o : okna)
        if (!o.poza) v.push_back(std::abs(o.mediana));
    return numeryka::mediana(v);
}

// all_of is also true for an empty list, so the median below is never asked of zero windows.
// Medians of -2, 1 and 4 ms give 2.0.
std::optional<double> odchylka_ms(const std::vector<Okno>& okna) {
    if (std::all_of(okna.begin(), okna.end(), [](const Okno& o) { return o.poza; })) return std::nullopt;
    return numeryka::zaokraglij(mediana_bezwzgl(okna) * 1000.0, 1);
}

// Windows marked `poza` count in the total but can't count as hits: 10 windows, 2 of them `poza`
// and 7 within `tol`, give 0.7.
double udzial(const std::vector<Okno>& okna, double tol) {
    if (okna.empty()) return 0.0;
    const auto ile = std::count_if(okna.begin(), okna.end(), [&](const Okno& o) { return !o.poza && std::abs(o.mediana) <= tol; });
    return static_cast<double>(ile) / static_cast<double>(okna.size());
}

// Residual of each kick from the nearest line of t = a + n·P, with its line number.
void reszty_linii(std::span<const double> t, double a, double P, std::vector<long>& n, std::vector<double>& r) {
    n.resize(t.size());
    r.resize(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) {
        n[i] = najblizsza((t[i] - a) / P);
        r[i] = t[i] - (a + static_cast<double>(n[i]) * P);
    }
}

}  // namespace

// Scores each candidate tempo by folding the kicks onto one beat period: at the right tempo they
// pile up at one phase, and the height of the smoothed peak is the score. The result is empty only
// when no positive tempo falls in the range.
std::optional<WynikGrzebienia> _grzebien(std::span<const double> t, std::span<const double> w, double lo, double hi,
                                         double krok, double sigma) {
    std::vector<double> kandydaci;
    if (hi >= lo && krok > 0) {
        // The added 0.5 rounds to the nearest step count, so a quotient of 9.9999 still yields the
        // tenth step.
        const long k_max = static_cast<long>(std::floor((hi - lo) / krok + 0.5));
        for (long k = 0; k <= k_max; ++k) kandydaci.push_back(numeryka::zaokraglij(lo + static_cast<double>(k) * krok, 4));
    }
    // Whole and half tempos in the range are added whatever the step, so a round tempo is scored
    // exactly and not only beside its value. Rounding to 4 decimals makes those already present
    // equal, and unique can drop them.
    for (double m = std::ceil(lo * 2.0); m / 2.0 <= hi; m += 1.0) kandydaci.push_back(numeryka::zaokraglij(m / 2.0, 4));
    std::sort(kandydaci.begin(), kandydaci.end());
    kandydaci.erase(std::unique(kandydaci.begin(), kandydaci.end()), kandydaci.end());

    std::optional<WynikGrzebienia> najlepszy;
    std::vector<double> hist;
    for (double tempo : kandydaci) {
        if (tempo <= 0) continue;
        const double P = 60.0 / tempo;
        // Bins are about 0.5 ms wide: 120 BPM gives P = 0.5 s and 1000 bins.
        const long nb = std::max(8L, najblizsza(P / 0.0005));
        hist.assign(static_cast<std::size_t>(nb), 0.0);
        for (std::size_t i = 0; i < t.size(); ++i) {
            long bin = static_cast<long>(std::floor(numeryka::mod_floor(t[i], P) / P * static_cast<double>(nb)));
            // A time just under a multiple of P can round up to bin `nb`; wrapping it to 0 keeps
            // the write inside the histogram.
            bin = static_cast<long>(numeryka::mod_floor(bin, nb));
            hist[static_cast<std::size_t>(bin)] += w[i];
        }
        // Circular Gaussian smoothing in the spectrum of the histogram.
        const double sigma_binow = sigma / (P / static_cast<double>(nb));
        // Scaling the spectrum makes the smoothing wrap round the period, so kicks just before and
        // just after a multiple of P add up to one peak.
        auto widmo = numeryka::rfft(hist);
        for (std::size_t k = 0; k < widmo.size(); ++k) {
            const double f = static_cast<double>(k) / static_cast<double>(nb);
            const double x = M_PI * f * sigma_binow;
            widmo[k] *= std::exp(-2.0 * x * x);
        }
        const auto wygladzony = numeryka::irfft(widmo, static_cast<std::size_t>(nb));
        const auto it = std::max_element(wygladzony.begin(), wygladzony.end());
        const double wynik = *it;
        // Candidates ascend and the comparison is strict, so equal scores keep the lower tempo.
        if (!najlepszy || wynik > najlepszy->wynik) {
            const double j = static_cast<double>(it - wygladzony.begin());
            // The phase is the centre of the winning bin: bin 200 of 1000 at P = 0.5 s gives
            // 0.10025 s.
            najlepszy = WynikGrzebienia{tempo, (j + 0.5) / static_cast<double>(nb) * P, wynik};
        }
    }
    return najlepszy;
}

namespace {

// Windows starting at s0, s0 + 8, … up to s1 over kicks sorted by line number.
std::vector<Okno> okna_od(std::span<const long> n, std::span<const double> reszty, long s0, long s1) {
    std::vector<Okno> okna;
    std::vector<std::size_t> kolej(n.size());
    std::iota(kolej.begin(), kolej.end(), 0);
    std::stable_sort(kolej.begin(), kolej.end(), [&](std::size_t x, std::size_t y) { return n[x] < n[y]; });
    // Window starts only grow, so `od` never has to move back.
    std::size_t od = 0;
    std::vector<double> r;
    for (long s = s0; s <= s1; s += OKNO_BITOW / 2) {
        while (od < kolej.size() && n[kolej[od]] < s) ++od;
        r.clear();
        for (std::size_t i = od; i < kolej.size() && n[kolej[i]] < s + OKNO_BITOW; ++i) r.push_back(reszty[kolej[i]]);
        // A window with fewer than 6 kicks leaves no entry, so neighbours in the result may lie
        // more than one step apart.
        if (r.size() >= 6) okna.push_back({s, numeryka::mediana(r)});
    }
    return okna;
}

}  // namespace

std::vector<Okno> _okna(std::span<const long> n, std::span<const double> reszty) {
    if (n.empty()) return {};
    const auto [mn, mx] = std::minmax_element(n.begin(), n.end());
    return okna_od(n, reszty, *mn, *mx);
}

// Works in two passes: kicks near a line give the normal windows, then all kicks together fill the
// starts that got none, and those windows are marked `poza`. If no kick is near a line, every
// window found is `poza`.
std::vector<Okno> _okna_v3(std::span<const double> t, double a, double P) {
    std::vector<long> n, n_blisko;
    std::vector<double> r, r_blisko;
    reszty_linii(t, a, P, n, r);
    for (std::size_t i = 0; i < t.size(); ++i) {
        // At P = 0.5 s this keeps kicks within 75 ms of a line, so off-beat hits do not pull the
        // medians.
        if (std::abs(r[i]) <= 0.15 * P) {
            n_blisko.push_back(n[i]);
            r_blisko.push_back(r[i]);
        }
    }
    if (n.empty()) return {};
    const auto [mn, mx] = std::minmax_element(n.begin(), n.end());
    long s0 = n_blisko.empty() ? *mn : *std::min_element(n_blisko.begin(), n_blisko.end());
    const long s1 = n_blisko.empty() ? *mx : *std::max_element(n_blisko.begin(), n_blisko.end());
    auto okna = n_blisko.empty() ? std::vector<Okno>{} : okna_od(n_blisko, r_blisko, s0, s1);
    // Stretches full of kicks lying off every line, on the same window starts.
    s0 -= (s0 - *mn + OKNO_BITOW / 2 - 1) / (OKNO_BITOW / 2) * (OKNO_BITOW / 2);
    // The start was moved back in whole window steps, so both passes share the same starts and
    // this lookup by start matches. With a step of 8, s0 = 20 and a lowest line of 3, it moves
    // back 24 to -4.
    std::set<long> sa;
    for (const auto& o : okna) sa.insert(o.start);
    for (const auto& o : okna_od(n, r, s0, *mx))
        if (!sa.count(o.start)) okna.push_back({o.start, o.mediana, true});
    // _stale_tempo and _sekcja_obok compare neighbouring windows, so the two passes must be merged
    // in order of start.
    std::sort(okna.begin(), okna.end(), [](const Okno& x, const Okno& y) { return x.start < y.start; });
    return okna;
}

// Least squares with outliers dropped in up to six further rounds. The residuals returned cover
// every input point, including those left out of the fit; empty input returns the default line.
Prosta _regresja(std::span<const double> n, std::span<const double> t) {
    Prosta p;
    const std::size_t N = n.size();
    if (N == 0) return p;
    auto dopasuj = [&](const std::vector<char>& brane) {
        double sn = 0, st = 0, ile = 0;
        for (std::size_t i = 0; i < N; ++i)
            if (brane[i]) sn += n[i], st += t[i], ile += 1;
        const double mn = sn / ile, mt = st / ile;
        double snn = 0, snt = 0;
        for (std::size_t i = 0; i < N; ++i)
            if (brane[i]) snn += (n[i] - mn) * (n[i] - mn), snt += (n[i] - mn) * (t[i] - mt);
        // When all the numbers are equal there is no slope and b becomes 0, which is why callers
        // test b before using it as a beat period.
        p.b = snn > 0 ? snt / snn : 0.0;
        p.a = mt - p.b * mn;
    };
    auto licz_reszty = [&] {
        p.reszty.resize(N);
        for (std::size_t i = 0; i < N; ++i) p.reszty[i] = t[i] - (p.a + p.b * n[i]);
    };
    std::vector<char> brane(N, 1);
    dopasuj(brane);
    licz_reszty();
    for (int runda = 0; runda < 6; ++runda) {
        std::vector<double> r;
        for (std::size_t i = 0; i < N; ++i)
            if (brane[i]) r.push_back(p.reszty[i]);
        const double med = numeryka::mediana(r);
        for (double& x : r) x = std::abs(x - med);
        // 1.4826 times the median absolute deviation estimates a standard deviation, so the limit
        // is about four of them: a deviation of 2 ms gives 11.9 ms. The 3 ms floor stops a nearly
        // perfect grid from shedding points over tiny jitter.
        const double prog = std::max(0.003, 4.0 * 1.4826 * numeryka::mediana(r));
        std::vector<char> nowe(N);
        std::size_t ile = 0;
        // Every point is tested again, so one dropped in an earlier round can come back once the
        // line has moved.
        for (std::size_t i = 0; i < N; ++i) ile += (nowe[i] = std::abs(p.reszty[i]) <= prog);
        if (nowe == brane || ile < 2) break;
        brane = std::move(nowe);
        dopasuj(brane);
        licz_reszty();
    }
    return p;
}

// Fits one line of beats in three steps: the comb finds tempo and phase, the regression refines
// them on the heavy kicks, and a nearby round tempo may then replace the result. `bpm` and the
// windows are derived from whichever line is left at the end.
std::optional<Odcinek> _dopasuj_odcinek(std::span<const double> t, std::span<const double> w, double lo, double hi) {
    if (t.size() < 16) return std::nullopt;
    // A wide range is first scanned coarsely in 0.02 BPM steps with 6 ms smoothing, and only 0.06
    // BPM either side of that peak is searched again with the default step and smoothing.
    if (hi - lo > 0.4) {
        const auto zgrubny = _grzebien(t, w, lo, hi, 0.02, 0.006);
        if (!zgrubny) return std::nullopt;
        lo = zgrubny->tempo - 0.06;
        hi = zgrubny->tempo + 0.06;
    }
    const auto dokladny = _grzebien(t, w, lo, hi);
    if (!dokladny) return std::nullopt;
    const double P = 60.0 / dokladny->tempo;
    std::vector<long> n;
    std::vector<double> r;
    reszty_linii(t, dokladny->faza, P, n, r);

    // Kicks under a fifth of the 90th percentile weight still vote in the comb but stay out of the
    // regression and the windows. With a percentile of 5, the cut is at 1. A few very loud hits
    // barely move a percentile, while they would move a maximum.
    const double prog_ciezkich = 0.2 * numeryka::percentyl(std::vector<double>(w.begin(), w.end()), 90);
    std::vector<double> ciezkie_t, ciezkie_w, in_n, in_t;
    std::set<long> linie;
    for (std::size_t i = 0; i < t.size(); ++i) {
        if (w[i] < prog_ciezkich) continue;
        ciezkie_t.push_back(t[i]);
        ciezkie_w.push_back(w[i]);
        if (std::abs(r[i]) <= TOL_INLIER_S) {
            in_n.push_back(static_cast<double>(n[i]));
            in_t.push_back(t[i]);
            linie.insert(n[i]);
        }
    }
    double a = dokladny->faza, b = P;
    // The regression replaces the comb's line only with enough kicks on at least 8 different beats
    // and a period of 0.2 to 2.0 s, that is 300 down to 30 BPM.
    if (in_t.size() >= 12 && linie.size() >= 8) {
        const auto prosta = _regresja(in_n, in_t);
        if (prosta.b >= 0.2 && prosta.b <= 2.0) a = prosta.a, b = prosta.b;
    }

    // Producers set whole (sometimes half) tempos: take one when the comb
    // scores it almost as well as the measured tempo.
    const double T = 60.0 / b;
    // The whole tempo is tried before the half one, and the break ends the loop after the first
    // candidate that gets scored. T = 127.98 tests 128; T = 127.51 skips 128 as too far and tests
    // 127.5.
    for (double K : {std::nearbyint(T), std::nearbyint(2.0 * T) / 2.0}) {
        const double roznica = std::abs(K - T);
        if (!(roznica > 0.0001 && roznica <= 0.03)) continue;
        // Candidates are rounded to 4 decimals inside _grzebien, so this tiny range comes down to
        // K itself.
        const auto przy_K = _grzebien(t, w, K - 1e-6, K + 1e-6);
        const auto przy_T = _grzebien(t, w, T - 1e-6, T + 1e-6);
        const double odniesienie = std::max(przy_T ? przy_T->wynik : 0.0, dokladny->wynik);
        if (przy_K && przy_K->wynik >= 0.97 * odniesienie) {
            b = 60.0 / K;
            // The comb's phase is only as fine as its bins, so the anchor is moved by the median
            // residual of the heavy kicks near the new lines, provided there are at least 8.
            std::vector<double> bliskie;
            for (double x : ciezkie_t) {
                const double rr = x - (przy_K->faza + std::nearbyint((x - przy_K->faza) / b) * b);
                if (std::abs(rr) <= TOL_INLIER_S) bliskie.push_back(rr);
            }
            a = przy_K->faza + (bliskie.size() >= 8 ? numeryka::mediana(bliskie) : 0.0);
        }
        break;
    }

    Odcinek o;
    o.a = a;
    o.b = b;
    o.bpm = 60.0 / b;
    o.okna = _okna_v3(ciezkie_t, a, b);
    o.udzial = udzial(o.okna, TOL_OKNA_V3_S);
    // The first and last beat come from all kicks, light ones included, so the markers span the
    // whole stretch and not just its heavy part.
    const auto [mn, mx] = std::minmax_element(t.begin(), t.end());
    o.pierwsza = najblizsza((*mn - a) / b);
    o.ostatnia = najblizsza((*mx - a) / b);
    return o;
}

// Decides whether one line serves the whole track. The tests run in order: too many windows off
// the lines, a common level that spans the track, a growing drift, and last the overall slope.
// With fewer than 4 windows there is too little to argue against a constant tempo.
bool _stale_tempo(const std::vector<Okno>& okna) {
    const std::size_t N = okna.size();
    if (N < 4) return true;
    // Many stretches of kicks off every line: the tempo holds for part of the track only.
    const auto poza = std::count_if(okna.begin(), okna.end(), [](const Okno& o) { return o.poza; });
    if (static_cast<double>(poza) > 0.15 * static_cast<double>(N)) return false;
    std::vector<long> q(N);
    // Medians are put in 3 ms steps. `poza` windows get a value far from any level, and half of
    // the minimum leaves room for the subtraction below without overflow.
    for (std::size_t i = 0; i < N; ++i) q[i] = okna[i].poza ? std::numeric_limits<long>::min() / 2 : najblizsza(okna[i].mediana / 0.003);
    std::vector<long> wartosci;
    for (std::size_t i = 0; i < N; ++i)
        if (!okna[i].poza) wartosci.push_back(q[i]);
    std::sort(wartosci.begin(), wartosci.end());
    wartosci.erase(std::unique(wartosci.begin(), wartosci.end()), wartosci.end());
    // At least one value exists here, since no more than 15% of the windows can be `poza` at this
    // point.
    long poziom = wartosci.front();
    long najwiecej = -1;
    for (long v : wartosci) {
        // A level also takes in its two neighbouring steps, so medians that straddle a step
        // boundary are not split. Equal counts keep the lowest level.
        const long ile = std::count_if(q.begin(), q.end(), [&](long x) { return std::abs(x - v) <= 1; });
        if (ile > najwiecej) najwiecej = ile, poziom = v;
    }
    const double pierwszy = static_cast<double>(okna.front().start), ostatni = static_cast<double>(okna.back().start);
    const double rozpietosc = ostatni - pierwszy;
    std::vector<double> xs, ys;
    bool w_pierwszej = false, w_ostatniej = false;
    for (std::size_t i = 0; i < N; ++i) {
        if (std::abs(q[i] - poziom) > 1) continue;
        const double s = static_cast<double>(okna[i].start);
        xs.push_back(s);
        ys.push_back(okna[i].mediana);
        // The level has to appear in both the first and the last third; one that only fills the
        // middle says nothing about the tempo of the whole.
        w_pierwszej |= s <= pierwszy + rozpietosc / 3.0;
        w_ostatniej |= s >= ostatni - rozpietosc / 3.0;
    }
    // A section with another kick sound shifts its windows by a fixed amount
    // and comes back; that is not a tempo change.
    if (static_cast<double>(xs.size()) >= 0.3 * static_cast<double>(N) && w_pierwszej && w_ostatniej &&
        std::abs(numeryka::nachylenie(xs, ys) * rozpietosc) <= DRYF_MAX_S)
        return true;

    // A growing drift: successive medians moving the same way.
    std::vector<double> seria;
    for (std::size_t i = 1; i < N; ++i) {
        const double d = okna[i].mediana - okna[i - 1].mediana;
        // A step under 0.5 ms, or one touching a `poza` window, ends the run, so only an unbroken
        // movement counts as drift.
        if (!okna[i].poza && !okna[i - 1].poza && std::abs(d) >= 0.0005) {
            if (!seria.empty() && (seria.back() > 0) == (d > 0))
                seria.push_back(d);
            else
                seria.assign(1, d);
        } else {
            seria.clear();
        }
        if (seria.size() >= 3) {
            double suma = 0, najw = 0;
            for (double x : seria) suma += std::abs(x), najw = std::max(najw, std::abs(x));
            // Steps of 4, 4 and 3 ms add up to 11 ms with none above 6.6 ms, so the tempo is not
            // constant. Steps of 8, 1 and 2 ms have the same sum, but one jump dominates, and the
            // run is not taken as drift.
            if (suma > 0.010 && najw <= 0.6 * suma) return false;
        }
    }

    xs.clear();
    ys.clear();
    for (const auto& o : okna) {
        if (!o.poza && std::abs(o.mediana) <= TRAFIENIE_OKNA_S) {
            xs.push_back(static_cast<double>(o.start));
            ys.push_back(o.mediana);
        }
    }
    const bool rozne_starty = !xs.empty() && std::any_of(xs.begin(), xs.end(), [&](double s) { return s != xs[0]; });
    // The slope is in seconds per beat, so multiplying by the span in beats gives the total drift:
    // 0.00002 over 400 beats is 8 ms. Three windows with differing starts are required for the
    // slope to mean anything.
    if (xs.size() >= 3 && rozne_starty && std::abs(numeryka::nachylenie(xs, ys) * rozpietosc) > DRYF_MAX_S) return false;
    return true;
}

// Finds the longest run of consecutive windows that lie off the line on the same side and returns
// its start and end in seconds. Of equally long runs the earliest is kept.
std::optional<std::pair<double, double>> _sekcja_obok(const std::vector<Okno>& okna, double a, double P) {
    std::size_t najlepszy_od = 0, najlepsza_dl = 0;
    for (std::size_t i = 0; i < okna.size();) {
        const double m = okna[i].mediana;
        if (okna[i].poza || std::abs(m) <= ODSTAJE_OKNO_S) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < okna.size() && !okna[j].poza && std::abs(okna[j].mediana) > ODSTAJE_OKNO_S && (okna[j].mediana > 0) == (m > 0)) ++j;
        if (j - i > najlepsza_dl) najlepszy_od = i, najlepsza_dl = j - i;
        i = j;
    }
    if (najlepsza_dl < static_cast<std::size_t>(ODSTAJE_SERIA)) return std::nullopt;
    const double start = static_cast<double>(okna[najlepszy_od].start);
    // Windows start every 8 beats and are two steps long, so a run of 5 covers (5 + 1) · 8 = 48
    // beats, or 24 s at 120 BPM. The 8 has to agree with the step in okna_od.
    return std::pair{a + start * P, a + (start + static_cast<double>((najlepsza_dl + 1) * 8)) * P};
}

// Prefers a whole tempo, then a half, within 0.002 BPM: 127.9985 becomes 128, 127.5012 becomes
// 127.5, and 127.987 stays off both and becomes 127.99.
double _zapis_bpm(double dokladne) {
    const double cale = std::nearbyint(dokladne);
    if (std::abs(cale - dokladne) <= 0.002) return cale;
    const double polowa = std::nearbyint(2.0 * dokladne) / 2.0;
    if (std::abs(polowa - dokladne) <= 0.002) return polowa;
    return numeryka::zaokraglij(dokladne, 2);
}

std::vector<ZnacznikWew> _znaczniki_co(double a, double P, double zapis, long pierwsza, long ostatnia) {
    // Each marker re-anchors the grid before the written tempo has drifted 2 ms.
    // A tempo written exactly needs one marker for the whole segment.
    const double e = std::abs(60.0 / zapis - P);
    // An exact tempo gets a spacing longer than the segment: beats 0 to 403 give 404, hence one
    // marker. Otherwise, 127.987 written as 127.99 drifts about 11 µs per beat and reaches 2 ms
    // after some 182 beats. The upper cap keeps the cast within range.
    long odstep = e < 1e-9 ? (ostatnia - pierwsza + 4) / 4 * 4
                           : static_cast<long>(std::min(1e9, std::max(16.0, std::floor(ROZJAZD_ZAOKR_S / e))));
    // Cutting to a multiple of 4 (182 becomes 180) puts every marker on the same position in the
    // bar, and the minimum of 4 guarantees that the loop advances.
    odstep = std::max(4L, odstep / 4 * 4);
    std::vector<ZnacznikWew> z;
    for (long k = pierwsza; k <= ostatnia; k += odstep) z.push_back({a + static_cast<double>(k) * P, zapis, k});
    if (z.empty()) z.push_back({a + static_cast<double>(pierwsza) * P, zapis, pierwsza});
    return z;
}

std::vector<ZnacznikWew> _znaczniki_odcinka(double a, double P, long pierwsza, long ostatnia) {
    return _znaczniki_co(a, P, _zapis_bpm(60.0 / P), pierwsza, ostatnia);
}

// Returns nothing when the track can't be fitted or the pieces are not convincing, which sends
// _wybierz_model on to following the beats.
std::optional<ModelSiatki> _model_v3(std::span<const double> t, std::span<const double> w, double B) {
    const auto calosc = _dopasuj_odcinek(t, w, B - GRZEBIEN_ZAKRES_BPM, B + GRZEBIEN_ZAKRES_BPM);
    if (!calosc) return std::nullopt;
    // _stale_tempo alone decides here; the share of windows on the line is reported but not
    // tested.
    if (_stale_tempo(calosc->okna)) {
        ModelSiatki m;
        m.tryb = "stała";
        m.znaczniki = _znaczniki_odcinka(calosc->a, calosc->b, calosc->pierwsza, calosc->ostatnia);
        m.udzial_na_linii = numeryka::zaokraglij(calosc->udzial, 2);
        m.odchylka_ms = odchylka_ms(calosc->okna);
        m.sekcja_obok = _sekcja_obok(calosc->okna, calosc->a, calosc->b);
        m.bpm_dokladne = numeryka::zaokraglij(calosc->bpm, 4);
        return m;
    }

    struct Kawalek {
        double od, doo;
        Odcinek fit;
    };
    // The range is half-open, so a kick exactly on a cut belongs to the right-hand piece only.
    // Each piece searches 10% either side of B, 108 to 132 BPM for 120.
    auto dopasuj_zakres = [&](double od, double doo) -> std::optional<Odcinek> {
        std::vector<double> tt, ww;
        for (std::size_t i = 0; i < t.size(); ++i)
            if (t[i] >= od && t[i] < doo) tt.push_back(t[i]), ww.push_back(w[i]);
        if (tt.size() < 32) return std::nullopt;
        return _dopasuj_odcinek(tt, ww, 0.9 * B, 1.1 * B);
    };
    std::function<std::optional<std::vector<Kawalek>>(double, double, int)> podziel =
        [&](double od, double doo, int glebokosc) -> std::optional<std::vector<Kawalek>> {
        auto fit = dopasuj_zakres(od, doo);
        if (!fit) return std::nullopt;
        const double min_bok = MIN_ODCINEK_BITOW * fit->b;
        std::vector<Kawalek> cale{{od, doo, *fit}};
        // A piece is left whole when it fits well, is too short for two sides of the minimum
        // length, or has been cut three times, which limits the track to 8 pieces.
        if (fit->udzial >= 0.85 || glebokosc >= 3 || doo - od < 2 * min_bok) return cale;
        double najlepszy = -1, punkt = 0;
        // Eleven cuts are tried, from 25% to 75% of the piece in steps of 5%.
        for (int i = 0; i <= 10; ++i) {
            const double s = od + (0.25 + 0.05 * i) * (doo - od);
            if (s - od < min_bok || doo - s < min_bok) continue;
            const auto lewy = dopasuj_zakres(od, s), prawy = dopasuj_zakres(s, doo);
            if (!lewy || !prawy) continue;
            const double wynik = (lewy->udzial * (s - od) + prawy->udzial * (doo - s)) / (doo - od);
            if (wynik > najlepszy) najlepszy = wynik, punkt = s;
        }
        // The length-weighted share must gain at least 0.15 to justify a cut: a piece at 0.70
        // needs two sides averaging 0.85.
        if (najlepszy < 0 || najlepszy < fit->udzial + 0.15) return cale;
        auto lewe = podziel(od, punkt, glebokosc + 1);
        auto prawe = podziel(punkt, doo, glebokosc + 1);
        // If either side can't be fitted, the cut is given up and the piece stays whole, so no
        // stretch goes missing.
        if (!lewe || !prawe) return cale;
        lewe->insert(lewe->end(), prawe->begin(), prawe->end());
        return lewe;
    };
    // Widened by 1 ms so that the last kick falls inside the half-open range.
    const auto [mn, mx] = std::minmax_element(t.begin(), t.end());
    const auto kawalki = podziel(*mn - 0.001, *mx + 0.001, 0);
    if (!kawalki || kawalki->size() < 2) return std::nullopt;

    double wazony = 0, czas = 0, bpm_min = 1e9, bpm_max = -1e9;
    for (const auto& k : *kawalki) {
        wazony += k.fit.udzial * (k.doo - k.od);
        czas += k.doo - k.od;
        bpm_min = std::min(bpm_min, k.fit.bpm);
        bpm_max = std::max(bpm_max, k.fit.bpm);
    }
    wazony /= czas;
    // Pieces whose tempos all lie within 0.05 BPM show no real tempo change, so they are refused
    // even when each one fits well.
    if (wazony < 0.85 || bpm_max - bpm_min <= 0.05) return std::nullopt;

    ModelSiatki m;
    m.tryb = "odcinki";
    std::vector<Okno> wszystkie_okna;
    for (std::size_t i = 0; i < kawalki->size(); ++i) {
        const auto& k = (*kawalki)[i];
        // A piece takes the beats from its start up to, but not including, its end, so a beat on a
        // cut is written once. With a = 0.1, b = 0.5 and a cut at 30 s, the first beat is
        // ceil(59.8) = 60, at 30.1 s.
        const long od = i == 0 ? k.fit.pierwsza : static_cast<long>(std::ceil((k.od - k.fit.a) / k.fit.b));
        long doo = i + 1 == kawalki->size() ? k.fit.ostatnia
                                             : static_cast<long>(std::ceil((k.doo - k.fit.a) / k.fit.b)) - 1;
        doo = std::max(doo, od);
        auto z = _znaczniki_odcinka(k.fit.a, k.fit.b, od, doo);
        // Beat numbers run on across segments, counted in the previous marker's beats.
        long przesuniecie = -od;
        if (!m.znaczniki.empty()) {
            // Each fit counts from its own phase, so its numbers must be shifted. If the previous
            // marker is beat 20 at 10.0 s and 120 BPM, and the next piece opens at 40.02 s with
            // its beat 3, the shift is 20 + 60 - 3 = 77 and that beat becomes 80.
            const auto& poprzedni = m.znaczniki.back();
            przesuniecie = poprzedni.n + najblizsza((z.front().t - poprzedni.t) / (60.0 / poprzedni.bpm)) - od;
        }
        for (auto& x : z) x.n += przesuniecie;
        m.znaczniki.insert(m.znaczniki.end(), z.begin(), z.end());
        wszystkie_okna.insert(wszystkie_okna.end(), k.fit.okna.begin(), k.fit.okna.end());
    }
    m.udzial_na_linii = numeryka::zaokraglij(wazony, 2);
    m.odchylka_ms = odchylka_ms(wszystkie_okna);
    m.bpm_dokladne = numeryka::zaokraglij(calosc->bpm, 4);
    return m;
}

// Gives each caught kick a beat number by walking forwards and then backwards from one starting
// kick, which is beat 0. Missed beats still advance the number, so gaps in the kicks leave gaps in
// the numbering and not a shift.
Bity _sledz_bity(std::span<const double> t, double P, double faza) {
    Bity wynik;
    if (t.size() < 8 || !(P > 0)) return wynik;
    std::vector<double> na_linii;
    for (double x : t) {
        const double r = x - (faza + std::nearbyint((x - faza) / P) * P);
        if (std::abs(r) < LAPANIE * P) na_linii.push_back(x);
    }
    if (na_linii.empty()) return wynik;
    // The middle one of the kicks that agree with the given phase starts the walk, so both
    // directions have about equally many of them ahead.
    const double start = na_linii[na_linii.size() / 2];
    const double koniec = t.back() + P;
    // Bounds against a degenerate fit: the local period stays within half to
    // twice the front end's period, and no walk takes more beats than the
    // track can hold at the shortest period.
    const double P_min = 0.5 * P, P_max = 2.0 * P;
    const long max_krokow = static_cast<long>((koniec + P) / P_min) + 16;

    std::vector<std::pair<long, double>> zlapane{{0, start}};
    for (int kierunek : {1, -1}) {
        std::vector<std::pair<long, double>> ostatnie{{0, start}};
        double P_lok = P, ostatni = start;
        long numer = 0, od_zlapania = 0;
        for (long krok = 0; krok < max_krokow; ++krok) {
            numer += kierunek;
            ++od_zlapania;
            // Predicted from the last caught kick, not from the previous prediction, so a caught
            // kick clears the error built up so far.
            const double przewidziany = ostatni + kierunek * P_lok * static_cast<double>(od_zlapania);
            if (przewidziany < -P || przewidziany > koniec) break;
            // After eight beats in a row without a kick, the reach becomes 0.22 of the local
            // period, 110 ms at 0.5 s.
            const double zasieg = (od_zlapania - 1 >= 8 ? 0.22 : LAPANIE) * P_lok;
            // In sorted times the nearest kick is either this one or the one before it; at equal
            // distance the later one is kept.
            const auto it = std::lower_bound(t.begin(), t.end(), przewidziany);
            double najblizszy = std::numeric_limits<double>::quiet_NaN();
            double odl = zasieg;
            if (it != t.end() && std::abs(*it - przewidziany) <= odl) najblizszy = *it, odl = std::abs(*it - przewidziany);
            if (it != t.begin() && std::abs(*(it - 1) - przewidziany) < odl) najblizszy = *(it - 1);
            // A kick that is not beyond the last one caught counts as a miss, so no kick gets two
            // numbers.
            if (std::isnan(najblizszy) || (najblizszy - ostatni) * kierunek <= 0) continue;
            ostatni = najblizszy;
            od_zlapania = 0;
            zlapane.push_back({numer, najblizszy});
            ostatnie.push_back({numer, najblizszy});
            // From four points on, the period follows the slope through the last 17 points of this
            // direction. Going backwards, numbers and times both fall, so the slope remains
            // positive.
            if (ostatnie.size() >= 4) {
                const std::size_t od = ostatnie.size() > 17 ? ostatnie.size() - 17 : 0;
                std::vector<double> xs, ys;
                for (std::size_t i = od; i < ostatnie.size(); ++i)
                    xs.push_back(static_cast<double>(ostatnie[i].first)), ys.push_back(ostatnie[i].second);
                P_lok = std::clamp(std::abs(numeryka::nachylenie(xs, ys)), P_min, P_max);
            }
        }
    }
    std::sort(zlapane.begin(), zlapane.end());
    for (const auto& [n, x] : zlapane) wynik.n.push_back(n), wynik.t.push_back(x);
    return wynik;
}

// Expects at least one kick, as the smallest and largest numbers are read without a check;
// _wybierz_model passes 16 or more.
ModelSiatki _model_siatki(std::span<const long> n, std::span<const double> t, double duration) {
    (void)duration;
    ModelSiatki m;
    std::vector<double> nd(n.begin(), n.end());
    const auto prosta = _regresja(nd, t);
    const double dokladne = prosta.b > 0 ? 60.0 / prosta.b : 0.0;
    auto okna = _okna(n, prosta.reszty);
    const double udzial_1 = udzial(okna, TOL_OKNA_S);
    m.bpm_dokladne = numeryka::zaokraglij(dokladne, 4);
    const long pierwsza = *std::min_element(n.begin(), n.end());
    const long ostatnia = *std::max_element(n.begin(), n.end());

    if (udzial_1 >= UDZIAL_STALEGO && prosta.b > 0) {
        std::vector<char> bliskie(t.size());
        bool jakies = false;
        for (std::size_t i = 0; i < t.size(); ++i) jakies |= (bliskie[i] = std::abs(prosta.reszty[i]) <= TOL_OKNA_S);
        // Tried from the roundest tempo to the least round; the first that loses no more than 0.02
        // of the window share wins, even if a later one would fit slightly better.
        for (double C : {std::nearbyint(dokladne), std::nearbyint(2.0 * dokladne) / 2.0, numeryka::zaokraglij(dokladne, 2)}) {
            if (C <= 0) continue;
            const double Pc = 60.0 / C;
            std::vector<double> wyrazy;
            for (std::size_t i = 0; i < t.size(); ++i)
                if (!jakies || bliskie[i]) wyrazy.push_back(t[i] - static_cast<double>(n[i]) * Pc);
            // With the period held at Pc only the offset is free. Its median comes from kicks near
            // the regression line, or from all of them if none is near.
            const double wyraz = numeryka::mediana(wyrazy);
            std::vector<double> r(t.size());
            for (std::size_t i = 0; i < t.size(); ++i) r[i] = t[i] - (wyraz + static_cast<double>(n[i]) * Pc);
            const auto okna_c = _okna(n, r);
            const double u = udzial(okna_c, TOL_OKNA_S);
            if (u >= udzial_1 - 0.02) {
                m.znaczniki = {{wyraz + static_cast<double>(pierwsza) * Pc, C, pierwsza}};
                m.udzial_na_linii = numeryka::zaokraglij(u, 2);
                m.odchylka_ms = odchylka_ms(okna_c);
                return m;
            }
        }
        // No single written tempo holds to the end, so the regression line is kept and repeated
        // markers pull the grid back onto it.
        m.znaczniki = _znaczniki_co(prosta.a, prosta.b, numeryka::zaokraglij(dokladne, 2), pierwsza, ostatnia);
        m.udzial_na_linii = numeryka::zaokraglij(udzial_1, 2);
        m.odchylka_ms = odchylka_ms(okna);
        return m;
    }

    // Dynamic: a local line per beat from the kicks within ±8 beats.
    m.tryb = "dynamiczna";
    // One slot per beat, including beats without a kick; NaN marks a beat whose time is not known
    // yet.
    const std::size_t ile_bitow = static_cast<std::size_t>(ostatnia - pierwsza + 1);
    std::vector<double> czas(ile_bitow, std::numeric_limits<double>::quiet_NaN());
    std::vector<std::size_t> kolej(n.size());
    std::iota(kolej.begin(), kolej.end(), 0);
    std::stable_sort(kolej.begin(), kolej.end(), [&](std::size_t x, std::size_t y) { return n[x] < n[y]; });
    std::size_t od = 0;
    for (long i = pierwsza; i <= ostatnia; ++i) {
        while (od < kolej.size() && n[kolej[od]] < i - 8) ++od;
        std::vector<double> xs, ys;
        std::set<long> bity;
        for (std::size_t j = od; j < kolej.size() && n[kolej[j]] <= i + 8; ++j) {
            xs.push_back(static_cast<double>(n[kolej[j]]));
            ys.push_back(t[kolej[j]]);
            bity.insert(n[kolej[j]]);
        }
        // Three different beats are required because several kicks on one beat say nothing about
        // the period.
        if (xs.size() < 4 || bity.size() < 3) continue;
        const auto lok = _regresja(xs, ys);
        if (lok.b >= 0.2 && lok.b <= 2.0) czas[static_cast<std::size_t>(i - pierwsza)] = lok.a + lok.b * i;
    }
    // Missing beats: linear between known ones, extended at the ends with the nearest slope.
    std::vector<double> zn_x, zn_y;
    for (std::size_t i = 0; i < ile_bitow; ++i)
        if (!std::isnan(czas[i])) zn_x.push_back(static_cast<double>(i)), zn_y.push_back(czas[i]);
    // Without any usable local line, the kicks themselves, in order of beat, serve as the known
    // points.
    if (zn_x.empty()) {
        for (std::size_t k : kolej) zn_x.push_back(static_cast<double>(n[k] - pierwsza)), zn_y.push_back(t[k]);
    }
    for (std::size_t i = 0; i < ile_bitow; ++i) {
        if (!std::isnan(czas[i])) continue;
        const double x = static_cast<double>(i);
        auto it = std::lower_bound(zn_x.begin(), zn_x.end(), x);
        std::size_t p = static_cast<std::size_t>(it - zn_x.begin());
        if (zn_x.size() == 1) {
            czas[i] = zn_y[0] + (x - zn_x[0]) * prosta.b;
            continue;
        }
        // The clamp makes beats outside the known range use the outermost pair. With beat 4 at 2.0
        // s and beat 5 at 2.5 s, beat 2 comes out at 2.0 + 0.5 · (2 - 4) = 1.0 s.
        p = std::clamp<std::size_t>(p, 1, zn_x.size() - 1);
        const double x0 = zn_x[p - 1], x1 = zn_x[p];
        // Two kicks may share a beat number when raw kicks are the known points; the test avoids
        // dividing by zero.
        czas[i] = x1 > x0 ? zn_y[p - 1] + (zn_y[p] - zn_y[p - 1]) * (x - x0) / (x1 - x0) : zn_y[p];
    }
    const double globalne = numeryka::zaokraglij(dokladne, 2);
    // Four beats lasting 1.9 s give 240 / 1.9 = 126.32 BPM. A bar of 0.8 s or less, 300 BPM and
    // up, is implausible and takes the global tempo.
    auto tempo_taktu = [&](std::size_t i) {
        const double d = czas[i + 4] - czas[i];
        return d > 0.8 ? numeryka::zaokraglij(240.0 / d, 2) : globalne;
    };
    // A marker stays in force for as many bars as its straight line keeps within 4 ms of the beat
    // times, and the next marker starts at the first bar that fails. Moving by 4 beats keeps all
    // markers on one bar position.
    for (std::size_t i = 0; i + 5 <= ile_bitow;) {
        const double tempo = tempo_taktu(i);
        m.znaczniki.push_back({czas[i], tempo, pierwsza + static_cast<long>(i)});
        std::size_t j = i + 4;
        while (j + 5 <= ile_bitow && std::abs(czas[i] + static_cast<double>(j - i) * 60.0 / tempo - czas[j]) <= 0.004)
            j += 4;
        i = j;
    }
    // Fewer than five beats do not make a full bar to measure, so the first beat gets the global
    // tempo.
    if (m.znaczniki.empty()) m.znaczniki.push_back({czas[0], globalne, pierwsza});

    // Residuals against the piecewise grid.
    auto czas_bitu = [&](long b) {
        // Picks the last marker at or before the beat; beats before the first marker are extended
        // back from it.
        auto it = std::upper_bound(m.znaczniki.begin(), m.znaczniki.end(), b,
                                   [](long x, const ZnacznikWew& z) { return x < z.n; });
        const auto& z = it == m.znaczniki.begin() ? m.znaczniki.front() : *(it - 1);
        return z.t + static_cast<double>(b - z.n) * 60.0 / z.bpm;
    };
    std::vector<double> r(t.size());
    for (std::size_t i = 0; i < t.size(); ++i) r[i] = t[i] - czas_bitu(n[i]);
    // The earlier windows measured distance from one straight line, so they are computed again
    // against the markers just written.
    okna = _okna(n, r);
    m.udzial_na_linii = numeryka::zaokraglij(udzial(okna, TOL_OKNA_S), 2);
    m.odchylka_ms = odchylka_ms(okna);
    std::vector<double> zle;
    for (const auto& o : okna)
        if (std::abs(o.mediana) > FLAGA_OKNA_S) zle.push_back(czas_bitu(o.start));
    // A single bad window is let pass; from two on, the time of the earliest is reported.
    if (zle.size() >= 2) m.zle_okno_s = zle.front();
    return m;
}

// Tries the methods from strictest to loosest and returns the first result. At least one marker
// comes back even with no kicks at all, so `tempo` has to be positive.
ModelSiatki _wybierz_model(std::span<const double> t, std::span<const double> w, double tempo, double faza,
                           double duration) {
    const double P = 60.0 / tempo;
    if (t.size() >= 16) {
        if (auto m = _model_v3(t, w, tempo)) return *m;
    }
    const auto bity = _sledz_bity(t, P, faza);
    if (bity.t.size() >= 16) {
        auto m = _model_siatki(bity.n, bity.t, duration);
        if (m.tryb == "dynamiczna") m.flaga = FLAGA_DYNAMICZNA;
        return m;
    }
    // Too few beats could be followed, so the caller's own tempo and phase become the grid, and
    // the flag records it.
    ModelSiatki m;
    m.znaczniki = {{faza, numeryka::zaokraglij(tempo, 2), 0}};
    m.flaga = FLAGA_MALO_STOP;
    return m;
}

}  // namespace korvana::siatka
