#pragma once
// The waveform overview the grid editor draws (peak and RMS envelopes: drawn
// together, the kick stands out and a grid line that misses it shows).
#include <filesystem>
#include <span>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::waveform {

inline constexpr const char* RODZAJ = "waveform";
inline constexpr int SR = 8000;
inline constexpr int PUNKTY = 1600;
inline constexpr double LIMIT_S = 180.0;

struct Waveform {
    std::vector<double> szczyt;  // peak per point, 0–1, 4 decimals
    std::vector<double> rms;     // on the same scale
    double czas_s = 0.0;         // decoded length, 3 decimals
    int punkty = 0;              // 0 when nothing could be decoded
};
void to_json(json& j, const Waveform& w);

// Buckets of mono samples at SR; `punkty` is clamped to 16–4000 and to the sample count.
Waveform z_probek(std::span<const float> x, int punkty = PUNKTY);
// Decodes the first audio stream; a file the decoder cannot read (or a
// missing decoder) gives the empty waveform.
Waveform oblicz(const std::filesystem::path& plik, int punkty = PUNKTY);

}  // namespace korvana::waveform
