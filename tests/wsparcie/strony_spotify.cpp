/*
 * Builds JSON entities of numbered tracks, wraps an entity into an HTML page's data script, and
 * prints a second small page whose meta tag carries a track count.
 */
#include "tests/wsparcie/strony_spotify.h"

namespace korvana::testy {

std::string embed(const json& entity) {
    json dane;
    dane["props"]["pageProps"]["state"]["data"]["entity"] = entity;
    return R"(<html><body><script id="__NEXT_DATA__" type="application/json">)" + zrzut(dane) +
           "</script></body></html>";
}

// With ile = 2 and prefix "T" the uris end in T0 and T1; zero leaves trackList an empty array, not
// null.
json playlista(int ile, const std::string& przedrostek) {
    json e{{"type", "playlist"}, {"trackList", json::array()}};
    for (int i = 0; i < ile; ++i)
        e["trackList"].push_back({{"uri", "spotify:track:" + przedrostek + std::to_string(i)},
                                  {"title", "Utwór " + std::to_string(i)},
                                  {"subtitle", "Artysta"}});
    return e;
}

std::string strona_z_liczba(int n) {
    return R"(<html><head><meta property="og:title" content="x"><meta name="music:song_count" content=")" +
           std::to_string(n) + R"("></head></html>)";
}

}  // namespace korvana::testy
