/*
 * Checks how from_tidal turns a Tidal link into a track list, with a fake server in place of the
 * real sites. Each test registers pages under keys of the form /host/path, passes strony.hosty()
 * to the reader, and compares the tracks, the total and the notes, or the failure sentence. The
 * embeddable player is asked first. The public page comes second, for the total when the player's
 * list stops at fifty, or for the tracks when the player yields none. Pages have to be registered
 * before the call, because the reader fetches them during it.
 */
#include <gtest/gtest.h>

#include "korvana/playlisty/importers.h"
#include "tests/wsparcie/strony_testowe.h"

namespace korvana::playlisty {
namespace {

using testy::OdpowiedzStrony;

// The embeddable player's list of `ile` tracks; the first carries entities,
// split title texts and two artists.
std::string odtwarzacz(int ile) {
    std::string s = "<!DOCTYPE html><html><body><track-list>";
    for (int i = 1; i <= ile; ++i) {
        std::string n = std::to_string(i);
        std::string tytul = i == 1 ? "<span>Tom &amp; Jerry</span>\n <em> (Extended&nbsp;Mix) </em>" : "Utwór " + n;
        // The space inside the second link is deliberate: " On " must come out as "On" when the
        // names are joined to "Ona, On".
        std::string artysci = i == 1 ? "<a href=\"/a/1\">Ona</a><a href=\"/a/2\"> On </a>" : "Wykonawca " + n;
        // Lengths run from 4:00 to 4:09 by the last digit of i, so track 1 has 4:01, which is 4 *
        // 60 + 1 = 241 seconds.
        s += "<list-item product-type=\"track\" product-id=\"" + n + "\"><div slot=\"title\">" + tytul +
             "</div><div slot=\"artist\">" + artysci + "</div><span slot=\"duration\">4:0" + std::to_string(i % 10) +
             "</span></list-item>";
    }
    // The closing video entry must not be counted: a list built for 3 tracks has to import as
    // exactly 3.
    return s +
           "<list-item product-type=\"video\"><div slot=\"title\">Klip</div></list-item></track-list></body></html>";
}

TEST(Tidal, TheEmbedShowsFiftyAndThePublicPageTellsTheTotal) {
    testy::StronyTestowe strony;
    // The link below has a capital P in its path and a bare query, and must still resolve to these
    // two lower-case keys.
    strony.ustaw("/embed.tidal.com/playlists/ab-12", odtwarzacz(50));
    // The title holds a number too, so the total has to come from the "155 tracks" of the
    // description and not from 2024.
    strony.ustaw("/tidal.com/playlist/ab-12",
                 "<meta property=\"og:title\" content=\"Lista 2024\"><meta name=\"description\" "
                 "content=\"Lista by Ona &middot; 155 tracks\">");
    auto lista = from_tidal(strony.hosty(), "https://listen.tidal.com/Playlist/ab-12?u");
    ASSERT_EQ(lista.utwory.size(), 50u);
    EXPECT_EQ(lista.utwory[0].title, "Tom & Jerry (Extended\u00a0Mix)");
    EXPECT_EQ(lista.utwory[0].artist, "Ona, On");
    EXPECT_EQ(lista.utwory[0].artists, (std::vector<std::string>{"Ona", "On"}));
    EXPECT_EQ(lista.utwory[0].duration_s, 241.0);
    EXPECT_TRUE(lista.utwory[0].id.starts_with("tidal:"));
    EXPECT_EQ(lista.utwory[49].title, "Utwór 50");
    EXPECT_EQ(lista.zrodlo_total, 155);
    EXPECT_EQ(lista.uwagi, std::vector<std::string>{"Tidal bez logowania pokazuje tylko 50 pierwszych utworów — "
                                                    "zaimportowano 50 z 155. Resztę wklej jako tekst."});
}

// The kind of link becomes the player's path by adding an "s", even for "mixs", and whatever
// follows the id, such as /u or ?x=1, is dropped.
TEST(Tidal, EveryLinkFormReachesTheEmbedAndShortListsAskNoTotal) {
    struct Przypadek {
        const char* link;
        const char* odtwarzacz;
    };
    for (auto [link, sciezka] : std::initializer_list<Przypadek>{
             {"https://tidal.com/browse/album/123", "/embed.tidal.com/albums/123"},
             {"https://embed.tidal.com/playlists/ab-12", "/embed.tidal.com/playlists/ab-12"},
             {"https://listen.tidal.com/mix/00a1f?x=1", "/embed.tidal.com/mixs/00a1f"},
             {"https://tidal.com/browse/track/77/u", "/embed.tidal.com/tracks/77"},
         }) {
        SCOPED_TRACE(link);
        testy::StronyTestowe strony;
        strony.ustaw(sciezka, odtwarzacz(3));
        auto lista = from_tidal(strony.hosty(), link);
        EXPECT_EQ(lista.utwory.size(), 3u);
        // Three tracks are below the limit of fifty, so no total is set, and the request list
        // proves that the public page was not fetched for one.
        EXPECT_FALSE(lista.zrodlo_total);
        EXPECT_EQ(strony.zadania(), std::vector<std::string>{std::string("GET ") + sciezka});
    }
}

// A player page without list entries is read from its headings: the title class is found although
// "big" stands beside it, and the two artist links are joined with a comma.
TEST(Tidal, OneTrackFromThePlayerHeading) {
    testy::StronyTestowe strony;
    strony.ustaw("/embed.tidal.com/tracks/77",
                 "<html><body><div class=\"player\"><h1 class=\"media-title big\">Sen</h1>"
                 "<h2 class=\"media-artist\"><a>Ona</a> <a>On</a></h2></div></body></html>");
    auto lista = from_tidal(strony.hosty(), "https://tidal.com/track/77");
    ASSERT_EQ(lista.utwory.size(), 1u);
    EXPECT_EQ(lista.utwory[0].artist, "Ona, On");
    EXPECT_EQ(lista.utwory[0].title, "Sen");
}

TEST(Tidal, ThePageIsReadWhenThePlayerGivesNothing) {
    // PT5M56S is 5 * 60 + 56 = 356 seconds. The entry without a name has to be dropped, and the
    // last one, without a duration, stays and shows as 0 in the comparison.
    const std::string ld = R"(<script type="application/ld+json">{"@type":"MusicAlbum","name":"Album",
        "track":[{"name":"Sen","byArtist":{"name":"Ona"},"duration":"PT5M56S"},{"byArtist":{"name":"X"}},
                 {"name":"Noc","byArtist":{"name":"Ona"}}]}</script>)";
    // The blank artist name is skipped when joining. The second entry gives its artists as plain
    // text instead of an array and is not taken as a track.
    const std::string next = R"(<script id="__NEXT_DATA__" type="application/json">{"props":{"items":[
        {"title":"Sen","artists":[{"name":"Ona"},{"name":""},{"name":"On"}],"duration":356},
        {"title":"Noc","artists":"Ona"}]}}</script>)";
    struct Przypadek {
        const char* nazwa;
        OdpowiedzStrony odtwarzacz;
        std::string strona;
        std::vector<std::string> utwory;  // "artist|title|seconds"; empty: the failure sentence
    };
    // The player fails in three ways, with 404, with 200 but no tracks, and with 500; each must
    // lead on to the public page.
    for (const auto& p : std::vector<Przypadek>{
             {"ld+json", {404, "nie ma"}, "<html><head>" + ld + "</head></html>", {"Ona|Sen|356", "Ona|Noc|0"}},
             {"next data", {200, "<html>pusto</html>"}, "<html><body>" + next + "</body></html>", {"Ona, On|Sen|356"}},
             {"nothing", {500, ""}, "<html></html>", {}},
         }) {
        SCOPED_TRACE(p.nazwa);
        testy::StronyTestowe strony;
        strony.ustaw("/embed.tidal.com/albums/123", p.odtwarzacz);
        // The public page is asked for under the link's own path, with /browse/ kept, while the
        // player's path drops it.
        strony.ustaw("/tidal.com/browse/album/123", p.strona);
        if (p.utwory.empty()) {
            EXPECT_EQ(testy::blad_importu([&] { from_tidal(strony.hosty(), "https://tidal.com/browse/album/123"); }),
                      "Tidal nie oddał listy utworów dla tego linku (prywatna playlista albo nieobsługiwany rodzaj "
                      "strony) — otwórz ją w przeglądarce i wklej tracklistę jako tekst");
            continue;
        }
        auto lista = from_tidal(strony.hosty(), "https://tidal.com/browse/album/123");
        std::vector<std::string> wynik;
        for (const auto& t : lista.utwory)
            wynik.push_back(t.artist + "|" + t.title + "|" +
                            std::to_string(static_cast<int>(t.duration_s.value_or(0))));
        EXPECT_EQ(wynik, p.utwory);
    }
}

}  // namespace
}  // namespace korvana::playlisty
