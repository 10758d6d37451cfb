/*
 * Judges whether a file's sound lives up to its format, from where the spectrum ends and what
 * traces a lossy encoder leaves near that edge. analyze reads the file's properties, decodes up to
 * a minute from the middle as stereo and passes the samples to _pomiar, which fills one Cechy
 * record. That record goes to the lossless or the lossy grader, and the bit-depth check may lower
 * the grade afterwards. Clipped samples are located first, because both spectral passes use them
 * to choose frames. The band grader returns at the first rule that fits, so the order of its rules
 * is part of the verdict.
 */
#include "korvana/analiza/quality.h"

#include <taglib/mp4file.h>
#include <taglib/mp4properties.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <limits>
#include <tuple>
#include <vector>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/analiza/ramki_kodeka.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json_typy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::quality {
namespace {

constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();

std::string _khz(double hz) {
    char b[32];
    std::snprintf(b, sizeof b, "%.1f kHz", hz / 1000.0);
    return b;
}

// Quantisation floor of 16-bit audio in a Hann-windowed frame, both channels, dB.
double _dno_16bit(std::size_t ramka) {
    // Rounding with a step of 2^-15 leaves noise of 2^-30 / 12 per sample; 0.375 is the mean
    // square of a Hann window and 2 stands for the channels. For 2048 samples the product is
    // 2^-23, about -69.2 dB; for 512 it is 2^-25, about -75.3 dB.
    return 10.0 * std::log10(static_cast<double>(ramka) * 0.375 * 2.0 * std::ldexp(1.0, -30) / 12.0);
}

// The small addend turns zero power into -200 dB instead of minus infinity.
double _db(double moc) { return 10.0 * std::log10(moc + 1e-20); }

// Sample-frame indices holding a clipped sample in either channel: within
// 1e-6 of the channel's extreme, when that extreme passes ±0.5.
std::vector<std::size_t> _przyciete(std::span<const float> x) {
    const std::size_t n = x.size() / 2;
    float mx[2] = {-INFINITY, -INFINITY}, mn[2] = {INFINITY, INFINITY};
    for (std::size_t i = 0; i < n; ++i)
        for (int k = 0; k < 2; ++k) {
            const float v = x[2 * i + k];
            // NaN fails both comparisons, so it never becomes an extreme.
            mx[k] = v > mx[k] ? v : mx[k];
            mn[k] = v < mn[k] ? v : mn[k];
        }
    std::vector<std::size_t> wynik;
    for (int k = 0; k < 2; ++k) {
        // A quiet channel is skipped altogether. A louder one yields at least its own peak sample,
        // even when nothing was cut off.
        const bool gora = mx[k] > 0.5f, dol = mn[k] < -0.5f;
        if (!gora && !dol) continue;
        // A side that does not qualify gets an infinite limit, which no finite sample reaches.
        const double g = gora ? static_cast<double>(mx[k]) - 1e-6 : INFINITY;
        const double d = dol ? static_cast<double>(mn[k]) + 1e-6 : -INFINITY;
        for (std::size_t i = 0; i < n; ++i) {
            const double v = x[2 * i + k];
            if (v >= g || v <= d) wynik.push_back(i);
        }
    }
    // Each channel appended its own ascending run, so the joined list must be sorted for the
    // binary search in _czysta. A frame clipped in both channels appears twice, which does no harm
    // there.
    std::sort(wynik.begin(), wynik.end());
    return wynik;
}

// Tells whether the half-open range [od, do_) holds no clipped index; the list must be sorted.
// With clips at 100 and 5000, the range 1024–3072 finds 5000 first and is clean.
bool _czysta(const std::vector<std::size_t>& przyciete, std::size_t od, std::size_t do_) {
    auto it = std::lower_bound(przyciete.begin(), przyciete.end(), od);
    return it == przyciete.end() || *it >= do_;
}

// Frame power spectra summed over both channels, one frame at a time.
class WidmaStereo {
public:
    WidmaStereo(std::span<const float> x, std::size_t ramka)
        : x_(x), ramka_(ramka), okno_(numeryka::okno_hanna(ramka)), l_(ramka), p_(ramka), ml_(ramka / 2 + 1),
          mp_(ramka / 2 + 1) {}
    std::size_t binow() const { return ramka_ / 2 + 1; }
    // Adds the powers of the channels instead of mixing the samples, so sound in opposite phase
    // does not cancel. The caller keeps start + ramka within the signal. The work arrays are
    // reused between calls, so one object serves one thread at a time.
    void moc(std::size_t start, std::span<double> wy) {
        for (std::size_t i = 0; i < ramka_; ++i) {
            l_[i] = x_[2 * (start + i)];
            p_[i] = x_[2 * (start + i) + 1];
        }
        numeryka::moc_widma(std::span<const float>(l_), okno_, ml_);
        numeryka::moc_widma(std::span<const float>(p_), okno_, mp_);
        for (std::size_t k = 0; k < wy.size(); ++k) wy[k] = ml_[k] + mp_[k];
    }

private:
    // A view only: the samples must outlive this object.
    std::span<const float> x_;
    std::size_t ramka_;
    std::vector<double> okno_;
    std::vector<float> l_, p_;
    std::vector<double> ml_, mp_;
};

std::string _zrodlo_z_ciecia(double cutoff) {
    std::string z;
    if (cutoff < 17500)
        z = "MP3/AAC ~128 kbps";
    else if (cutoff < 19200)
        z = "MP3 ~192 kbps / V2";
    else if (cutoff < 19800)
        z = "MP3 ~256 kbps";
    else
        z = "MP3 320 kbps";
    return z + " (pasmo ~" + std::to_string(std::lround(cutoff / 1000.0)) + " kHz)";
}

// Orders the grades so that they can be compared; any text other than bad or warn ranks lowest.
int _ranga(const std::string& grade) { return grade == "bad" ? 2 : grade == "warn" ? 1 : 0; }

// An .m4a or .mp4 name fits lossless ALAC as well as lossy AAC, so the codec itself is asked. A
// file that cannot be read counts as not ALAC.
bool _alac(const std::filesystem::path& plik) {
    TagLib::MP4::File f(plik.c_str(), true, TagLib::AudioProperties::Fast);
    const auto* w = f.isValid() ? f.audioProperties() : nullptr;
    return w && w->codec() == TagLib::MP4::Properties::ALAC;
}

std::string _opis_kbps(int kbps, int kanaly) { return std::to_string(kbps) + " kbps" + (kanaly == 1 ? " mono" : ""); }

std::string _ocena_kbps(int kbps, int kanaly, const std::string& ext) {
    // Rates are compared per channel, with AAC-type extensions credited 1.4 times. Stereo at 256
    // kbps gives 128, a warn, for .mp3, but 179.2, an ok, for .m4a. The max avoids dividing by a
    // channel count of 0.
    double na_kanal = static_cast<double>(kbps) / std::max(1, kanaly);
    if (ext == ".m4a" || ext == ".mp4" || ext == ".aac") na_kanal *= 1.4;
    return na_kanal >= 150 ? "ok" : na_kanal >= 90 ? "warn" : "bad";
}

}  // namespace

