/*
 * Streams interleaved float samples through libebur128 and turns the totals into a Loudness record
 * with a ReplayGain correction. A probe of the file fixes the meter's format and the decode
 * options, dodaj() takes the blocks in stream order, and wynik() reads the totals afterwards. The
 * record then goes to the caller, through the JSON functions into the cache, or as text into the
 * file's tags. Failure shows as an exception from _zmierz and analyze_cached, but as a default
 * record from analyze.
 */
#include "korvana/analiza/loudness.h"

#include <ebur128.h>
#include <taglib/id3v2tag.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/biblioteka/zapis_tagow.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json_typy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::loudness {
namespace {

constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
}  // namespace

// The names listed here are also the JSON keys that from_json and rekord_pasuje spell out, so a
// renamed field has to change in all three.
KORVANA_JSON_ZAPIS(Loudness, integrated_lufs, true_peak_dbtp, loudness_range_lu, gain_db)

// By hand for the gain: a stored non-finite gain reads as no correction.
void from_json(const json& j, Loudness& l) {
    // Starts from the defaults, so that nothing l held before can linger in a field the reads
    // leave alone.
    l = Loudness{};
    pola::czytaj(j, "integrated_lufs", l.integrated_lufs);
    pola::czytaj(j, "true_peak_dbtp", l.true_peak_dbtp);
    pola::czytaj(j, "loudness_range_lu", l.loudness_range_lu);
    pola::czytaj(j, "gain_db", l.gain_db);
    if (!std::isfinite(l.gain_db)) l.gain_db = 0.0;
}

bool rekord_pasuje(const json& j) {
    return ma_pola(j, {{"integrated_lufs", Typ::liczba_lub_null},
                       {"true_peak_dbtp", Typ::liczba_lub_null},
                       {"loudness_range_lu", Typ::liczba_lub_null},
                       {"gain_db", Typ::liczba_lub_null}});
}

bool zmierzono(const Loudness& l) { return std::isfinite(l.integrated_lufs) && std::isfinite(l.true_peak_dbtp); }

// Amplitude with full scale at 1.0: −1 dBTP gives about 0.891251, and −inf gives 0.
double true_peak_linear(const Loudness& l) {
    if (std::isnan(l.true_peak_dbtp)) return NAN_;
    return std::pow(10.0, l.true_peak_dbtp / 20.0);
}

double _compute_gain(double integrated_lufs, double true_peak_dbtp) {
    // Silence (−inf) and failures (NaN) get no correction, never "+inf dB".
    if (!std::isfinite(integrated_lufs)) return 0.0;
    // At −23 LUFS the target asks for +5 dB; a peak at −3 dBTP leaves room for only +2 dB, so the
    // result is +2. At −8 LUFS the −10 dB cut already satisfies the ceiling. A non-finite peak
    // sets no limit.
    double gain = TARGET_LUFS - integrated_lufs;
    if (std::isfinite(true_peak_dbtp)) gain = std::min(gain, PEAK_CEILING_DBTP - true_peak_dbtp);
    return gain;
}

namespace {

// Kept to the hundredth, as the measurement has always been stored.
double _setne(double x) { return std::isfinite(x) ? std::round(x * 100.0) / 100.0 : x; }

using Ebur = std::unique_ptr<ebur128_state, void (*)(ebur128_state*)>;

// The deleter wraps ebur128_destroy because that takes the address of the pointer, not the pointer
// itself.
Ebur _stan(unsigned kanaly, unsigned long sr) {
    Ebur st(ebur128_init(kanaly, sr, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK),
            [](ebur128_state* s) { ebur128_destroy(&s); });
    if (!st) throw std::bad_alloc();
    return st;
}

// `ramek` counts frames, one sample per channel each, so `probki` must hold ramek × channels
// values.
void _dodaj(ebur128_state* st, const float* probki, std::size_t ramek) {
    if (ramek > 0 && ebur128_add_frames_float(st, probki, ramek) != EBUR128_SUCCESS) throw std::bad_alloc();
}

}  // namespace

// `f` is the format the meter is fed in, which after the fallback to stereo differs from the
// probed one.
struct Miernik::Stan {
    dekoder::FormatAudio f;
    Ebur st;
    std::vector<float> ramka;  // a frame split between two blocks
};

Miernik::Miernik(dekoder::FormatAudio f, double sekund_dzwieku) {
    // The file's own channels and rate, weighted by the meter's default channel
    // map (left, right, centre, LFE left out, surrounds). A stream the probe
    // cannot describe is converted to 48 kHz stereo rather than not measured.
    opcje_.opcje = {"-map", "0:a:0"};  // only the first audio stream; a cover picture is not decoded
    if (f.kanaly < 1 || f.kanaly > 64 || f.sr < 8000 || f.sr > 768000) {
        f = {2, 48000};
        // The decoder must deliver exactly the format put in `f`, or dodaj() would split the
        // samples into the wrong frames.
        opcje_.opcje.insert(opcje_.opcje.end(), {"-ac", "2", "-ar", "48000"});
    }
    opcje_.sekund_dzwieku = sekund_dzwieku;
    stan_ = std::make_unique<Stan>(Stan{f, _stan(f.kanaly, f.sr), {}});
    stan_->ramka.reserve(static_cast<std::size_t>(f.kanaly));
}

