#include "korvana/playlisty/stores.h"

#include <gtest/gtest.h>

namespace korvana::playlisty {
namespace {

using Ids = std::vector<std::string>;
const Ids TANECZNE = {"beatport", "bandcamp", "qobuz", "apple"};
const Ids POPOWE = {"qobuz", "apple", "beatport", "bandcamp"};

Ids z_soundcloud(Ids ids) {
    ids.insert(ids.begin(), "soundcloud");
    return ids;
}

TEST(Sklepy, TheOrderFollowsTheKindOfTrack) {
    struct Przypadek {
        const char* artist;
        const char* title;
        bool nieoficjalny, taneczny;
    };
    for (const auto& p : std::initializer_list<Przypadek>{
             {"Artist", "Song (Extended Mix)", false, true},
             {"Artist", "Song (Radio Edit)", false, false},
             {"Artist", "Song (Artist Bootleg)", true, true},
             {"Artist", "Song (Edit)", true, true},
             {"Artist", "Song (Club Edit)", false, true},
             {"Artist", "Song (Album Edit)", false, true},
             {"Artist", "Song (Original Mix)", false, true},
             {"Artist", "Song (Dub)", false, true},
             {"Artist", "Song (Mash-Up)", true, false},
             {"Artist", "Song (Someone Mix)", false, true},
             {"Artist", "Song Mix", false, false},
             {"Artist", "Flipside", false, false},
             {"Editors", "Papillon", false, false},
             {"Housemartins", "Happy Hour", false, false},
             {"Artist", "Plain Song", false, false},
         }) {
        SCOPED_TRACE(std::string(p.artist) + " - " + p.title);
        Track t{.artist = p.artist, .title = p.title};
        EXPECT_EQ(is_unofficial(t), p.nieoficjalny);
        EXPECT_EQ(is_dance(t), p.taneczny);
        Ids ids;
        for (const auto& [id, url] : buy_links(t)) ids.push_back(id);
        Ids oczekiwane = p.taneczny ? TANECZNE : POPOWE;
        EXPECT_EQ(ids, p.nieoficjalny ? z_soundcloud(oczekiwane) : oczekiwane);
    }
}

std::vector<std::string> wiersze(const Track& t) {
    std::vector<std::string> w;
    for (const auto& s : sklepy(t)) w.push_back(s.id + " " + s.name + " " + s.url);
    return w;
}

TEST(Sklepy, LinksEncodeTheSearchText) {
    const std::string q = "%C5%81ukasz+%26+Co+Who%2FWhat%3F+1.0-b";
    EXPECT_EQ(wiersze({.artist = "Łukasz & Co", .title = "Who/What? 1.0-b"}),
              (std::vector<std::string>{
                  "qobuz Qobuz https://www.qobuz.com/us-en/search/tracks/"
                  "%C5%81ukasz%20%26%20Co%20Who%2FWhat%3F%201%2E0%2Db",
                  "apple Apple Music https://music.apple.com/search?term=" + q,
                  "beatport Beatport https://www.beatport.com/search?q=" + q,
                  "bandcamp Bandcamp https://bandcamp.com/search?q=" + q + "&item_type=t",
              }));
    // Only the Qobuz segment is trimmed.
    EXPECT_EQ(wiersze({.artist = " DJ", .title = "Song (Bootleg)\t"}),
              (std::vector<std::string>{
                  "soundcloud SoundCloud https://soundcloud.com/search?q=+DJ+Song+%28Bootleg%29%09",
                  "beatport Beatport https://www.beatport.com/search?q=+DJ+Song+%28Bootleg%29%09",
                  "bandcamp Bandcamp https://bandcamp.com/search?q=+DJ+Song+%28Bootleg%29%09&item_type=t",
                  "qobuz Qobuz https://www.qobuz.com/us-en/search/tracks/DJ%20Song%20%28Bootleg%29",
                  "apple Apple Music https://music.apple.com/search?term=+DJ+Song+%28Bootleg%29%09",
              }));
}

}  // namespace
}  // namespace korvana::playlisty
