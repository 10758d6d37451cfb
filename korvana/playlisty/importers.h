#pragma once
// The readers of pasted tracklists and public playlist pages. Each returns a
// Lista (notes and the source's total beside the tracks) or fails with
// BladImportu carrying one Polish sentence.
#include <string_view>

#include "korvana/playlisty/hosty.h"
#include "korvana/playlisty/track.h"

namespace korvana::playlisty {

// A plain tracklist ("Artist - Title" lines, numbers and timestamps allowed).
Lista from_text(std::string_view tekst);

Lista from_apple_music(const Hosty& hosty, std::string_view link);
Lista from_1001tracklists(const Hosty& hosty, std::string_view link);
Lista from_youtube(const Hosty& hosty, std::string_view link);
Lista from_soundcloud(const Hosty& hosty, std::string_view link);
Lista from_tidal(const Hosty& hosty, std::string_view link);

}  // namespace korvana::playlisty
