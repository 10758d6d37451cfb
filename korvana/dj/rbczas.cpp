/*
 * Measures how many seconds Rekordbox's time axis lies behind the decoder's for a file, and shifts
 * times between the two. ffprobe's JSON supplies the skipped samples and the sample rate, an MP3
 * may add one info frame, and the quotient is kept in the cache. An empty optional means "not
 * measured" and must stay distinct from a measured 0.0, since only a measured value is cached.
 */
#include "korvana/dj/rbczas.h"

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::rbczas {
namespace {

namespace fs = std::filesystem;

// Takes numbers and numeric strings alike, as ffprobe prints sample_rate as a string such as
// "44100". Anything else becomes 0, which _zmierz treats as no rate.
long _liczba(const json& j) {
    if (j.is_number_integer()) return j.get<long>();
    if (j.is_number()) return static_cast<long>(j.get<double>());
    if (j.is_string()) {
        try {
            return std::stol(j.get<std::string>());
        } catch (const std::exception&) {
        }
    }
    return 0;
}

// ffprobe names the side data "Skip Samples" in some versions and
// "SkipSamples" in others.
bool _pominiete_probki(const json& typ) {
    if (!typ.is_string()) return false;
    std::string bez_spacji;
    for (char c : typ.get<std::string>())
        if (c != ' ') bez_spacji += c;
    return male_litery(bez_spacji) == "skipsamples";
}

}  // namespace

// The comparison is case-sensitive and looks only at info frames other than VBRI. The result is
// the length of one frame in samples, or 0.
int ramka_lame(const fs::path& plik) {
    const auto s = czytaj_strumien_mp3(plik);
    return s && s->vbr && s->vbr->rodzaj != "VBRI" && s->vbr->koder.starts_with("LAME") ? s->ramka.probek : 0;
}

// Blank output counts as an empty object, so it gives zeros, a measured result; output that is not
// a JSON object gives nothing.
std::optional<Pominiecie> _pominiecie_z_json(const std::string& wyjscie) {
    const json j = przytnij(wyjscie).empty() ? json::object() : parsuj(wyjscie);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    Pominiecie p;
    if (auto s = j.find("streams"); s != j.end() && s->is_array() && !s->empty() && (*s)[0].is_object())
        if (auto sr = (*s)[0].find("sample_rate"); sr != (*s)[0].end()) p.rate = _liczba(*sr);
    if (auto pk = j.find("packets"); pk != j.end() && pk->is_array() && !pk->empty() && (*pk)[0].is_object()) {
        const auto& pierwszy = (*pk)[0];
        // If several entries of the first packet match, the last one decides.
        if (auto sd = pierwszy.find("side_data_list"); sd != pierwszy.end() && sd->is_array())
            for (const auto& wpis : *sd)
                if (wpis.is_object() && _pominiete_probki(wpis.value("side_data_type", json())))
                    p.probki = _liczba(wpis.value("skip_samples", json()));
    }
    return p;
}

// The interval "%+#1" makes ffprobe read a single packet, which is enough because the skip is
// declared on the first one.
std::optional<Pominiecie> _pominiecie_ffmpeg(const fs::path& plik) {
    OpcjeProcesu op;
    op.limit_s = LIMIT_SONDY_S;
    op.max_bledy = 64 * 1024;
    try {
        const auto w =
            dekoder::uruchom_narzedzie({narzedzia::ffprobe_path(), "-v", "error", "-select_streams", "a:0",
                                        "-show_entries", "stream=sample_rate:packet=side_data_list", "-show_packets",
                                        "-read_intervals", "%+#1", "-of", "json", dekoder::argument_pliku(plik)},
                                       plik, op);
        return _pominiecie_z_json(w.wyjscie);
    } catch (const dekoder::BladDekodera&) {
        return std::nullopt;  // not measured, so nothing is remembered
    }
}

// The listed extensions answer 0.0 without starting a process.
std::optional<double> _zmierz(const fs::path& plik) {
    const auto ext = rozszerzenie(plik);
    if (ext == ".wav" || ext == ".aif" || ext == ".aiff" || ext == ".flac") return 0.0;
    const auto p = _pominiecie_ffmpeg(plik);
    if (!p) return std::nullopt;
    if (p->rate <= 0) return 0.0;  // a file the probe reads without an audio rate has nothing to shift
    const long extra = ext == ".mp3" ? ramka_lame(plik) : 0;
    // For example 1105 skipped samples plus a 1152-sample frame at 44100 Hz give 2257 / 44100,
    // about 0.051 s.
    return static_cast<double>(p->probki + extra) / static_cast<double>(p->rate);
}

double zmierz(const fs::path& plik) { return _zmierz(plik).value_or(0.0); }

// The condition requires a numeric "s", which is what przesuniecie_s reads from a stored record
// without checking again.
const cache::Rodzaj W_CACHE{RODZAJ, 1,
                            [](const json& r, const json&) { return r.contains("s") && r["s"].is_number(); }};

double przesuniecie_s(const fs::path& plik) {
    if (auto zapisane = cache::wez(plik, W_CACHE)) return (*zapisane)["s"].get<double>();
    const auto s = _zmierz(plik);
    if (!s) return 0.0;  // nothing is remembered: the next call tries again
    cache::zachowaj(plik, W_CACHE, json{{"s", *s}});
    return *s;
}

// Adds the offset because Rekordbox's axis is later: with 0.051 s, 1.000 becomes 1.051. No time in
// means no time out, without probing the file.
std::optional<double> do_rekordboxa(const fs::path& plik, std::optional<double> t) {
    if (!t) return t;
    return *t + przesuniecie_s(plik);
}

// The inverse of do_rekordboxa; both use the same offset, so a time survives the round trip up to
// rounding.
std::optional<double> z_rekordboxa(const fs::path& plik, std::optional<double> t) {
    if (!t) return t;
    return *t - przesuniecie_s(plik);
}

}  // namespace korvana::rbczas