bool bezstratne_ext(const std::string& ext) {
    return ext == ".flac" || ext == ".wav" || ext == ".aiff" || ext == ".aif";
}

json cechy_json(const Cechy& c) {
    // Measurements that were not taken, or are not finite, become null.
    auto l = [](std::optional<double> v) { return v && std::isfinite(*v) ? json(numeryka::zaokraglij(*v, 4)) : json(nullptr); };
    return json{{"sr", l(c.sr)},          {"cutoff", l(c.cutoff)}, {"sciana_db", l(c.sciana_db)},
                {"zaniki", l(c.zaniki)},  {"cisza_db", l(c.cisza_db)}, {"dziury", l(c.dziury)},
                {"ramek", l(c.ramek)},    {"przyciete_ramki", l(c.przyciete_ramki)},
                {"siatka_kodeka", l(c.siatka_kodeka)}};
}

// By hand for the measurements: rounded, and an empty object (not null) when none were taken.
void to_json(json& j, const QualityReport& r) {
    j = json{{"path", r.path},
             {"ext", r.ext},
             {"sample_rate", r.sample_rate},
             {"cutoff_hz", r.cutoff_hz},
             {"grade", r.grade},
             {"verdict", r.verdict},
             {"cechy", r.cechy ? cechy_json(*r.cechy) : json::object()}};
    pola::zapisz(j, "nominal_bits", r.nominal_bits);
    pola::zapisz(j, "effective_bits", r.effective_bits);
    pola::zapisz(j, "bitrate_kbps", r.bitrate_kbps);
}

