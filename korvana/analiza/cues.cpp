/*
 * Finds the cue points of a track (first beat, intro end, drop, outro start) from mono samples and
 * an optional tempo hint, and caches the result. Ramki turns the samples into power envelopes,
 * flux and band powers per frame. _analizuj() first derives cues from the envelopes, then looks
 * for phrase boundaries when a tempo is known, snaps to bar starts when the grid has markers, and
 * finally forces the cues into order. Zbieracz follows the same path while the decoder delivers:
 * call dodaj() with the blocks in order, then wynik() once.
 */
#include "korvana/analiza/cues.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <future>
#include <numeric>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/analiza/stopa.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json_typy.h"

namespace korvana {

// A record without its tempo hint (from before the hint was kept) reads as
// made with an unknown one, so no hint matches it and it is recomputed.
KORVANA_JSON_Z_DOMYSLNYMI(Cues, Cues{.podpowiedz_bpm = -1.0}, duration_s, first_beat_s, intro_end_s, outro_start_s,
                          drop_s, battito, bpm_siatki, pewnosc_siatki, pewnosc_taktu, znaczniki, tryb_siatki,
                          flaga_siatki, odchylka_siatki_ms, bpm_dokladne, podpowiedz_bpm)

namespace cues {

bool rekord_pasuje(const json& j) {
    if (!ma_pola(j, {{"duration_s", Typ::liczba},
                     {"first_beat_s", Typ::liczba},
                     {"intro_end_s", Typ::liczba},
                     {"outro_start_s", Typ::liczba},
                     {"drop_s", Typ::liczba_lub_null},
                     {"battito", Typ::liczba},
                     {"bpm_siatki", Typ::liczba_lub_null},
                     {"pewnosc_siatki", Typ::liczba_lub_null},
                     {"pewnosc_taktu", Typ::liczba_lub_null},
                     {"znaczniki", Typ::tablica_lub_null},
                     {"tryb_siatki", Typ::tekst_lub_null},
                     {"flaga_siatki", Typ::tekst_lub_null},
                     {"odchylka_siatki_ms", Typ::liczba_lub_null},
                     {"bpm_dokladne", Typ::liczba_lub_null},
                     {"podpowiedz_bpm", Typ::liczba}}))
        return false;
    const auto znaczniki = j.find("znaczniki");
    return znaczniki == j.end() || znaczniki->is_null() || std::all_of(znaczniki->begin(), znaczniki->end(), [](const json& z) {
               return ma_pola(z, {{"t", Typ::liczba, true}, {"bpm", Typ::liczba, true}});
           });
}

namespace {

std::size_t ramek_wygladzenia(double s) { return static_cast<std::size_t>(std::nearbyint(s * FPS)); }

std::vector<double> wygladz(std::span<const double> v, double s) {
    return numeryka::srednia_ruchoma(v, ramek_wygladzenia(s));
}

// One pass over the frames for the envelopes and the band powers: the
// spectrum of each frame is computed once and never kept. Frames can be
// handed over as the samples arrive (flux carries over from frame to frame).
class Ramki {
public:
    // Either pointer may be null, and that part of the results is then not stored. The targets
    // must outlive this object, which appends to them.
    Ramki(Obwiednie* o, Pasma* p) : o_(o), p_(p) {}

