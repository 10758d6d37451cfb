#pragma once
// The waveform overview the grid editor draws (peak and RMS envelopes: drawn
// together, the kick stands out and a grid line that misses it shows).
#include <filesystem>
#include <span>
#include <vector>

#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json.h"

namespace korvana::waveform {

inline constexpr const char* RODZAJ = "waveform";
inline constexpr int SR = 8000;
inline constexpr int PUNKTY = 1600;
inline constexpr double LIMIT_S = 180.0;
// Longest window of a detail waveform: a zoomed view of a few bars needs no more.
inline constexpr double MAKS_OKNA_S = 600.0;
extern const cache::Rodzaj W_CACHE;

struct Waveform {
    std::vector<double> szczyt;  // peak per point, 0–1, 4 decimals
    std::vector<double> rms;     // on the same scale
    double czas_s = 0.0;         // decoded length, 3 decimals
    int punkty = 0;              // 0 when nothing could be decoded
};
void to_json(json& j, const Waveform& w);
void from_json(const json& j, Waveform& w);

// Buckets of mono samples at SR; `punkty` is clamped to 16–4000 and to the sample count.
Waveform z_probek(std::span<const float> x, int punkty = PUNKTY);
// Decodes the first audio stream; a file the decoder cannot read (or a
// missing decoder) gives the empty waveform.
// The decoder's time-out is LIMIT_S, or longer for a file that plays longer
// (a 2-hour mix decodes in well under a minute, but not on a busy machine in 180 s).
Waveform oblicz(const std::filesystem::path& plik, int punkty = PUNKTY);
// The overview from the cache, else computed (and stored when it has points).
Waveform z_cache(const std::filesystem::path& plik);
// A detail of the window [od_s, do_s) (at most MAKS_OKNA_S long) in `punkty`
// points, scaled to the window's own peak; `czas_s` is the length the points
// cover (whole buckets from od_s on). Never stored: the overview record stays as it is.
Waveform okno(const std::filesystem::path& plik, double od_s, double do_s, int punkty = PUNKTY);

}  // namespace korvana::waveform
