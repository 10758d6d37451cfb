#pragma once
// YouTube video titles as tracks: the title cleaning the playlist and
// single-video readers share.
#include <optional>
#include <string>
#include <string_view>

#include "korvana/playlisty/track.h"

namespace korvana::playlisty {

inline constexpr int YT_MAX_STRON = 60;  // continuation pages read at most

struct TytulYt {
    std::string tekst;  // brackets of noise removed, whitespace folded
    bool film = false;  // a music video: its length is not the track's
};
TytulYt _oczysc_tytul_yt(std::string_view tytul);

// The track of one video (artist from the title, else from an auto-generated
// "Artist - Topic" channel); nothing when the title cleans to nothing.
std::optional<Track> _yt_track(std::string_view tytul, std::string_view kanal, std::optional<double> dlugosc_s);

}  // namespace korvana::playlisty
