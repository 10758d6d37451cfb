/*
 * Renders test music from parameters and hands samples to ffmpeg for encoding. syntezuj first
 * fixes the beat times, then adds drums, riff, bass and pad beat by beat into one stereo buffer of
 * doubles, lays the sub over the whole length, and finally scales and interleaves the result as
 * floats. Noise and timing come from seeded generators drawn in a fixed order, so adding or moving
 * a draw changes the noise that follows. Both zakoduj and przekoduj end in _ffmpeg, which picks
 * the codec from the output's extension.
 */
#include "tests/wsparcie/syntezator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

#include "korvana/wspolne/proces.h"

namespace korvana::testy {
namespace {

constexpr double PI2 = 2.0 * std::numbers::pi;

// splitmix64: small, fast and the same everywhere (std distributions are not).
struct Losowe {
    std::uint64_t stan;
    // The added constant gives seed 0 a nonzero starting state.
    explicit Losowe(std::uint64_t ziarno) : stan(ziarno * 0x9E3779B97F4A7C15ull + 0x2545F4914F6CDD1Dull) {}
    std::uint64_t nastepna() {
        std::uint64_t z = (stan += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The top 53 bits fill a double's precision, and the added half keeps the result above 0, so
    // the logarithm in gauss() stays finite.
    double jednostajna() { return (static_cast<double>(nastepna() >> 11) + 0.5) / 9007199254740992.0; }
    double gauss() {
        // The Box-Muller transform: two uniform draws make one normal value with mean 0 and
        // deviation 1.
        return std::sqrt(-2.0 * std::log(jednostajna())) * std::cos(PI2 * jednostajna());
    }
};

// One cycle of a band-limited sawtooth with `harmonicznych` partials (1/h).
std::vector<double> _tablica_pily(int harmonicznych) {
    // The sum is not normalised, so its peak lies above 1; the final scaling in syntezuj takes
    // care of the level.
    std::vector<double> t(4096);
    for (std::size_t i = 0; i < t.size(); ++i) {
        double v = 0;
        for (int h = 1; h <= harmonicznych; ++h)
            v += std::sin(PI2 * h * static_cast<double>(i) / static_cast<double>(t.size())) / h;
        t[i] = v;
    }
    return t;
}

double _z_tablicy(const std::vector<double>& t, double faza) {
    // Only the fraction of the phase counts, so callers may pass an ever-growing hz * t. Values
    // between entries are interpolated linearly, and the last entry is followed by the first to
    // close the cycle.
    const double x = (faza - std::floor(faza)) * static_cast<double>(t.size());
    const auto i = static_cast<std::size_t>(x) % t.size();
    const double f = x - std::floor(x);
    return t[i] + (t[(i + 1) % t.size()] - t[i]) * f;
}

// MIDI note 69 at 0 cents gives 440 Hz, note 81 gives 880, and 100 cents equal one semitone.
double _hz(double midi, double centy) { return 440.0 * std::pow(2.0, (midi - 69.0 + centy / 100.0) / 12.0); }

// Beat times under the (possibly changing) tempo.
std::vector<double> _uderzenia(const ParametrySyntezy& p) {
    std::vector<double> u;
    double t = p.pierwsze_uderzenie_s;
    while (t < p.sekundy) {
        u.push_back(t);
        // The tempo is read once at each beat. Going from 120 to 140 over 4 s starting at 10 s, a
        // beat at 12 s is halfway, so it uses 130 and the next comes 0.4615 s later. A change
        // length of 0 jumps at once. The tempo must be positive for t to advance.
        double bpm = p.bpm;
        if (p.bpm_po && t >= p.zmiana_s) {
            const double postep =
                p.zmiana_dlugosc_s > 0 ? std::min(1.0, (t - p.zmiana_s) / p.zmiana_dlugosc_s) : 1.0;
            bpm = p.bpm + (*p.bpm_po - p.bpm) * postep;
        }
        t += 60.0 / bpm;
    }
    return u;
}

bool _w_zakresach(double t, const std::vector<std::pair<double, double>>& zakresy) {
    // Ranges are half-open: a beat exactly at the end of a gap sounds again.
    return std::any_of(zakresy.begin(), zakresy.end(), [t](const auto& z) { return t >= z.first && t < z.second; });
}

// Two-channel mix buffer with per-voice panning (−1 left … +1 right).
struct Miks {
    std::vector<double> l, p;
    int sr;
    Miks(std::size_t n, int sr_) : l(n, 0.0), p(n, 0.0), sr(sr_) {}
    void dodaj(std::size_t i, double v, double pan = 0.0) {
        // Sounds may run past the end of the track; their tails are dropped here, so callers need
        // no length check.
        if (i >= l.size()) return;
        // Panning only weakens the far side: pan 0.3 gives the left 0.7 and the right 1.0.
        l[i] += v * (1.0 - std::max(pan, 0.0));
        p[i] += v * (1.0 + std::min(pan, 0.0));
    }
};

// Noise burst through a simple filter: `gorno` > 0 keeps the highs (first
// difference), otherwise a one-pole low-pass; exponential decay `tau`.
void _szumowy(Miks& m, Losowe& los, double t0, double dlugosc, double tau, double poziom, bool gorno, double pan) {
    // Jitter can make the start negative, which wraps to a huge index. Those samples are dropped
    // by dodaj, and start + k wraps back to 0 in step, so the rest of the sound lands where it
    // should.
    const auto start = static_cast<std::size_t>(std::llround(t0 * m.sr));
    const auto n = static_cast<std::size_t>(dlugosc * m.sr);
    double poprz = 0, lp = 0;
    for (std::size_t k = 0; k < n; ++k) {
        const double x = los.gauss();
        double y;
        if (gorno) {
            y = (x - poprz) * 0.5;
            poprz = x;
        } else {
            lp += 0.3 * (x - lp);
            y = lp;
        }
        m.dodaj(start + k, poziom * y * std::exp(-static_cast<double>(k) / m.sr / tau), pan);
    }
}

void _stopa(Miks& m, double t, double poziom) {
    if (t < 0) return;
    const auto start = static_cast<std::size_t>(std::llround(t * m.sr));
    double faza = 0;
    const auto dl = static_cast<std::size_t>(0.3 * m.sr);
    for (std::size_t k = 0; k < dl; ++k) {
        const double tt = static_cast<double>(k) / m.sr;
        // The pitch falls from 150 Hz towards 50 Hz. The phase is summed sample by sample because
        // the frequency changes; sin(2π·f·t) with a moving f would give the wrong pitch.
        faza += PI2 * (50.0 + 100.0 * std::exp(-tt / 0.03)) / m.sr;
        m.dodaj(start + k, poziom * std::sin(faza) * std::exp(-tt / 0.12));
    }
}

// A decaying sine whose pitch falls slightly: the body of a snare or a tom.
void _ton_bebna(Miks& m, double t, double hz, double tau, double poziom, double pan) {
    if (t < 0) return;
    const auto start = static_cast<std::size_t>(std::llround(t * m.sr));
    // After five time constants the level is under 1 %, so the cut isn't heard as a click: tau
    // 0.05 lasts 0.25 s.
    const auto dl = static_cast<std::size_t>(5 * tau * m.sr);
    double faza = 0;
    for (std::size_t k = 0; k < dl; ++k) {
        const double tt = static_cast<double>(k) / m.sr;
        faza += PI2 * hz * (1.0 + 0.3 * std::exp(-tt / 0.02)) / m.sr;
        m.dodaj(start + k, poziom * std::sin(faza) * std::exp(-tt / tau), pan);
    }
}

void _werbel(Miks& m, Losowe& los, double t, double poziom) {
    // Leaving before _szumowy also means that a skipped hit takes no values from the noise
    // generator.
    if (t < 0) return;
    _ton_bebna(m, t, 190.0, 0.05, poziom * 0.6, -0.1);
    _szumowy(m, los, t, 0.18, 0.05, poziom, true, -0.1);
}

// In a pattern "x" is a full hit, "o" a half-strength one, and any other character a rest.
double _poziom_kroku(char c) { return c == 'x' || c == 'X' ? 1.0 : c == 'o' ? 0.5 : 0.0; }

}  // namespace

Synteza syntezuj(const ParametrySyntezy& p) {
    if (p.kanaly != 1 && p.kanaly != 2) throw std::invalid_argument("syntezuj: 1 albo 2 kanały");
    const int sr = p.czestotliwosc;
    const auto n = static_cast<std::size_t>(std::llround(p.sekundy * sr));
    Miks m(n, sr);
    Losowe los(p.ziarno);
    Synteza wynik;
    wynik.czestotliwosc = sr;
    wynik.kanaly = p.kanaly;
    // The result reports these exact beat times; jitter and swing move the sounds but not the
    // reported beats.
    wynik.uderzenia = _uderzenia(p);
    // At least 1, as it divides and takes remainders below. Positions in the bar count from 0, so
    // a metre of 4 gives 0, 1, 2, 3, 0.
    const int metrum = std::max(1, p.metrum);
    for (std::size_t b = 0; b < wynik.uderzenia.size(); ++b) wynik.w_takcie.push_back(static_cast<int>(b % metrum));

    // Natural scale of the key, for chord thirds and fifths.
    const std::vector<int> dur{0, 2, 4, 5, 7, 9, 11}, mol{0, 2, 3, 5, 7, 8, 10};
    // A custom scale counts only with exactly seven steps, which the riff's division by 7 relies
    // on; otherwise the minor or major scale is used.
    const auto& skala = p.skala.size() == 7 ? p.skala : p.moll ? mol : dur;
    // Whether a pitch class belongs to the key: the scale's steps count from the tonic.
    auto w_skali = [&](int pc) {
        // Adding 12 before the second remainder brings negative differences into range: -3 becomes
        // 9.
        return std::find(skala.begin(), skala.end(), (((pc - p.tonika) % 12) + 12) % 12) != skala.end();
    };

    const auto pila_basu = _tablica_pily(8);
    const auto pila_padu = _tablica_pily(6);
    const auto& u = wynik.uderzenia;
    // Timing offsets have their own generator, so jitter doesn't use up values from the noise
    // stream.
    Losowe los_czasu(p.ziarno + 7919u);
    auto rozrzut = [&] { return p.rozrzut_ms > 0 ? los_czasu.gauss() * p.rozrzut_ms / 1000.0 : 0.0; };
    for (std::size_t b = 0; b < u.size(); ++b) {
        const double t = u[b];
        // The last beat has no successor and borrows the interval before it; a lone beat falls
        // back to the starting tempo.
        const double okres = b + 1 < u.size() ? u[b + 1] - t : (b > 0 ? t - u[b - 1] : 60.0 / p.bpm);
        const bool perkusja = !_w_zakresach(t, p.bez_perkusji);
        const auto start = static_cast<std::size_t>(std::llround(t * sr));
        const int w_takcie = wynik.w_takcie[b];
        const std::size_t takt = b / metrum;
        if (!p.wzor) {
            if (perkusja && p.stopa > 0) _stopa(m, t + rozrzut(), p.stopa);
            if (perkusja && p.klik > 0) _szumowy(m, los, t, 0.004, 0.001, p.klik, true, 0.0);
            if (perkusja && p.hihat > 0) _szumowy(m, los, t + okres / 2 + rozrzut(), 0.06, 0.015, p.hihat, true, 0.3);
            if (perkusja && p.klaskanie > 0 && (w_takcie == 1 || w_takcie == 3))
                for (int r = 0; r < 3; ++r) _szumowy(m, los, t + 0.008 * r, 0.12, 0.03, p.klaskanie, false, -0.2);
        } else if (w_takcie == 0) {
            // The bar's steps, spread over its beats as they fall.
            const auto& w = *p.wzor;
            // The longest pattern sets the step count, and shorter ones stay silent for the
            // remaining steps.
            const std::size_t kroki = std::max({w.stopa.size(), w.werbel.size(), w.hihat.size(), std::size_t{1}});
            // Measured up to the next bar's first beat, so a tempo change within the bar is spread
            // over its steps. A 2 s bar of 16 steps has steps of 0.125 s, and a swing of 0.2
            // delays the odd ones by 25 ms.
            const double dl_taktu = b + metrum < u.size() ? u[b + metrum] - t : okres * metrum;
            const double krok = dl_taktu / static_cast<double>(kroki);
            for (std::size_t i = 0; i < kroki; ++i) {
                const double tk = t + static_cast<double>(i) * krok + (i % 2 ? p.swing * krok : 0.0);
                // Gaps are tested for each step, as one may begin or end inside the bar that is
                // drawn here in one go.
                if (_w_zakresach(tk, p.bez_perkusji)) continue;
                if (i < w.stopa.size() && p.stopa > 0 && _poziom_kroku(w.stopa[i]) > 0)
                    _stopa(m, tk + rozrzut(), p.stopa * _poziom_kroku(w.stopa[i]));
                if (i < w.werbel.size() && p.werbel > 0 && _poziom_kroku(w.werbel[i]) > 0)
                    _werbel(m, los, tk + rozrzut(), p.werbel * _poziom_kroku(w.werbel[i]));
                if (i < w.hihat.size() && p.hihat > 0 && _poziom_kroku(w.hihat[i]) > 0)
                    _szumowy(m, los, tk + rozrzut(), 0.05, 0.012, p.hihat * _poziom_kroku(w.hihat[i]), true, 0.3);
            }
        }
        if (perkusja && p.tomy > 0 && p.tomy_hz > 0 && w_takcie == metrum - 1) {
            _ton_bebna(m, t, p.tomy_hz, 0.18, p.tomy, 0.4);
            _ton_bebna(m, t + okres / 2, p.tomy_hz, 0.18, p.tomy, 0.4);
        }
        if (perkusja && p.crash > 0 && w_takcie == 0 && takt % std::max(1, p.taktow_crash) == 0)
            _szumowy(m, los, t, 2.5, 0.8, p.crash, true, 0.1);

        // Chord of this bar.
        const std::size_t akord = p.akordy.empty() ? 0 : (takt / std::max(1, p.taktow_na_akord)) % p.akordy.size();
        const int pierwiastek = ((p.tonika + (p.akordy.empty() ? 0 : p.akordy[akord])) % 12 + 12) % 12;
        // The minor third wins if it lies in the key. In C major, D gets 3 because F belongs to
        // the scale, while C gets 4. B gets the diminished fifth, 6, because F sharp does not
        // belong.
        const int tercja = w_skali(pierwiastek + 3) ? 3 : 4;
        const int kwinta = w_skali(pierwiastek + 7) ? 7 : 6;

        if (p.riff > 0 && !p.riff_stopnie.empty()) {
            // Two notes a beat, each a plucked sawtooth.
            for (int pol = 0; pol < 2; ++pol) {
                // Notes are counted from the start of the track, so a riff whose length doesn't
                // fit the bar drifts across the bar lines.
                const std::size_t nr = 2 * b + static_cast<std::size_t>(pol);
                const int st = p.riff_stopnie[nr % p.riff_stopnie.size()];
                // Steps from 7 up move to higher octaves: step 9 in C major is scale step 2 one
                // octave up, 60 + 4 + 12 = 76. Steps must not be negative, as the remainder
                // indexes the scale.
                const int nuta = 60 + p.tonika + skala[static_cast<std::size_t>(st % 7)] + 12 * (st / 7);
                const double hz = _hz(nuta, p.odstrojenie_centy);
                const auto s0 = static_cast<std::size_t>(std::llround((t + pol * okres / 2) * sr));
                const auto dl = static_cast<std::size_t>(okres * 0.48 * sr);
                for (std::size_t k = 0; k < dl; ++k) {
                    const double tt = static_cast<double>(k) / sr;
                    // A 4 ms ramp avoids a click at the start, then the note decays with a time
                    // constant of 0.12 s.
                    const double obw = std::min(1.0, tt / 0.004) * std::exp(-tt / 0.12);
                    m.dodaj(s0 + k, p.riff * 0.3 * obw * _z_tablicy(pila_padu, hz * tt), 0.1);
                }
            }
        }
        if (p.bas > 0 && !_w_zakresach(t, p.bez_basu)) {
            // Off-beat eighth: half a beat after the beat, lasting under half a beat.
            const double hz = _hz(36 + (pierwiastek + p.bas_interwal) % 12, p.odstrojenie_centy);
            const auto s0 = static_cast<std::size_t>(std::llround((t + okres / 2) * sr));
            const auto dl = static_cast<std::size_t>(okres * 0.45 * sr);
            for (std::size_t k = 0; k < dl; ++k) {
                const double tt = static_cast<double>(k) / sr;
                const double obw = std::min(1.0, tt / 0.005) * std::exp(-tt / 0.15);
                m.dodaj(s0 + k, p.bas * 0.5 * obw * _z_tablicy(pila_basu, hz * tt));
            }
        }
        if (p.pad > 0) {
            // Sustained for the whole beat with a soft attack, phase continuous across beats.
            const std::array<int, 4> nuty{60 + pierwiastek, 60 + pierwiastek + tercja, 60 + pierwiastek + kwinta,
                                          72 + pierwiastek};
            const auto koniec = b + 1 < u.size() ? static_cast<std::size_t>(std::llround(u[b + 1] * sr)) : n;
            // The first beat's chord also fills the time before that beat, and the last one holds
            // to the end, so the pad has no gaps.
            const std::size_t od = b == 0 ? 0 : start;
            for (int nuta : nuty) {
                const double hz = _hz(nuta, p.odstrojenie_centy);
                for (std::size_t k = od; k < std::min(koniec, n); ++k) {
                    const double tt = static_cast<double>(k) / sr;
                    // The level swings slowly between 0.7 and 1.0 every 4 s; adding the note
                    // number shifts the phase so the voices don't swell together.
                    const double lfo = 0.85 + 0.15 * std::sin(PI2 * 0.25 * tt + nuta);
                    m.dodaj(k, p.pad * 0.18 * lfo * _z_tablicy(pila_padu, hz * tt), nuta % 2 ? 0.15 : -0.15);
                }
            }
        }
    }
    if (p.sub > 0) {
        // A held sine an octave under the bass register, faded in and out at the bass gaps.
        const double hz = _hz(24 + ((p.tonika + p.sub_interwal) % 12 + 12) % 12, p.odstrojenie_centy);
        double wzm = 0;
        for (std::size_t k = 0; k < n; ++k) {
            const double tt = static_cast<double>(k) / sr;
            // The level follows its target with a 20 ms time constant, as switching the sine
            // abruptly would click. It starts at 0, so the track's start is faded in as well.
            wzm += ((_w_zakresach(tt, p.bez_basu) ? 0.0 : 1.0) - wzm) * (1.0 / (0.02 * sr));
            m.dodaj(k, p.sub * 0.5 * wzm * std::sin(PI2 * hz * tt));
        }
    }
    // The tiny floor avoids a division by zero when nothing was played, and silence stays silence.
    double szczyt = 1e-12;
    for (std::size_t i = 0; i < n; ++i) szczyt = std::max({szczyt, std::abs(m.l[i]), std::abs(m.p[i])});
    // The loudest sample of either channel lands on p.szczyt, so the voice levels matter only
    // relative to one another.
    const double skala_glosnosci = p.szczyt / szczyt;
    wynik.probki.resize(n * p.kanaly);
    for (std::size_t i = 0; i < n; ++i) {
        if (p.kanaly == 1) {
            // The peak was measured per channel, so a panned sound can end up lower in mono: 0.7
            // and 1.0 average to 0.85.
            wynik.probki[i] = static_cast<float>(0.5 * (m.l[i] + m.p[i]) * skala_glosnosci);
        } else {
            wynik.probki[2 * i] = static_cast<float>(m.l[i] * skala_glosnosci);
            wynik.probki[2 * i + 1] = static_cast<float>(m.p[i] * skala_glosnosci);
        }
    }
    return wynik;
}

std::vector<float> szum(double sekundy, int czestotliwosc, int kanaly, std::uint32_t ziarno, double poziom) {
    Losowe los(ziarno);
    // Each interleaved sample is drawn separately, so the channels carry different noise.
    std::vector<float> v(static_cast<std::size_t>(std::llround(sekundy * czestotliwosc)) * kanaly);
    for (auto& x : v) x = static_cast<float>(std::clamp(los.gauss() * poziom, -1.0, 1.0));
    return v;
}

void kwantyzuj(std::vector<float>& probki, int bity) {
    // For 16 bits the scale is 32768. Full-scale 1.0 would round to 32768, which the format can't
    // hold, so it is clamped to 32767 / 32768, while -1.0 stays exact.
    const double skala = std::ldexp(1.0, bity - 1);
    for (auto& x : probki)
        x = static_cast<float>(std::clamp(std::nearbyint(x * skala), -skala, skala - 1) / skala);
}

namespace {

std::vector<std::string> _kodek(const std::filesystem::path& wyjscie, const OpcjeKodowania& o) {
    auto ext = wyjscie.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    // Depth matters for the lossless formats and kbps for the lossy ones; anything above 16 bits
    // is written as 24.
    const bool b24 = o.bity > 16;
    if (ext == ".flac") {
        if (b24) return {"-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24"};
        return {"-c:a", "flac", "-sample_fmt", "s16"};
    }
    if (ext == ".wav") return {"-c:a", b24 ? "pcm_s24le" : "pcm_s16le"};
    if (ext == ".aiff" || ext == ".aif") return {"-c:a", b24 ? "pcm_s24be" : "pcm_s16be"};
    const std::string kbps = std::to_string(o.kbps) + "k";
    if (ext == ".mp3") return {"-c:a", "libmp3lame", "-b:a", kbps};
    if (ext == ".m4a" || ext == ".aac" || ext == ".mp4") return {"-c:a", "aac", "-b:a", kbps};
    if (ext == ".ogg") return {"-c:a", "libvorbis", "-b:a", kbps};
    throw std::invalid_argument("zakoduj: nieznane rozszerzenie " + ext);
}

void _ffmpeg(std::vector<std::string> argv, const std::filesystem::path& wyjscie, const OpcjeKodowania& o,
             std::string wejscie) {
    // An unknown extension throws here, before any process starts.
    const auto kodek = _kodek(wyjscie, o);
    argv.insert(argv.end(), kodek.begin(), kodek.end());
    // Extra options come after the codec's own, so they can override them, and before the output
    // path, since ffmpeg applies options to the file that follows.
    argv.insert(argv.end(), o.dodatkowe.begin(), o.dodatkowe.end());
    argv.push_back(wyjscie.string());
    OpcjeProcesu op;
    op.limit_s = 300;
    op.wejscie = std::move(wejscie);
    const auto w = uruchom_proces(argv, op);
    if (!w.ok()) throw std::runtime_error("ffmpeg nie zakodował " + wyjscie.string() + ": " + w.blad + w.bledy);
}

}  // namespace

void zakoduj(const std::vector<float>& probki, int czestotliwosc, int kanaly, const std::filesystem::path& wyjscie,
             const OpcjeKodowania& o) {
    std::string surowe(probki.size() * sizeof(float), '\0');
    // The floats are copied byte for byte and declared as f32le, which relies on a little-endian
    // machine.
    std::memcpy(surowe.data(), probki.data(), surowe.size());
    _ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "f32le", "-ar", std::to_string(czestotliwosc), "-ac",
             std::to_string(kanaly), "-i", "pipe:0"},
            wyjscie, o, std::move(surowe));
}

void zakoduj(const Synteza& s, const std::filesystem::path& wyjscie, const OpcjeKodowania& o) {
    zakoduj(s.probki, s.czestotliwosc, s.kanaly, wyjscie, o);
}

void przekoduj(const std::filesystem::path& wejscie, const std::filesystem::path& wyjscie, const OpcjeKodowania& o) {
    // The input's own header tells ffmpeg the rate and channels, so unlike in zakoduj none are
    // passed and standard input stays empty.
    _ffmpeg({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", wejscie.string()}, wyjscie, o, {});
}

}  // namespace korvana::testy
