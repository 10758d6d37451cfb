#pragma once
// The waveform overview the grid editor draws (peak and RMS envelopes: drawn
// together, the kick stands out and a grid line that misses it shows), and
// the DJ's manual grid corrections, kept apart from the analysis cache in
// siatki.json so they survive retagging and re-analysis.
#include <filesystem>
#include <optional>
#include <vector>

#include "korvana/analiza/siatka.h"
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

// A manual grid: the anchor always (0.0 is an anchor), tempo and bar position
// when the DJ gave them, and a dynamic grid moved by hand.
struct RecznaSiatka {
    double first_beat_s = 0.0;
    std::optional<double> bpm;
    std::optional<int> battito;
    std::optional<std::vector<ZnacznikTempa>> znaczniki;
    bool operator==(const RecznaSiatka&) const = default;
};
void to_json(json& j, const RecznaSiatka& s);

std::filesystem::path PLIK_SIATEK();  // ~/.korvana/siatki.json

std::optional<RecznaSiatka> wczytaj_siatke(const std::filesystem::path& plik);
// Replaces the file's entry. A tempo of 0 means none; a battito outside 1–4
// is left out; markers are kept only when there are at least two. Non-finite
// numbers raise Blad niepoprawne.
RecznaSiatka zapisz_siatke(const std::filesystem::path& plik, double first_beat_s, std::optional<double> bpm = {},
                           std::optional<int> battito = {},
                           std::optional<std::vector<ZnacznikTempa>> znaczniki = {});
// True when an entry was removed (the computed grid applies again).
bool skasuj_siatke(const std::filesystem::path& plik);

// The key under which both manual stores keep a file: absolute, NFC.
std::string _klucz_pliku(const std::filesystem::path& plik);

}  // namespace korvana::waveform
