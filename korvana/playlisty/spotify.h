#pragma once
// Spotify links (tracks, playlists, albums) read from the public embed pages,
// without an account or key.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvana/playlisty/hosty.h"
#include "korvana/playlisty/track.h"

namespace korvana::playlisty {

inline constexpr std::size_t EMBED_LIMIT = 100;

// (kind, id) of every link or URI in the text, kind "track", "playlist" or
// "album"; an id seen before is skipped.
std::vector<std::pair<std::string, std::string>> parse_input(std::string_view tekst);

Track track(const Hosty& hosty, const std::string& id);
Lista playlist_tracks(const Hosty& hosty, const std::string& id, const std::string& rodzaj = "playlist");
// Every track behind every link, in link order; dead and unreachable links
// become notes; fails only when links were present and none could be read.
Lista resolve(const Hosty& hosty, std::string_view tekst);
// The artist names in order without empty ones and without a name whose
// words all belong to a name already kept (a duo listed after its pair).
std::vector<std::string> _bez_powtorzen(const std::vector<std::string>& nazwy);

// JPEG bytes of the track's cover (fetching its address when unknown); never fails.
std::optional<std::string> cover_bytes(const Hosty& hosty, Track& utwor);

}  // namespace korvana::playlisty