bool rekord_pasuje(const json& j) {
    return ma_pola(j, {{"grade", Typ::tekst, true},
                       {"verdict", Typ::tekst},
                       {"cutoff_hz", Typ::liczba_lub_null},
                       {"bitrate_kbps", Typ::liczba_lub_null},
                       {"sample_rate", Typ::liczba_lub_null},
                       {"effective_bits", Typ::liczba_lub_null}});
}

json do_cache(const QualityReport& r) {
    const json j = r;
    json c;
    // These are the names rekord_pasuje checks, so the two lists have to change together. The path
    // and the raw measurements are not stored.
    for (const char* k : {"grade", "verdict", "cutoff_hz", "bitrate_kbps", "sample_rate", "effective_bits"}) c[k] = j[k];
    return c;
}

namespace {
std::optional<double> _zaniki_z(std::span<const float> x, int sr, double cutoff,
                                const std::vector<std::size_t>& przyciete);

// Where the band really ends: the top of the steepest 300 Hz descent within
// 1.5 kHz under the threshold cut-off, and that descent in dB. An encoder's
// wall leaves a skirt that the fixed threshold meets hundreds of Hz too high.
std::pair<double, double> _krawedz(const std::vector<double>& poziom, double cutoff) {
    std::pair<double, double> w{0.0, 0.0};
    // Three bands of 100 Hz make up the 300 Hz descent. For a cut-off of 17000 the candidates have
    // centres from 15550 to 16950; if the steepest drop starts in the band 16000–16100, the edge
    // is its top, 16100. Without a drop the result stays {0, 0}, which the callers read as no edge
    // found.
    for (std::size_t p = 0; p + 3 < poziom.size(); ++p) {
        const double srodek = (static_cast<double>(p) + 0.5) * 100.0;
        const double spadek = poziom[p] - poziom[p + 3];
        if (srodek >= cutoff - 1500 && srodek <= cutoff && spadek > w.second) w = {srodek + 50.0, spadek};
    }
    return w;
}
}  // namespace

