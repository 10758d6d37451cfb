#pragma once
// The analyses of one track that the user asks for from the dashboard: all of
// them afresh, or whatever the cache lacks for the detail view. Loudness and
// structure cues both need the whole file, so when both run they share one
// decode.
#include <filesystem>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::na_zadanie {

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
