#pragma once
// Spotify pages for the page stand-in: the embed page with its entity and the
// public page that tells how many tracks a list holds.
#include <string>

#include "korvana/wspolne/json.h"

namespace korvana::testy {

// An embed page as the service serves it: the entity inside the page data script.
std::string embed(const json& entity);
// A playlist entity of `ile` tracks "Utwór {i}" by "Artysta", ids "{przedrostek}{i}".
json playlista(int ile, const std::string& przedrostek = "T");
// The public page of a list of `n` tracks.
std::string strona_z_liczba(int n);

}  // namespace korvana::testy