std::optional<Cechy> _pomiar(std::span<const float> x, int sr) {
    const std::size_t n = x.size() / 2;
    // Less than ten seconds of sound is not measured at all.
    if (sr <= 0 || n < 10u * static_cast<std::size_t>(sr)) return std::nullopt;
    const auto przyciete = _przyciete(x);
    // The longer frame at high rates keeps the bins similarly narrow: about 21.5 Hz at 44.1 kHz
    // and 23.4 Hz at 96 kHz.
    const std::size_t ramka = sr <= 50000 ? 2048 : 4096, hop = ramka / 2;
    const std::size_t F = numeryka::liczba_ramek(n, ramka, hop);
    if (F == 0) return std::nullopt;
    WidmaStereo widma(x, ramka);
    const std::size_t B = widma.binow();

    // One pass of FFTs; spectra kept as floats (about 10 MB for 60 s at 44.1 kHz).
    std::vector<float> P(F * B);
    std::vector<double> calk(F), moc(B);
    std::vector<char> czysta(F);
    std::size_t przycietych = 0;
    for (std::size_t i = 0; i < F; ++i) {
        widma.moc(i * hop, moc);
        double s = 0;
        for (std::size_t k = 0; k < B; ++k) {
            P[i * B + k] = static_cast<float>(moc[k]);
            s += moc[k];
        }
        calk[i] = s;
        czysta[i] = _czysta(przyciete, i * hop, i * hop + ramka);
        przycietych += !czysta[i];
    }
    // 10 dB below the 20th percentile of frame energy, to keep near-silent passages out of the
    // mean. The strict comparison below drops digital silence even when this threshold is 0.
    const double prog = 0.1 * numeryka::percentyl(calk, 20);
    std::vector<std::size_t> aktywne, uzyte;
    for (std::size_t i = 0; i < F; ++i)
        if (calk[i] > prog) {
            aktywne.push_back(i);
            if (czysta[i]) uzyte.push_back(i);
        }
    // Clipping spreads energy across the whole band and can hide the real edge, so clean frames
    // are preferred, but only when enough remain. With 1000 active frames and 150 clean ones, the
    // limit is 200 and all active frames are used.
    if (static_cast<double>(uzyte.size()) < std::max(20.0, 0.2 * static_cast<double>(aktywne.size()))) uzyte = aktywne;
    if (uzyte.empty()) return std::nullopt;

    // Mean spectrum in 100 Hz bands.
    const double nyquist = sr / 2.0;
    const double na_bin = static_cast<double>(sr) / static_cast<double>(ramka);
    const auto pasm = static_cast<std::size_t>(std::floor(nyquist / 100.0));
    std::vector<double> suma(pasm, 0.0);
    std::vector<std::size_t> ile(pasm, 0);
    for (std::size_t k = 0; k < B; ++k) {
        const auto p = static_cast<std::size_t>(std::floor(static_cast<double>(k) * na_bin / 100.0));
        // The bins above the last whole band are dropped: at 44.1 kHz there are 220 bands, so
        // anything from 22000 Hz up is left out.
        if (p >= pasm) continue;
        double s = 0;
        for (auto i : uzyte) s += P[i * B + k];
        suma[p] += s / static_cast<double>(uzyte.size());
        ++ile[p];
    }
    std::vector<double> poziom(pasm), srodek(pasm);
    for (std::size_t p = 0; p < pasm; ++p) {
        poziom[p] = _db(ile[p] ? suma[p] / static_cast<double>(ile[p]) : 0.0);
        srodek[p] = (static_cast<double>(p) + 0.5) * 100.0;
    }
    // Averages levels in dB, not powers, over bands whose centres lie strictly between the limits;
    // no such band gives no value.
    auto srednia = [&](double lo, double hi) -> std::optional<double> {
        double s = 0;
        int k = 0;
        for (std::size_t p = 0; p < pasm; ++p)
            if (srodek[p] > lo && srodek[p] < hi) {
                s += poziom[p];
                ++k;
            }
        if (k == 0) return std::nullopt;
        return s / k;
    };
    double odniesienie = 0;
    {
        int k = 0;
        for (std::size_t p = 0; p < pasm; ++p)
            if (srodek[p] >= 5000 && srodek[p] <= 14000) {
                odniesienie += poziom[p];
                ++k;
            }
        // Without bands in 5–14 kHz the reference is NaN, every comparison with it fails, and the
        // search below finds no cut-off.
        odniesienie = k ? odniesienie / k : NAN_;
    }

    Cechy c;
    c.sr = sr;
    c.ramek = static_cast<double>(F);
    c.przyciete_ramki = static_cast<double>(przycietych) / static_cast<double>(F);
    // Scans down from the top and stops at the first band less than 42 dB below the reference. If
    // that is band 200, its centre is 20050 and the cut-off is its upper end, 20100.
    for (std::size_t p = pasm; p-- > 0;)
        if (poziom[p] > odniesienie - 42.0) {
            c.cutoff = srodek[p] + 50.0;
            break;
        }
    const double co = c.cutoff;
    if (co > 0) {
        std::tie(c.krawedz, c.stromosc_db) = _krawedz(poziom, co);
        // The 300 Hz gap on each side keeps the slope itself out of both means: for 16000 Hz, the
        // range 15000–15700 is set against 16300–17000. Near the top of the spectrum there may be
        // no bands above, and the value stays unset.
        const auto pod = srednia(co - 1000, co - 300), nad = srednia(co + 300, co + 1000);
        if (pod && nad) c.sciana_db = *pod - *nad;
        // Level above the edge relative to the reference. The upper limit leaves out the two
        // topmost bands.
        if (pasm > 0)
            if (auto cisza = srednia(co + 300, srodek.back() - 100)) c.cisza_db = *cisza - odniesienie;
    }

    // Encoder holes: cells far below their frame's loudest bin just under the
    // edge (under the threshold cut-off the skirt of the wall would count as holes).
    const double ko = c.krawedz > 0 ? std::min(c.krawedz, co) : co;
    std::vector<std::size_t> biny;
    for (std::size_t k = 0; k < B; ++k) {
        const double f = static_cast<double>(k) * na_bin;
        if (f > ko - 3000 && f < ko - 150) biny.push_back(k);
    }
    if (co > 0 && biny.size() >= 8) {
        const double dno = _dno_16bit(ramka);
        std::size_t grajacych = 0, komorek = 0, dziur = 0;
        std::vector<double> db(biny.size());
        for (auto i : uzyte) {
            double mx = -std::numeric_limits<double>::infinity();
            for (std::size_t j = 0; j < biny.size(); ++j) {
                db[j] = _db(P[i * B + biny[j]]);
                mx = std::max(mx, db[j]);
            }
            // Only frames whose loudest bin stands more than 20 dB above the 16-bit noise floor
            // are counted; quieter ones say little about holes.
            if (!(mx > dno + 20.0)) continue;
            ++grajacych;
            komorek += biny.size();
            // A hole is a bin more than 40 dB below the loudest one in its own frame, so the
            // measure does not depend on the track's overall level.
            for (double v : db) dziur += v < mx - 40.0;
        }
        // With fewer than ten usable frames the value stays unset, and the grader reads that as 0,
        // no evidence.
        if (grajacych >= 10) c.dziury = static_cast<double>(dziur) / static_cast<double>(komorek);
    }
    // Works from the threshold cut-off, not the refined edge, and reuses the list of clipped
    // samples so that they are not searched for again.
    c.zaniki = _zaniki_z(x, sr, co, przyciete);
    return c;
}

