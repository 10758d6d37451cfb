#pragma once
// Loudness of a track as EBU R128 measures it (integrated loudness, true
// peak, loudness range, by the reference meter fed with the decoded samples
// as they arrive, so a long mix needs no buffer of its own) and the ReplayGain
// 2.0 track gain: the correction to −18 LUFS, held down so that the true peak
// after it stays at or below −1 dBTP.
#include <filesystem>
#include <limits>
#include <memory>
#include <span>
#include <string>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json.h"

namespace korvana::loudness {

inline constexpr const char* RODZAJ = "loudness";
inline constexpr double TARGET_LUFS = -18.0;
inline constexpr double PEAK_CEILING_DBTP = -1.0;

struct Loudness {
    // NaN: the measurement failed; −inf integrated: silence or under one 0.4 s block.
    double integrated_lufs = std::numeric_limits<double>::quiet_NaN();
    double true_peak_dbtp = std::numeric_limits<double>::quiet_NaN();
    double loudness_range_lu = std::numeric_limits<double>::quiet_NaN();
    double gain_db = 0.0;
};
// Non-finite values stay as they are (the cache keeps them); null reads as NaN.
void to_json(json& j, const Loudness& l);
void from_json(const json& j, Loudness& l);
bool rekord_pasuje(const json& j);  // a stored record whose fields are numbers (or null)

// The stored result: name, algorithm version, what makes a stored record valid.
extern const cache::Rodzaj W_CACHE;

// Integrated loudness and true peak are both finite: a correction can be based on them.
bool zmierzono(const Loudness& l);
double true_peak_linear(const Loudness& l);
double _compute_gain(double integrated_lufs, double true_peak_dbtp);

// The meter fed with a decode's samples as they arrive (several of them may
// share one decode). `f` is the stream as probed; the decode must use opcje().
class Miernik {
public:
    Miernik(dekoder::FormatAudio f, double sekund_dzwieku);
    ~Miernik();
    const dekoder::OpcjePcm& opcje() const { return opcje_; }
    void dodaj(std::span<const float> blok);  // interleaved samples, any number
    Loudness wynik() const;

private:
    struct Stan;
    dekoder::OpcjePcm opcje_;
    std::unique_ptr<Stan> stan_;
};

// One decode of the file into the meter. Raises dekoder::BladDekodera when the
// decoder cannot start, fails or times out.
Loudness _zmierz(const std::filesystem::path& plik);

// Never raises: a failed run gives NaN measurements and gain 0.0.
Loudness analyze(const std::filesystem::path& plik);
// The cached record, or a measurement stored under kind "loudness". A failed
// measurement raises (dekoder::BladDekodera) and is never stored.
Loudness analyze_cached(const std::filesystem::path& plik);

// Writes REPLAYGAIN_TRACK_GAIN and REPLAYGAIN_TRACK_PEAK (Vorbis comments in
// FLAC; TXXX frames of the ID3 tag in MP3, WAV and AIFF), carrying the file's
// cached analyses over. Writes nothing and returns false unless the
// measurement can drive a correction. Throws Blad like any tag write.
bool write_tags(const std::filesystem::path& plik, const Loudness& l);
// "+3.20 dB" and "0.891251".
std::string _tekst_gain(double gain_db);
std::string _tekst_peak(double liniowy);

}  // namespace korvana::loudness