Miernik::~Miernik() = default;

// The meter accepts whole frames only, so a remainder waits for the next block. In stereo, blocks
// of 5 and 3 samples give two frames with one sample kept, then one frame completed from it and
// one more.
void Miernik::dodaj(std::span<const float> b) {
    const auto kanaly = static_cast<std::size_t>(stan_->f.kanaly);
    auto& ramka = stan_->ramka;
    auto* st = stan_->st.get();
    if (!ramka.empty()) {
        const auto n = std::min(kanaly - ramka.size(), b.size());
        ramka.insert(ramka.end(), b.begin(), b.begin() + static_cast<std::ptrdiff_t>(n));
        b = b.subspan(n);
        // The block was too short to finish the frame; its samples are already kept.
        if (ramka.size() < kanaly) return;
        _dodaj(st, ramka.data(), 1);
        ramka.clear();
    }
    const auto ramek = b.size() / kanaly;
    _dodaj(st, b.data(), ramek);
    // Fewer than `kanaly` samples remain here, possibly none.
    ramka.assign(b.begin() + static_cast<std::ptrdiff_t>(ramek * kanaly), b.end());
}

// Samples still waiting in `ramka` are not measured.
Loudness Miernik::wynik() const {
    auto* st = stan_->st.get();
    // Silence and audio under one 0.4 s block give −inf integrated loudness.
    double i = NAN_, lra = NAN_, szczyt = 0.0;
    if (ebur128_loudness_global(st, &i) != EBUR128_SUCCESS) i = NAN_;
    if (ebur128_loudness_range(st, &lra) != EBUR128_SUCCESS) lra = NAN_;
    for (unsigned c = 0; c < static_cast<unsigned>(stan_->f.kanaly); ++c) {
        double p = 0.0;
        // The library reports a linear peak per channel; the loudest channel counts. With none
        // above zero the logarithm below gives −inf.
        if (ebur128_true_peak(st, c, &p) == EBUR128_SUCCESS) szczyt = std::max(szczyt, p);
    }
    Loudness l;
    l.integrated_lufs = _setne(i);
    l.true_peak_dbtp = _setne(20.0 * std::log10(szczyt));
    l.loudness_range_lu = _setne(lra);
    // Computed from the rounded values, so the gain agrees with the fields stored beside it.
    l.gain_db = _compute_gain(l.integrated_lufs, l.true_peak_dbtp);
    return l;
}

Loudness _zmierz(const std::filesystem::path& plik) {
    const auto s = dekoder::sonda(plik);
    Miernik m(s.format, s.czas);
    dekoder::dekoduj_f32_bloki(plik, m.opcje(), [&](std::span<const float> b) { m.dodaj(b); });
    return m.wynik();
}

Loudness analyze(const std::filesystem::path& plik) {
    try {
        return _zmierz(plik);
    } catch (const std::exception&) {
        return {};
    }
}

const cache::Rodzaj W_CACHE{RODZAJ, 3, [](const json& r, const json&) { return rekord_pasuje(r); }};

// Calls _zmierz, not analyze, so that a failure leaves as an exception instead of becoming a NaN
// record to store.
Loudness analyze_cached(const std::filesystem::path& plik) {
    return cache::wez_albo_licz(plik, W_CACHE, [&] { return _zmierz(plik); });
}

std::string _tekst_gain(double gain_db) {
    char b[32];
    std::snprintf(b, sizeof b, "%+.2f dB", gain_db);
    return b;
}

std::string _tekst_peak(double liniowy) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6f", liniowy);
    return b;
}

bool write_tags(const std::filesystem::path& plik, const Loudness& l) {
    // A "+inf dB" tag broke players that read ReplayGain.
    if (!zmierzono(l) || !std::isfinite(l.gain_db)) return false;
    const auto gain = _tekst_gain(l.gain_db), peak = _tekst_peak(true_peak_linear(l));
    // The callbacks hold references to `gain` and `peak`, so `z` must not outlive this call.
    ZmianaTagow z;
    z.vorbis = [&](TagLib::Ogg::XiphComment& xc) {
        // The last argument replaces values already under that name instead of adding a second
        // one.
        xc.addField("REPLAYGAIN_TRACK_GAIN", TagLib::String(gain, TagLib::String::UTF8), true);
        xc.addField("REPLAYGAIN_TRACK_PEAK", TagLib::String(peak, TagLib::String::UTF8), true);
    };
    z.id3 = [&](TagLib::ID3v2::Tag& tag, bool v23) {
        ustaw_txxx(tag, "REPLAYGAIN_TRACK_GAIN", gain, v23);
        ustaw_txxx(tag, "REPLAYGAIN_TRACK_PEAK", peak, v23);
    };
    cache::zachowaj_analizy(plik, [&] { zmien_tagi(plik, z, "ReplayGain"); });
    return true;
}

}  // namespace korvana::loudness