// For callers that have no list of clipped samples yet.
std::optional<double> _zaniki(std::span<const float> x, int sr, double cutoff) {
    return _zaniki_z(x, sr, cutoff, _przyciete(x));
}

namespace {

std::optional<double> _zaniki_z(std::span<const float> x, int sr, double cutoff,
                                const std::vector<std::size_t>& przyciete) {
    const std::size_t n = x.size() / 2;
    // Frames are a quarter of the length used in _pomiar, about 11.6 ms at 44.1 kHz, because
    // dropouts are brief and a long frame would smear them.
    const std::size_t ramka = sr > 50000 ? 1024 : 512, hop = ramka / 2;
    const std::size_t F = numeryka::liczba_ramek(n, ramka, hop);
    const double nyquist = sr / 2.0;
    const double gora = std::min(cutoff, nyquist) - 200.0;
    // The range reaches down 4 kHz from just under the cut-off, but not below 6 kHz. A cut-off of
    // 16000 gives 11800–15800 and eight sub-bands; one under 7200 leaves less than 1 kHz and
    // yields no result.
    const double dol = std::max(gora - 4000.0, 6000.0);
    if (F < 50 || gora - dol < 1000.0) return std::nullopt;

    std::vector<char> czysta(F);
    for (std::size_t i = 0; i < F; ++i) czysta[i] = _czysta(przyciete, i * hop, i * hop + ramka);

    // Sub-bands of 500 Hz: bins of each.
    const double na_bin = static_cast<double>(sr) / static_cast<double>(ramka);
    std::vector<std::vector<std::size_t>> pasma;
    for (double b = dol; b <= gora - 500.0; b += 500.0) {
        std::vector<std::size_t> biny;
        for (std::size_t k = 0; k <= ramka / 2; ++k) {
            const double f = static_cast<double>(k) * na_bin;
            if (f >= b && f < b + 500.0) biny.push_back(k);
        }
        pasma.push_back(std::move(biny));
    }
    WidmaStereo widma(x, ramka);
    std::vector<double> moc(widma.binow());
    // Indexed by sub-band, then by frame, since the context below runs along time within one
    // sub-band.
    std::vector<std::vector<double>> L(pasma.size(), std::vector<double>(F));
    for (std::size_t i = 0; i < F; ++i) {
        widma.moc(i * hop, moc);
        for (std::size_t p = 0; p < pasma.size(); ++p) {
            double s = 0;
            for (auto k : pasma[p]) s += moc[k];
            L[p][i] = _db(pasma[p].empty() ? 0.0 : s / static_cast<double>(pasma[p].size()));
        }
    }
    const double dno = _dno_16bit(ramka);
    std::size_t liczone = 0, zanikow = 0;
    std::vector<double> okno;
    for (const auto& l : L) {
        for (std::size_t i = 0; i < F; ++i) {
            if (!czysta[i]) continue;
            // Context: median over the clean frames of ±8 frames (edges repeated).
            okno.clear();
            for (long d = -8; d <= 8; ++d) {
                // Clamping repeats the end frames: at i = 0, frame 0 enters the median nine times.
                const auto j = static_cast<std::size_t>(std::clamp<long>(static_cast<long>(i) + d, 0, static_cast<long>(F) - 1));
                if (czysta[j]) okno.push_back(l[j]);
            }
            double kontekst = -std::numeric_limits<double>::infinity();
            if (!okno.empty()) {
                // At most 17 values: sorting beats the general percentile here.
                std::sort(okno.begin(), okno.end());
                const std::size_t m = okno.size() / 2;
                kontekst = okno.size() % 2 ? okno[m] : 0.5 * (okno[m - 1] + okno[m]);
            }
            // With the context more than 25 dB above the noise floor, the dropout limit 15 dB
            // lower still lies over 10 dB above it, so noise alone does not set the verdict.
            if (!(kontekst > dno + 25.0)) continue;
            ++liczone;
            // With a context of -30 dB, a level of -47 counts as a dropout and -44 does not.
            zanikow += l[i] < kontekst - 15.0;
        }
    }
    // A share taken from fewer than 200 cells would be too coarse to use.
    if (liczone < 200) return std::nullopt;
    return static_cast<double>(zanikow) / static_cast<double>(liczone);
}

}  // namespace

