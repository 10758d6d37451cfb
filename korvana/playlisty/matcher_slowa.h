#pragma once
// The matcher's word tables (lower-case ASCII, compared with folded words).
#include "korvana/biblioteka/slowa.h"

namespace korvana::playlisty {

extern const Slowa _VERSION_HINTS;
extern const Slowa _GENERIC_VER;
extern const Slowa _LENGTH_VER;
extern const Slowa _JUNK_WORDS;
extern const Slowa _JUNK_MARKERS;
extern const Slowa _TRAIL_VER;
extern const Slowa _ARTIST_NOISE;
extern const Slowa _NOT_ARTISTS;

}  // namespace korvana::playlisty
