#pragma once
// The kicks of a whole track for listening along with the grid: the editor
// marks them on the playback time line beside the grid's beats, so a grid
// that misses the kick shows and can be heard.
#include <filesystem>
#include <utility>
#include <vector>

#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json.h"

namespace korvana::odsluch {

inline constexpr const char* RODZAJ = "stopa";
extern const cache::Rodzaj W_CACHE;

struct Stopy {
    std::vector<std::pair<double, double>> stopy;  // (time s, relative strength)
    double czas_s = 0.0;                           // decoded length, 3 decimals
};
void to_json(json& j, const Stopy& s);
void from_json(const json& j, Stopy& s);

// Decoded as for the structure cues; nothing decoded gives no kicks. Decoder
// failures raise.
Stopy oblicz(const std::filesystem::path& plik);
// From the cache, else computed once and stored.
Stopy z_cache(const std::filesystem::path& plik);

}  // namespace korvana::odsluch