namespace {

// The verdict from the band alone.
Ocena _ocena_pasma(const Cechy& c, int sr) {
    const double nyquist = sr / 2.0;
    const bool stroma = c.stromosc_db >= STROMOSC_KODEKA_DB;
    const bool ostra = (c.sciana_db && *c.sciana_db >= SCIANA_DB) || stroma;
    const bool cicho = c.cisza_db && *c.cisza_db <= CISZA_DB;
    // The second limit is 20850 Hz at 44.1 kHz; it lets files with a low sample rate count as full
    // band, although their spectrum ends early.
    const bool pelne = c.cutoff >= std::min(PELNE_PASMO_HZ, nyquist - 1200.0);
    // Measurements that were not taken count as 0, so missing evidence does not condemn a file
    // here.
    const double dziury = c.dziury.value_or(0.0), zaniki = c.zaniki.value_or(0.0);
    const double sciana = c.sciana_db.value_or(0.0);
    const auto khz = _khz(c.cutoff);
    // The zone is judged where the band really ends: an encoder's wall may
    // leave a skirt that carries the threshold cut-off into the 320 zone.
    const double krawedz = c.krawedz > 0 ? std::min(c.krawedz, c.cutoff) : c.cutoff;
    // Some encoders leave a residue above their wall: with its own traces
    // (height, holes, or a descent too steep for a mastering filter under the
    // zone where sample-rate converters cut) it condemns the file without
    // digital silence above it.
    const bool slady = sciana >= SCIANA_KODEKA_DB || dziury >= DZIURY_KODEKA || stroma;
    if (!pelne && ostra && (cicho || slady) && krawedz < STREFA_320_HZ) {
        const auto kk = _khz(krawedz);
        if (slady)
            return {"bad", "pasmo ucięte ostro na " + kk +
                               (cicho ? ", nad nim cyfrowa cisza" : ", ściana typowa dla kodeka") + " — transkod z " +
                               _zrodlo_z_ciecia(krawedz)};
        return {"warn", "pasmo ucięte na " + kk +
                            " bez wyraźnych śladów kodeka — master z mocnym filtrem albo transkod; sprawdź źródło"};
    }
    // What reaches this point has its edge at or above STREFA_320_HZ, since the rule above has
    // returned for lower ones. Sample-rate conversion can leave the same wall and silence there,
    // so a bad grade needs wall, holes and dropouts together.
    if (!pelne && ostra && cicho) {
        if (sciana >= SCIANA_320_DB && dziury >= DZIURY_320 && zaniki >= ZANIKI_320)
            return {"bad", "pasmo ucięte ostro na " + khz + ", nad nim cyfrowa cisza, pod nim ślady kodeka MP3 — transkod z " +
                               _zrodlo_z_ciecia(c.cutoff)};
        return {"warn", "ostra ściana na " + khz +
                            " — możliwy transkod z MP3 320 albo konwersja częstotliwości przy masteringu; sprawdź źródło"};
    }
    // With no edge to judge, holes and dropouts must both be present, and even then the result is
    // only a warning.
    if (pelne && zaniki >= ZANIKI_V0 && dziury >= DZIURY_V0)
        return {"warn", "pełne pasmo, ale z „dziurami” typowymi dla kodeka MP3 — możliwy transkod z MP3 V0; sprawdź źródło"};
    // Catches high-rate files whose sound ends where CD-rate sound would. At 96 kHz, 0.6 of
    // Nyquist is 28800 and the limit is 26500; at 88.2 kHz it is 26460.
    if (sr > 50000 && c.cutoff < std::min(0.6 * nyquist, 26500.0) && cicho) {
        char r[32];
        std::snprintf(r, sizeof r, "%g", sr / 1000.0);
        return {"warn", "deklarowane " + std::string(r) + " kHz, a dźwięk kończy się na " + khz +
                            " — przepróbkowane z 44,1/48 kHz (jakość CD, nie hi-res)"};
    }
    // Reached only when none of the rules above found a trace, so from here the height of the band
    // decides alone.
    if (pelne) return {"ok", "pełne pasmo — prawdziwy lossless"};
    if (c.cutoff >= PASMO_OK_HZ) return {"ok", "pasmo do " + khz + " z łagodnym zboczem — master z filtrem, bez śladów kodeka"};
    return {"warn", "pasmo tylko do " + khz + ", ale bez śladów kodeka — master z mocnym lowpassem (brzmi ciemniej)"};
}

}  // namespace

