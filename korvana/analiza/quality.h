#pragma once
// Audio quality verdict: is a "lossless" file really lossless (not a
// transcode of an MP3 or AAC), is a lossy file's source good enough, does a
// declared 24-bit file carry more than 16 bits.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json.h"

namespace korvana::quality {

inline constexpr const char* RODZAJ = "quality";

inline constexpr double SCIANA_DB = 28.0;
inline constexpr double CISZA_DB = -62.0;
inline constexpr double PELNE_PASMO_HZ = 20900;
inline constexpr double STREFA_320_HZ = 19800;
inline constexpr double SCIANA_KODEKA_DB = 50.0;
inline constexpr double DZIURY_KODEKA = 0.05;
inline constexpr double SCIANA_320_DB = 45.0;
inline constexpr double DZIURY_320 = 0.02;
inline constexpr double ZANIKI_320 = 0.005;
inline constexpr double ZANIKI_V0 = 0.03;
inline constexpr double DZIURY_V0 = 0.1;
inline constexpr double PASMO_OK_HZ = 18000;
// Drop within 300 Hz that no mastering filter makes under the 320 zone.
inline constexpr double STROMOSC_KODEKA_DB = 24.0;
// Share of audible MDCT coefficients that fall to zero on a codec's frame
// grid (and not beside it): a clear grid, and a faint one.
inline constexpr double SIATKA_KODEKA = 0.04;
inline constexpr double SIATKA_KODEKA_SLABA = 0.015;

bool bezstratne_ext(const std::string& ext);  // ".flac", ".wav", ".aiff", ".aif"

// Spectral measurements of 60 s from the middle of the file.
struct Cechy {
    double sr = 0;
    double cutoff = 0;                 // band edge, Hz; 0 when no band rises above the floor
    std::optional<double> sciana_db;   // wall height at the cut-off
    std::optional<double> zaniki;      // dropout share just below the cut-off
    std::optional<double> cisza_db;    // level above the cut-off relative to the reference
    std::optional<double> dziury;      // share of encoder holes below the cut-off
    double ramek = 0;                  // frames measured
    double przyciete_ramki = 0;        // share of frames holding a clipped sample
    double krawedz = 0;                // top of the steepest 300 Hz drop under the cut-off, Hz; 0 when unknown
    double stromosc_db = 0;            // that drop, dB
    std::optional<double> siatka_kodeka;  // near-zero MDCT share gained on a codec's frame grid (lossless files)
};
json cechy_json(const Cechy& c);  // numbers rounded to 4 decimals, absent ones null

struct QualityReport {
    std::string path;
    std::string ext;
    int sample_rate = 0;
    std::optional<int> nominal_bits;
    std::optional<int> effective_bits;
    double cutoff_hz = 0.0;
    std::string grade;    // "ok", "warn", "bad"
    std::string verdict;  // Polish explanation
    std::optional<int> bitrate_kbps;
    std::optional<Cechy> cechy;
};
void to_json(json& j, const QualityReport& r);
// The fields kept in the cache under kind "quality".
json do_cache(const QualityReport& r);
bool rekord_pasuje(const json& j);  // a stored record with a grade and do_cache's fields typed

// The stored result: name, algorithm version, what makes a stored record valid.
extern const cache::Rodzaj W_CACHE;

using Ocena = std::pair<std::string, std::string>;  // grade, verdict

// Measurements of interleaved stereo float samples at `sr`; none when under
// 10 s or without any audible frame.
std::optional<Cechy> _pomiar(std::span<const float> stereo, int sr);
// Share of short frames where the band just below the cut-off vanishes.
std::optional<double> _zaniki(std::span<const float> stereo, int sr, double cutoff);

Ocena ocena_bezstratnego(const Cechy& c, int sr);
Ocena _ocena_stratnego(double cutoff, std::optional<int> kbps, int kanaly, const std::string& ext);
// A lossy file whose band could not be measured (under 10 s of audio).
Ocena _ocena_stratnego_bez_pomiaru(std::optional<int> kbps, int kanaly, const std::string& ext);

// 32 minus the trailing zero bits of the OR of all non-zero words; 0 when none.
int _bity_ze_slow(std::span<const std::int32_t> slowa);
// Measured depth of 30 s from the middle.
int effective_bits(const std::filesystem::path& plik, double dlugosc_s);

// Raises Blad niepoprawne "nierozpoznany format audio: {path}" for a file the tag
// reader does not know, and dekoder::BladDekodera when the decoder fails.
QualityReport analyze(const std::filesystem::path& plik);
// The cached fields of this content, or `analyze` stored under kind "quality".
json analyze_cached(const std::filesystem::path& plik);

}  // namespace korvana::quality
