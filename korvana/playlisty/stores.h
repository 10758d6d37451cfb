#pragma once
// Where to buy a wanted track: search links into music stores, ordered for
// the kind of track (club versions to the dance stores first, bootlegs to a
// place that carries them). Links only, no fetching.
#include <string>
#include <utility>
#include <vector>

#include "korvana/playlisty/track.h"

namespace korvana::playlisty {

struct Sklep {
    std::string id;    // "beatport", "bandcamp", "qobuz", "apple", "soundcloud"
    std::string name;  // display name
    std::string url;
};

bool is_unofficial(const Track& utwor);
bool is_dance(const Track& utwor);
// (store id, link) in the order to offer them.
std::vector<std::pair<std::string, std::string>> buy_links(const Track& utwor);
std::vector<Sklep> sklepy(const Track& utwor);

}  // namespace korvana::playlisty