Ocena ocena_bezstratnego(const Cechy& c, int sr) {
    auto o = _ocena_pasma(c, sr);
    // Some encoders leave the band whole; their frame grid gives them away.
    // It only ever makes a verdict harsher.
    const double siatka = c.siatka_kodeka.value_or(0.0);
    if (siatka >= SIATKA_KODEKA && o.first != "bad")
        return {"bad", "zera współczynników na siatce ramek kodeka AAC — transkod ze stratnego pliku"};
    // A weak trace changes only an ok; an existing warning keeps its own, more specific text.
    if (siatka >= SIATKA_KODEKA_SLABA && o.first == "ok")
        return {"warn", "słabe ślady siatki ramek kodeka AAC — możliwy transkod z AAC o wysokiej przepływności; sprawdź źródło"};
    return o;
}

Ocena _ocena_stratnego(double cutoff, std::optional<int> kbps, int kanaly, const std::string& ext) {
    Ocena pasmo;
    if (cutoff >= 20900)
        pasmo = {"ok", "pełne pasmo — bardzo dobre 320"};
    else if (cutoff >= 19800)
        pasmo = {"ok", "typowe pasmo dla 320 kbps"};
    else if (cutoff >= 18300)
        pasmo = {"warn", "pasmo ~19 kHz — wygląda na źródło ~256 kbps / V0"};
    else if (cutoff >= 15300)
        pasmo = {"bad", "pasmo ~16 kHz — źródło ~128–192 kbps"};
    else
        pasmo = {"bad", "bardzo wąskie pasmo — kiepskie źródło"};
    if (!kbps) return pasmo;
    // For stereo the worse of the two grades wins. 320 kbps MP3 is ok by rate (160 per channel),
    // but a cut-off at 16000 is bad by band, so the file is bad and the text names both. When the
    // rate is graded as low or lower, its grade stands.
    const auto ocena = _ocena_kbps(*kbps, kanaly, ext);
    const auto opis = _opis_kbps(*kbps, kanaly);
    // A mono file is judged by its rate alone: a mono encoder at 128 kbps keeps the band.
    if (_ranga(pasmo.first) > _ranga(ocena) && kanaly > 1) return {pasmo.first, opis + ", ale " + pasmo.second};
    char b[32];
    std::snprintf(b, sizeof b, "%.1f", cutoff / 1000.0);
    return {ocena, opis + ", pasmo " + b + " kHz"};
}

Ocena _ocena_stratnego_bez_pomiaru(std::optional<int> kbps, int kanaly, const std::string& ext) {
    const std::string tekst = "za mało materiału do oceny pasma";
    if (!kbps) return {"warn", tekst};
    // The rate alone can still condemn a file; it cannot clear one.
    const auto ocena = _ocena_kbps(*kbps, kanaly, ext);
    return {ocena == "bad" ? "bad" : "warn", _opis_kbps(*kbps, kanaly) + ", " + tekst};
}

// ORs the words together and counts from the top down to the lowest bit ever set. 16-bit sound
// held in 32-bit words leaves 16 trailing zeros, so 32 - 16 = 16. Pure silence gives 0.
int _bity_ze_slow(std::span<const std::int32_t> slowa) {
    std::uint32_t lub = 0;
    for (auto s : slowa) lub |= static_cast<std::uint32_t>(s);
    return lub == 0 ? 0 : 32 - std::countr_zero(lub);
}

