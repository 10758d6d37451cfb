#pragma once
// YouTube playlist pages on the stand-in server, built from the page
// structure the reader expects: the playlist page carries ytInitialData and
// the client settings, later videos come from the browse API.
#include <optional>
#include <string>

#include "korvana/wspolne/json.h"
#include "tests/wsparcie/strony_testowe.h"

namespace korvana::testy {

inline constexpr const char* YT_KLUCZ = "klucz-testowy";
inline constexpr const char* YT_WERSJA = "2.20240101.00.00";

// One video in the page layout of older playlists and in the current one.
json yt_film_stary(const std::string& tytul, const std::string& kanal, std::optional<int> sekundy);
json yt_film_nowy(const std::string& tytul, const std::string& kanal, const std::string& dlugosc);
json yt_kontynuacja(const std::string& token);

// The playlist page around `dane` (ytInitialData), with or without the client settings.
std::string strona_playlisty_yt(const json& dane, bool z_ustawieniami = true);

// Video i of a generated playlist: "Wykonawca {i} - Utwór {i}" by "Kanał {i}", 120 + i % 200 s.
std::string yt_tytul(int i);
int yt_sekundy(int i);

// A public playlist of `filmy` videos: the page holds the first 100 (older
// layout), the rest come evenly over `kontynuacje` browse pages (current
// layout; none: the playlist ends after the first 100). Pages answer only
// requests that carry the consent cookie, and the
// browse API only a well-formed request (key, client, token). Returns the link.
std::string ustaw_playliste_yt(StronyTestowe& strony, int filmy, int kontynuacje, const std::string& id = "PLtest");

}  // namespace korvana::testy
