#pragma once
// The one entry of playlist import: recognises what was pasted (a link of a
// known service, several links, or a plain tracklist) and calls its reader.
#include <string>
#include <string_view>

#include "korvana/playlisty/hosty.h"
#include "korvana/playlisty/track.h"

namespace korvana::playlisty {

struct Wczytana {
    Lista lista;
    std::string zrodlo;  // "spotify", "apple-music", "tidal", "youtube", "1001tracklists", "soundcloud", "tekst"
};

// Fails with BladImportu when the source yields nothing usable.
Wczytana resolve_any(const Hosty& hosty, std::string_view tekst);

}  // namespace korvana::playlisty