int effective_bits(const std::filesystem::path& plik, double dlugosc_s) {
    dekoder::OpcjePcm o;
    // Thirty seconds from the middle: a 240 s track is read from 105 s.
    o.start_s = std::max(0.0, dlugosc_s / 2.0 - 15.0);
    o.dlugosc_s = 30.0;
    std::uint32_t lub = 0;
    dekoder::dekoduj_s32_bloki(plik, o, [&](std::span<const std::int32_t> b) {
        // Blocks are folded into one word as they arrive, so the samples are never held together
        // in memory. A single set low bit is enough to raise the result.
        for (auto s : b) lub |= static_cast<std::uint32_t>(s);
    });
    // The combined word has the same lowest set bit as all the samples together, so passing it
    // alone gives the same answer.
    const std::int32_t jedno = static_cast<std::int32_t>(lub);
    return _bity_ze_slow(std::span<const std::int32_t>(&jedno, 1));
}

QualityReport analyze(const std::filesystem::path& plik) {
    const auto opis = opisz_plik(plik);
    if (!opis.czytelny || opis.sr <= 0)
        throw Blad(RodzajBledu::niepoprawne, "nierozpoznany format audio: " + plik.string());
    QualityReport r;
    r.path = plik.string();
    r.ext = male_litery(plik.extension().string());
    r.sample_rate = opis.sr;
    const bool bezstratny = bezstratne_ext(r.ext) || ((r.ext == ".m4a" || r.ext == ".mp4") && _alac(plik));
    // Lossless files carry a nominal bit depth and lossy ones a bitrate, never both; the bit-depth
    // check further down relies on this.
    if (bezstratny) r.nominal_bits = opis.bits;
    if (!bezstratny && opis.bitrate_kbps > 0) r.bitrate_kbps = opis.bitrate_kbps;

    dekoder::OpcjePcm o;
    // The middle minute avoids intros and fades: a 300 s track starts at 120 s, and one shorter
    // than a minute at 0.
    o.start_s = std::max(0.0, opis.dlugosc_s / 2.0 - 30.0);
    o.dlugosc_s = 60.0;
    // Two channels are forced even for mono, because the measurements read interleaved pairs.
    o.opcje = {"-ac", "2"};
    const auto sr = opis.sr > 0 ? opis.sr : 44100;
    {
        // The inner scope frees the samples before effective_bits decodes the file a second time.
        const auto probki = dekoder::dekoduj_f32(plik, o, static_cast<std::size_t>(60.0 * sr * 2) + 4096);
        r.cechy = _pomiar(probki, opis.sr);
        if (r.cechy && bezstratny)
            r.cechy->siatka_kodeka = ramki_kodeka::kontrast_siatki(probki, opis.sr);
    }
    r.cutoff_hz = r.cechy ? r.cechy->cutoff : 0.0;
    // The second decode is spent only on files that declare more than 16 bits.
    if (r.nominal_bits && *r.nominal_bits > 16) r.effective_bits = effective_bits(plik, opis.dlugosc_s);

    const int kanaly = opis.kanaly > 0 ? opis.kanaly : 2;
    Ocena ocena;
    if (bezstratny)
        ocena = r.cechy ? ocena_bezstratnego(*r.cechy, opis.sr) : Ocena{"warn", "za mało materiału do oceny pasma"};
    else
        ocena = r.cechy ? _ocena_stratnego(r.cutoff_hz, r.bitrate_kbps, kanaly, r.ext)
                        : _ocena_stratnego_bez_pomiaru(r.bitrate_kbps, kanaly, r.ext);
    r.grade = ocena.first;
    r.verdict = ocena.second;
    // Zero effective bits means the excerpt was silent and proves nothing, so it is left out. A
    // 24-bit file with 16 real bits drops from ok to warn; a bad grade stays bad, and the note is
    // added either way.
    if (r.effective_bits && *r.effective_bits >= 1 && *r.effective_bits <= 16) {
        if (r.grade == "ok") r.grade = "warn";
        r.verdict += "; deklarowane " + std::to_string(*r.nominal_bits) + "-bit, realnie " +
                     std::to_string(*r.effective_bits) + "-bit";
    }
    return r;
}

const cache::Rodzaj W_CACHE{RODZAJ, 5, [](const json& r, const json&) { return rekord_pasuje(r); }};

// Returns the short record from do_cache, without the measurements that analyze provides. An error
// in analyze leaves the callback before there is any record to hand over.
json analyze_cached(const std::filesystem::path& plik) {
    return cache::wez_albo_licz(plik, W_CACHE, [&] { return do_cache(analyze(plik)); });
}

}  // namespace korvana::quality
