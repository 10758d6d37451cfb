#pragma once
// The analyses of one track: all of them afresh, or whatever the cache lacks.
// One plan serves the dashboard and `korvana analizuj`: tempo and key with
// quality beside them, then loudness and structure cues from one shared
// decode (the tempo hint of the cues comes from the first step).
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::na_zadanie {

// Per analysis its stored record, or (null record) what it raised.
struct Wyniki {
    json harmonic, quality, loudness, cues;
    std::exception_ptr blad_harmonic, blad_quality, blad_loudness, blad_cues;
};
// `z_cache`: records the cache holds stand; otherwise everything is computed
// afresh. Results are stored; failures never are. `sam` says the file is
// analysed alone, so its analyses may spread over the cores; a caller that
// runs one file per core passes false and each file keeps to its thread.
Wyniki wszystkie(const std::filesystem::path& plik, bool z_cache, bool sam = true);

// The three records the library table shows (tempo and key, quality, cues),
// each computed and stored only when the cache lacks it; loudness is left
// alone. Background analysis of the library goes through here.
Wyniki biblioteczne(const std::filesystem::path& plik, bool sam);
// The cache lacks at least one of those three records for the file's content.
bool brakuje_bibliotecznych(const std::filesystem::path& plik);

// Tempo and key, quality, loudness and cues computed afresh and stored. An
// error of tempo/key or quality raises (nothing of that step is stored); a
// failed loudness or cue analysis is not stored and comes back as a Polish note.
std::vector<std::string> przeanalizuj(const std::filesystem::path& plik);

struct Szczegoly {
    json harmonic, quality_full, loudness, cues;  // loudness/cues null when they failed
    std::vector<std::string> uwagi;
};
// The four analyses, from the cache where it has them, else computed and
// stored. Tempo/key and quality errors raise; loudness and cue failures
// become notes.
Szczegoly szczegoly(const std::filesystem::path& plik);

}  // namespace korvana::na_zadanie