    // Frames up to (not including) `do_ramki`; x holds at least their samples.
    void licz(std::span<const float> x, std::size_t do_ramki) {
        const double hz = static_cast<double>(SR) / RAMKA;
        // r_ goes on from the previous call, so each call must pass the same samples from their
        // start, with more at the end; frame r_ begins at r_ * SKOK.
        for (; r_ < do_ramki; ++r_) {
            numeryka::moc_widma(x.subspan(r_ * SKOK, RAMKA), okno_, moc_);
            double total = 0, low = 0, sub = 0, lowmid = 0, mid = 0, high = 0, flux = 0;
            for (std::size_t k = 0; k < moc_.size(); ++k) {
                const double f = static_cast<double>(k) * hz, m = moc_[k];
                total += m;
                if (f <= LOW_HZ) low += m;
                if (f <= 120.0) sub += m;
                if (f > 250.0 && f <= 1000.0) lowmid += m;
                if (f > 1000.0 && f <= 3000.0) mid += m;
                if (f > 3000.0 && f <= 5512.5) high += m;
                if (o_) {
                    log_mag_[k] = std::log1p(1000.0 * std::sqrt(m));
                    // Only rises count, so a note that fades adds nothing to the flux. The first
                    // frame has no predecessor and gets 0.
                    if (r_ > 0) flux += std::max(0.0, log_mag_[k] - poprz_[k]);
                }
            }
            if (o_) {
                o_->total.push_back(total);
                o_->low.push_back(low);
                o_->flux.push_back(flux);
                std::swap(log_mag_, poprz_);
            }
            if (p_) {
                p_->sub.push_back(sub);
                p_->low.push_back(low);
                p_->lowmid.push_back(lowmid);
                p_->mid.push_back(mid);
                p_->high.push_back(high);
                p_->total.push_back(total);
            }
        }
    }

private:
    Obwiednie* o_;
    Pasma* p_;
    std::size_t r_ = 0;
    std::vector<double> okno_ = numeryka::okno_hanna(RAMKA);
    std::vector<double> moc_ = std::vector<double>(RAMKA / 2 + 1), log_mag_ = moc_, poprz_ = moc_;
};

void _ramki(std::span<const float> x, Obwiednie* o, Pasma* p) {
    Ramki(o, p).licz(x, numeryka::liczba_ramek(x.size(), RAMKA, SKOK));
}

double _suma_na_siatce(std::span<const double> flux, double faza, double P) {
    const double koniec = static_cast<double>(flux.size() - 1) / FPS;
    double suma = 0;
    std::size_t ile = 0;
    for (double t = faza; t <= koniec; t += P) {
        const double pos = t * FPS;
        const auto i = static_cast<std::size_t>(pos);
        const double f = pos - static_cast<double>(i);
        suma += i + 1 < flux.size() ? flux[i] * (1 - f) + flux[i + 1] * f : flux[i];
        ++ile;
    }
    return ile ? suma / static_cast<double>(ile) : 0.0;
}

// Bars for the phrase cues: per bar, dB levels of the bands and the 25th
// percentile of `sub` (a bass line that stops for a beat still counts).
struct Takty {
    std::vector<double> start;
    std::vector<std::array<double, 7>> cechy;
    std::size_t d0 = 0;  // index of the first downbeat's bar
    double d0_s = 0;     // its time, also when less than a bar follows it
};

Takty _takty(const Pasma& p, double first_beat, double tempo, int battito) {
    Takty t;
    const double P = 60.0 / tempo, takt = 4.0 * P;
    // battito is the first beat's place in its bar. With 3, mod(1 - 3, 4) = 2, so the first
    // downbeat comes two beats later; with 1 it is the first beat itself.
    const double d0 = first_beat + static_cast<double>(numeryka::mod_floor(1L - battito, 4L)) * P;
    const double T = static_cast<double>(p.total.size()) / FPS;
    const long n = static_cast<long>(p.total.size());
    // Frames of the bar starting at s, cut to the track but not to fewer than one, so the mean
    // below does not divide by zero. At least one frame must exist; _analizuj() returns earlier
    // when there is none.
    auto zakres = [&](double s) {
        const long od = std::clamp(static_cast<long>(std::nearbyint(s * FPS)), 0L, std::max(0L, n - 1));
        const long doo = std::clamp(static_cast<long>(std::nearbyint((s + takt) * FPS)), od + 1, n);
        return std::pair{od, doo};
    };
    auto srednia = [&](const std::vector<double>& v, std::pair<long, long> z) {
        double s = 0;
        for (long i = z.first; i < z.second; ++i) s += v[i];
        return s / static_cast<double>(z.second - z.first);
    };
    const double p5 = numeryka::percentyl(p.total, 5), p60 = numeryka::percentyl(p.total, 60);
    const double prog = p5 + 0.02 * (p60 - p5);
    // Counts whole bars back from the first downbeat while they start at 0 or later and are louder
    // than near silence. With d0 = 6 s and bars of 2 s at most three fit; pierwszy is then -3 and
    // the first downbeat's bar gets index 3.
    long pierwszy = 0;
    while (d0 + static_cast<double>(pierwszy - 1) * takt >= 0 &&
           srednia(p.total, zakres(d0 + static_cast<double>(pierwszy - 1) * takt)) > prog)
        --pierwszy;
    // The last bar that ends within the track: T = 61, d0 = 1 and bars of 2 s give 30 - 1 = 29,
    // the bar from 59 to 61 s.
    const long ostatni = static_cast<long>((T - d0) / takt) - 1;
    t.d0 = static_cast<std::size_t>(-pierwszy);
    t.d0_s = d0;
    for (long k = pierwszy; k <= ostatni; ++k) {
        const double s = d0 + static_cast<double>(k) * takt;
        const auto z = zakres(s);
        auto db = [&](const std::vector<double>& v) { return 10.0 * std::log10(srednia(v, z) + 1e-12); };
        std::vector<double> sub(p.sub.begin() + z.first, p.sub.begin() + z.second);
        t.start.push_back(s);
        t.cechy.push_back({db(p.sub), db(p.low), db(p.lowmid), db(p.mid), db(p.high), db(p.total),
                           10.0 * std::log10(numeryka::percentyl(sub, 25) + 1e-12)});
    }
    return t;
}

// Median of bars c and c + 1 minus the median of up to two bars before, per feature: -30, -30
// followed by -18, -18 gives +12 dB. There is no value for the first bar or the last, which lack a
// neighbour.
std::optional<std::array<double, 7>> _zmiana(const Takty& t, std::size_t c) {
    if (c + 1 >= t.cechy.size() || c == 0) return std::nullopt;
    std::array<double, 7> z{};
    for (std::size_t f = 0; f < 7; ++f) {
        std::vector<double> po{t.cechy[c][f], t.cechy[c + 1][f]}, przed;
        for (std::size_t b = c >= 2 ? c - 2 : 0; b < c; ++b) przed.push_back(t.cechy[b][f]);
        z[f] = numeryka::mediana(po) - numeryka::mediana(przed);
    }
    return z;
}

// Looks at every fourth bar from the first downbeat and takes the first where some feature jumps
// by NOWOSC_DB. The limit of 45 % of the bars keeps the intro out of the second half. The first
// downbeat itself competes only when enough bars precede it. Without a jump, or with fewer than
// four bars from it on, its time is the answer.
double _intro_end_frazy(const Takty& t) {
    const std::size_t n = t.start.size();
    if (n < t.d0 + 4) return t.d0_s;
    const std::size_t granica = std::min(t.d0 + INTRO_MAX_TAKTOW, static_cast<std::size_t>(0.45 * static_cast<double>(n)));
    std::vector<std::size_t> kandydaci;
    if (t.d0 >= static_cast<std::size_t>(WSTEP_MIN_TAKTOW)) kandydaci.push_back(t.d0);
    for (std::size_t c = t.d0 + 4; c <= granica; c += 4) kandydaci.push_back(c);
    for (std::size_t c : kandydaci) {
        const auto z = _zmiana(t, c);
        if (z && std::any_of(z->begin(), z->end(), [](double d) { return d >= NOWOSC_DB; })) return t.start[c];
    }
    return t.d0_s;
}

// Walks the four-bar candidates from the end of the track back to its middle, so the latest match
// wins. Each must leave at least OUTRO_MIN_TAKTOW bars. With no match the result is empty and the
// caller keeps its energy-based estimate.
std::optional<double> _outro_start_frazy(const Takty& t, double T) {
    const std::size_t n = t.start.size();
    std::vector<std::size_t> kandydaci;
    for (std::size_t c = t.d0 + 4; c + OUTRO_MIN_TAKTOW <= n; c += 4)
        if (t.start[c] >= T / 2.0) kandydaci.push_back(c);
    for (auto it = kandydaci.rbegin(); it != kandydaci.rend(); ++it) {
        const std::size_t c = *it;
        const auto z = _zmiana(t, c);
        if (z && std::any_of(z->begin(), z->end(), [](double d) { return d <= -NOWOSC_DB; })) return t.start[c];
        // c >= 5 keeps c - 5 from wrapping round. Feature 5 is the total level: bar c - 1 must lie
        // PRZEJSCIE_DB below the median of the four bars before it, and bar c must rise again by
        // NOWOSC_DB.
        if (c >= 5) {
            // A transition bar: a dip just before the new section.
            std::vector<double> przed;
            for (std::size_t b = c - 5; b <= c - 2; ++b) przed.push_back(t.cechy[b][5]);
            if (t.cechy[c - 1][5] <= numeryka::mediana(przed) - PRZEJSCIE_DB &&
                t.cechy[c][5] >= t.cechy[c - 1][5] + NOWOSC_DB)
                return t.start[c];
        }
    }
    return std::nullopt;
}

}  // namespace

namespace {

dekoder::OpcjePcm _opcje_dekodu(double duration) {
    dekoder::OpcjePcm o;
    o.opcje = {"-ac", "1", "-ar", std::to_string(SR)};
    o.sekund_dzwieku = duration;
    return o;
}

// One second more than the track's length, so a slightly longer decode still fits the reserved
// space: 10 s give 11 * SR samples.
std::size_t _oczekiwane_probki(double duration) { return static_cast<std::size_t>(std::max(0.0, duration) * SR) + SR; }

}  // namespace

std::vector<float> _decode(const std::filesystem::path& plik, double duration) {
    return dekoder::dekoduj_f32(plik, _opcje_dekodu(duration), _oczekiwane_probki(duration));
}

Obwiednie _envelopes(std::span<const float> x) {
    Obwiednie o;
    _ramki(x, &o, nullptr);
    return o;
}

Pasma _pasma(std::span<const float> x) {
    Pasma p;
    _ramki(x, nullptr, &p);
    return p;
}

// `full` is the median of the values above the 60th percentile, so a few peaks do not set it. A
// flat envelope has nothing up there and falls back to the 90th percentile; `full` is then nudged
// up from `floor`, since callers place thresholds between the two.
Poziomy _levels(std::span<const double> obw) {
    if (obw.empty()) return {0.0, 1.0};
    Poziomy p;
    p.floor = numeryka::percentyl(obw, 5);
    const double p60 = numeryka::percentyl(obw, 60);
    std::vector<double> gorne;
    for (double v : obw)
        if (v > p60) gorne.push_back(v);
    p.full = gorne.empty() ? numeryka::percentyl(obw, 90) : numeryka::mediana(gorne);
    if (!(p.full > p.floor)) p.full = p.floor + 1e-9;
    return p;
}

// The first frame over a tenth of the way from floor to full: levels 2 and 12 give a threshold of
// 3. Without one, the music starts at frame 0.
std::size_t _poczatek_muzyki(std::span<const double> total) {
    const auto p = _levels(total);
    for (std::size_t i = 0; i < total.size(); ++i)
        if (total[i] > p.floor + 0.1 * (p.full - p.floor)) return i;
    return 0;
}

// The angle of the flux's Fourier component at the beat frequency gives the phase: at 120 BPM,
// pulses at 0.1 s + k * 0.5 s give an angle of -0.4 pi, so 0.1 s. A flux with no pull at that
// tempo, or under 8 frames, gives 0.
double faza_siatki(std::span<const double> flux, double tempo) {
    if (!(tempo > 0) || flux.size() < 8) return 0.0;
    const double P = 60.0 / tempo;
    std::complex<double> z = 0.0;
    for (std::size_t i = 0; i < flux.size(); ++i)
        z += std::polar(flux[i], -2.0 * M_PI * (static_cast<double>(i) / FPS) / P);
    if (std::abs(z) < 1e-9) return 0.0;
    const double zgrubna = numeryka::mod_floor(-std::arg(z) / (2.0 * M_PI) * P, P);
    // Refined by the flux interpolated between frames: a frame is 46 ms, 6 % of a beat at 150 BPM.
    double najl = zgrubna, najl_w = -INFINITY;
    // 41 phases in steps of P / 120, up to P / 6 each way; at 120 BPM that is about 4 ms a step
    // and 83 ms to either side.
    for (int k = -20; k <= 20; ++k) {
        const double f = numeryka::mod_floor(zgrubna + k * P / 120.0, P);
        const double w = _suma_na_siatce(flux, f, P);
        if (w > najl_w) najl_w = w, najl = f;
    }
    return najl;
}

double _first_beat(std::span<const double> flux, std::span<const double> total, std::optional<double> tempo) {
    const std::size_t start = _poczatek_muzyki(total);
    // Without a tempo there is no grid to follow, so the strongest flux within 0.25 s of the start
    // of the music is taken.
    if (!tempo || !(*tempo > 0)) {
        const std::size_t r = ramek_wygladzenia(0.25);
        const std::size_t od = start >= r ? start - r : 0, doo = std::min(flux.size(), start + r + 1);
        std::size_t najl = od;
        for (std::size_t i = od; i < doo; ++i)
            if (flux[i] > flux[najl]) najl = i;
        return static_cast<double>(najl) / FPS;
    }
    const double P = 60.0 / *tempo;
    const double faza = numeryka::mod_floor(faza_siatki(flux, *tempo) + OPOZNIENIE_OKNA_S, P);
    const double s = static_cast<double>(start) / FPS;
    // The first grid beat at or after the start of the music: phase 0.2, P = 0.5 and s = 1.3 give
    // ceil(2.2) = 3 beats, so 1.7 s.
    double t = faza + std::ceil((s - faza) / P) * P;
    while (t < 0) t += P;
    return t;
}

std::size_t _intro_end(std::span<const double> low, std::size_t start) {
    const auto g = wygladz(low, SMOOTH_S);
    const auto p = _levels(g);
    const double prog = p.floor + 0.35 * (p.full - p.floor);
    const std::size_t okno = ramek_wygladzenia(SUSTAIN_S);  // 65 frames
    // Prefix counts of loud frames, so each window costs one subtraction. Of 65 frames 59 must be
    // above the threshold, which lets a short gap in the bass pass.
    std::vector<std::size_t> wlaczone(g.size() + 1, 0);
    for (std::size_t i = 0; i < g.size(); ++i) wlaczone[i + 1] = wlaczone[i] + (g[i] > prog);
    for (std::size_t f = start; f + okno <= g.size(); ++f)
        if (static_cast<double>(wlaczone[f + okno] - wlaczone[f]) >= 0.9 * static_cast<double>(okno)) return f;
    return start;
}

// End of the last stretch that stays above half level for SUSTAIN_S; shorter bursts after it do
// not count. Without such a stretch the end of the track is returned.
std::size_t _outro_start(std::span<const double> total) {
    const auto g = wygladz(total, SMOOTH_S);
    const auto p = _levels(g);
    const double prog = p.floor + 0.5 * (p.full - p.floor);
    const std::size_t okno = ramek_wygladzenia(SUSTAIN_S);
    std::optional<std::size_t> koniec;
    for (std::size_t i = 0; i < g.size();) {
        if (!(g[i] > prog)) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < g.size() && g[j] > prog) ++j;
        if (j - i >= okno) koniec = j;
        i = j;
    }
    return koniec.value_or(g.size());
}

std::optional<std::size_t> _drop(std::span<const double> total, std::size_t start, std::size_t koniec) {
    if (koniec < start || koniec - start < 21) return std::nullopt;
    const auto g = wygladz(total, 1.0);
    const auto p = _levels(g);
    const double span = p.full - p.floor;
    const std::size_t w = ramek_wygladzenia(DROP_WIN_S);  // 54 frames
    std::vector<double> maks(g.size());
    std::partial_sum(g.begin(), g.end(), maks.begin(), [](double a, double b) { return std::max(a, b); });
    std::vector<double> suma(g.size() + 1, 0.0);
    for (std::size_t i = 0; i < g.size(); ++i) suma[i + 1] = suma[i] + g[i];
    std::optional<std::size_t> najl;
    double najl_wzrost = -INFINITY;
    const std::size_t do_ = std::min(koniec, g.size() >= 1 ? g.size() - 1 : 0);
    for (std::size_t f = std::max(start, w); f < do_; ++f) {
        if (f < w + 1) continue;
        const double przed = (suma[f] - suma[f - w]) / static_cast<double>(w);
        const std::size_t po_koniec = std::min(g.size(), f + w);
        const double po = (suma[po_koniec] - suma[f]) / static_cast<double>(po_koniec - f);
        // On a scale from floor 0 to full 1, a dip at 0.4 followed by 0.8 rises by 0.4 and counts,
        // if the track was above 0.65 before; 0.54 to 0.8 rises by just 0.26 and does not. On a
        // tie the earlier frame stays.
        const double wzrost = po - przed;
        // The track reached full energy before the dip: the step from the
        // intro into the groove is not a drop.
        if (maks[f - w - 1] > p.floor + 0.65 * span && przed < p.floor + 0.55 * span && po > p.floor + 0.65 * span &&
            wzrost > 0.3 * span && wzrost > najl_wzrost) {
            najl_wzrost = wzrost;
            najl = f;
        }
    }
    return najl;
}

namespace {

// `ramki`: the frame envelopes and band powers of x when the caller has them already.
Cues _analizuj(std::span<const float> x, double duration, std::optional<double> tempo,
               std::optional<std::pair<Obwiednie, Pasma>> ramki) {
    Cues c;
    c.podpowiedz_bpm = tempo && *tempo > 0 ? *tempo : 0.0;
    if (!(duration > 0)) duration = static_cast<double>(x.size()) / SR;
    c.duration_s = numeryka::zaokraglij(duration, 3);
    if (x.size() < static_cast<std::size_t>(MIN_LEN_S * SR)) {
        c.outro_start_s = c.duration_s;
        return c;
    }
    if (!ramki) {
        ramki.emplace();
        _ramki(x, &ramki->first, &ramki->second);
    }
    const Obwiednie& o = ramki->first;
    const Pasma& p = ramki->second;
    if (o.total.empty()) {
        c.outro_start_s = c.duration_s;
        return c;
    }
    const std::size_t start = _poczatek_muzyki(o.total);
    std::optional<Siatka> g;
    if (tempo && *tempo != 0) g = siatka::oszacuj(x, SR, *tempo, static_cast<double>(start) / FPS);

    double first_beat = g ? g->first_beat_s : _first_beat(o.flux, o.total, tempo);
    const auto ramka = [](double t) { return static_cast<std::size_t>(std::max(0.0, std::nearbyint(t * FPS))); };
    const std::size_t intro_r = _intro_end(o.low, std::min(ramka(first_beat), o.low.size()));
    const std::size_t outro_r = _outro_start(o.total);
    double intro_end = static_cast<double>(intro_r) / FPS, outro_start = static_cast<double>(outro_r) / FPS;
    std::optional<double> drop;
    if (const auto d = _drop(o.total, intro_r, outro_r)) drop = static_cast<double>(*d) / FPS;

    // Phrase boundaries need just a tempo, so the bare hint serves when no grid was found; the
    // first beat then counts as the downbeat.
    const double tempo_fraz = g ? g->bpm : tempo.value_or(0.0);
    if (tempo_fraz > 0) {
        const auto takty = _takty(p, first_beat, tempo_fraz, g ? g->battito : 1);
        intro_end = _intro_end_frazy(takty);
        if (const auto os = _outro_start_frazy(takty, static_cast<double>(p.total.size()) / FPS)) outro_start = *os;
    }
    if (g && !g->znaczniki.empty()) {
        const auto jedynki = siatka::jedynki_taktu(g->znaczniki, duration);
        intro_end = *siatka::do_taktu(intro_end, jedynki);
        outro_start = *siatka::do_taktu(outro_start, jedynki);
        drop = siatka::do_taktu(drop, jedynki);
    }

    // The order of these steps matters: each repairs what the one before may have broken, towards
    // first beat < intro end < outro start < duration. With a small EPS, duration 10, intro end 8
    // and outro 7 move the outro to (8 + 10) / 2 = 9. A drop not strictly between intro end and
    // outro start is discarded.
    first_beat = std::clamp(first_beat, 0.0, duration);
    intro_end = std::max(intro_end, first_beat + EPS);
    outro_start = std::min(outro_start, duration - EPS);
    if (outro_start <= intro_end) outro_start = std::min((intro_end + duration) / 2.0, duration - EPS);
    if (intro_end >= outro_start) intro_end = std::max(first_beat + EPS, outro_start - EPS);
    if (drop && !(*drop > intro_end && *drop < outro_start)) drop.reset();

    c.first_beat_s = numeryka::zaokraglij(first_beat, 3);
    c.intro_end_s = numeryka::zaokraglij(intro_end, 3);
    c.outro_start_s = numeryka::zaokraglij(outro_start, 3);
    if (drop) c.drop_s = numeryka::zaokraglij(*drop, 3);
    if (g) {
        c.battito = g->battito;
        c.bpm_siatki = g->bpm;
        c.pewnosc_siatki = g->pewnosc;
        c.pewnosc_taktu = g->pewnosc_taktu;
        c.znaczniki = g->znaczniki;
        c.tryb_siatki = g->tryb;
        c.flaga_siatki = g->flaga;
        c.odchylka_siatki_ms = g->odchylka_ms;
        c.bpm_dokladne = g->bpm_dokladne;
    }
    return c;
}

}  // namespace

Cues analyze_samples(std::span<const float> x, double duration, std::optional<double> tempo) {
    return _analizuj(x, duration, tempo, std::nullopt);
}

struct Zbieracz::Stan {
    double duration;
    std::optional<double> tempo;
    std::future<void> plan;
    std::vector<float> x;
    std::pair<Obwiednie, Pasma> ramki;
    // Holds pointers into `ramki`, so a Stan must stay where it was built; Zbieracz keeps it
    // behind a unique_ptr.
    Ramki licz{&ramki.first, &ramki.second};
};

Zbieracz::Zbieracz(double duration, std::optional<double> tempo)
    : opcje_(_opcje_dekodu(duration)), stan_(std::make_unique<Stan>(duration, tempo)) {
    // While the decoder runs: the grid's transform is planned on another
    // thread, and the frames are computed as the samples arrive.
    stan_->plan = std::async(std::launch::async, [duration, tempo] {
        if (tempo && *tempo != 0) siatka::_przygotuj_widmo(_oczekiwane_probki(duration) - SR);
    });
    stan_->x.reserve(_oczekiwane_probki(duration));
}

Zbieracz::~Zbieracz() {
    // After wynik() the future is no longer valid and must not be waited on.
    if (stan_->plan.valid()) stan_->plan.wait();
}

void Zbieracz::dodaj(std::span<const float> b) {
    auto& x = stan_->x;
    x.insert(x.end(), b.begin(), b.end());
    // A frame is certain to count once one more hop follows it.
    if (x.size() >= RAMKA + SKOK) stan_->licz.licz(x, (x.size() - RAMKA) / SKOK);
}

Cues Zbieracz::wynik() {
    auto& s = *stan_;
    // Works out the frames dodaj() held back. get() then waits for the plan and passes on its
    // exception; it and the move of `ramki` allow one call per object.
    s.licz.licz(s.x, numeryka::liczba_ramek(s.x.size(), RAMKA, SKOK));
    s.plan.get();
    return _analizuj(s.x, s.duration, s.tempo, std::move(s.ramki));
}

Cues analyze(const std::filesystem::path& plik, std::optional<double> tempo) {
    Zbieracz z(dekoder::czas_trwania(plik), tempo);
    dekoder::dekoduj_f32_bloki(plik, z.opcje(), [&](std::span<const float> b) { z.dodaj(b); });
    return z.wynik();
}

// A record written without a hint stands for any.
const cache::Rodzaj W_CACHE{RODZAJ, 7, [](const json& r, const json& podpowiedz) {
                                // The shape is checked first, since get<double>() below throws on
                                // a value that is not a number.
                                if (!rekord_pasuje(r)) return false;
                                const auto h = r.find("podpowiedz_bpm");
                                return h == r.end() || std::abs(h->get<double>() - podpowiedz.get<double>()) < 1e-9;
                            }};

// Missing, zero and negative tempos all become 0, as in _analizuj(); the two must agree, or a
// stored record would not match its own hint.
json podpowiedz(std::optional<double> tempo) { return tempo && *tempo > 0 ? *tempo : 0.0; }

Cues analyze_cached(const std::filesystem::path& plik, std::optional<double> tempo) {
    return cache::wez_albo_licz(
        plik, W_CACHE, [&] { return analyze(plik, tempo); }, podpowiedz(tempo));
}

}  // namespace cues
}  // namespace korvana
