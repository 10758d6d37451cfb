#pragma once
// Tempo and key of a track: the record the library shows and the set
// ordering works on, with its cache kind and its tags.
#include <filesystem>
#include <span>
#include <string>

#include "korvana/analiza/klucz.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json.h"

namespace korvana::harmonic {

inline constexpr const char* RODZAJ = "harmonic";

struct TrackAnalysis {
    double bpm = 0.0;             // one decimal; 0.0 when too short to analyse
    std::string key = "?";        // "A minor" / "C major"; "?" when not analysed
    std::string camelot = "?";    // "8A"; "?" when not analysed
    double confidence_bpm = 0.0;  // 0–1, two decimals
    double confidence_key = 0.0;  // 0–1, two decimals
    std::string key_alt;          // Camelot code of the second choice, or empty

    bool przeanalizowany() const { return bpm > 0.0 || key != "?"; }
    bool operator==(const TrackAnalysis&) const = default;
};
void to_json(json& j, const TrackAnalysis& a);
void from_json(const json& j, TrackAnalysis& a);  // absent or mistyped fields keep their defaults
// Whether the fields of a stored record have their types.
bool rekord_pasuje(const json& j);

// The stored result: name, algorithm version, what makes a stored record valid.
extern const cache::Rodzaj W_CACHE;

struct WynikTempa {
    double bpm = 0.0;      // one decimal
    double pewnosc = 0.0;  // two decimals
};
// Tempo of a mono 22050 Hz window (spectral flux, upsampled autocorrelation,
// a prior around 140 BPM, a half-tempo check, the octave weighed by the
// snare's two-beat period, a fine step over the envelope's beat harmonics). Too short or silent
// (no periodicity at all): bpm 0.0.
WynikTempa _bpm_from_signal(std::span<const float> probki);

// Decodes the tempo and key windows and estimates both. Under 10 s of audio,
// or digital silence in the tempo window, gives the not-analysed record; a decoder that cannot run or fails raises
// dekoder::BladDekodera.
TrackAnalysis analyze(const std::filesystem::path& plik);
// The same with the file's duration already probed (dekoder::czas_trwania).
TrackAnalysis analyze(const std::filesystem::path& plik, double czas);

// The cached record of this content, or `analyze` stored under kind "harmonic".
// A decoder failure raises and stores nothing.
TrackAnalysis analyze_cached(const std::filesystem::path& plik);

// Short tag form of the key: "Am", "F#m", "C"; "?" stays "?".
std::string standard_key(const TrackAnalysis& a);

// Writes tempo, key and Camelot tags (FLAC/Ogg Vorbis comments; ID3v2 in MP3,
// WAV and AIFF), carrying the file's cached analyses over to its new content.
// The not-analysed record is never written: it raises Blad niepoprawne. Tempo 0 or
// key "?" alone leave that tag untouched.
void write_tags(const std::filesystem::path& plik, const TrackAnalysis& a);

}  // namespace korvana::harmonic
