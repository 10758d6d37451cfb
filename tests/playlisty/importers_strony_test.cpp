// Apple Music and 1001tracklists readers against the local stand-in pages.
#include <gtest/gtest.h>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "tests/wsparcie/strony_testowe.h"

namespace korvana::playlisty {
namespace {

// "id | artist | title | seconds" per track, so a table shows a whole list.
std::vector<std::string> _opis(const Lista& l) {
    std::vector<std::string> wynik;
    for (const auto& u : l.utwory) {
        std::string s = u.id + " | " + u.artist + " | " + u.title + " | ";
        // A track without a duration leaves the last part empty, so its line ends in " | ".
        if (u.duration_s) {
            const std::string sekundy = std::to_string(*u.duration_s);
            // std::to_string writes six decimals, and the cut keeps one of them without rounding:
            // 356.000000 becomes 356.0.
            s += sekundy.substr(0, sekundy.find('.') + 2);
        }
        wynik.push_back(s);
    }
    return wynik;
}

TEST(AppleMusic, AnAlbumIsReadFromThePagesServerData) {
    testy::StronyTestowe strony;
    strony.ustaw_plik("/music.apple.com/pl/album/noce/123", "apple_album.html");
    auto l = from_apple_music(strony.hosty(), "https://music.apple.com/pl/album/noce/123");
    // The second track is expected under an id that _synth_id makes from the source, artists and
    // title, while its neighbours have numeric ids. The third has no duration and still belongs in
    // the list.
    EXPECT_EQ(_opis(l), (std::vector<std::string>{
                            "1700000001 | Kapela Zorza | Świt | 356.0",
                            _synth_id("apple", "Kapela Zorza, Mira Wolna", "Most „Nocny”") +
                                " | Kapela Zorza, Mira Wolna | Most „Nocny” | 241.5",
                            "1700000003 | Mira Wolna, Kapela Zorza | Rzeka (Extended Mix) | ",
                        }));
    // The joined artist text is also split at the comma into separate names, in the same order.
    EXPECT_EQ(l.utwory[2].artists, (std::vector<std::string>{"Mira Wolna", "Kapela Zorza"}));
    EXPECT_TRUE(l.uwagi.empty());
}

TEST(AppleMusic, WithoutServerDataThePlaylistsLdJsonIsRead) {
    testy::StronyTestowe strony;
    strony.ustaw_plik("/music.apple.com/us/playlist/rozgrzewka/pl.u-1", "apple_playlista_ld.html");
    auto l = from_apple_music(strony.hosty(), "https://music.apple.com/us/playlist/rozgrzewka/pl.u-1");
    // In this form all three tracks get ids from _synth_id, so the id of a track changes if its
    // artist or title is read differently.
    EXPECT_EQ(_opis(l), (std::vector<std::string>{
                            _synth_id("apple", "Alfa", "Pierwszy") + " | Alfa | Pierwszy | 356.0",
                            _synth_id("apple", "Beta", "Drugi") + " | Beta | Drugi | 240.0",
                            _synth_id("apple", "DJ Kasia", "Trzeci") + " | DJ Kasia | Trzeci | ",
                        }));
}

TEST(AppleMusic, ATrackLinkIsLookedUpAloneInItsCountry) {
    testy::StronyTestowe strony;
    // The first result is a collection and has to be passed over to reach the track. Its
    // trackTimeMillis of 201000 becomes 201.0 seconds.
    const std::string odpowiedz = R"({"resultCount":2,"results":[
        {"wrapperType":"collection","collectionName":"Noce"},
        {"wrapperType":"track","trackId":456,"artistName":"Alfa, Beta","trackName":"Wschód","trackTimeMillis":201000,
         "previewUrl":"https://audio.example/p.m4a"}]})";
    strony.ustaw("/itunes.apple.com/lookup?id=456&country=pl", odpowiedz, "application/json");
    // The second link names no country, so the lookup is expected to ask for us. The reply is the
    // same as for 456.
    strony.ustaw("/itunes.apple.com/lookup?id=789&country=us", odpowiedz, "application/json");
    strony.ustaw("/itunes.apple.com/lookup?id=1&country=us", R"({"resultCount":0,"results":[]})", "application/json");
    strony.ustaw("/itunes.apple.com/lookup?id=2&country=us", testy::OdpowiedzStrony{.status = 500});
    strony.ustaw("/itunes.apple.com/lookup?id=3&country=us", "<html>", "text/html");
    const auto z = strony.hosty();

    // In the album link the track is named by the i parameter, which follows another parameter
    // here; 123 in the path is the album.
    for (const char* link :
         {"https://music.apple.com/pl/album/noce/123?l=pl&i=456", "https://music.apple.com/song/wschod/789"}) {
        SCOPED_TRACE(link);
        auto l = from_apple_music(z, link);
        // Both links give id 456, although the second asks for 789: the id is taken from the
        // reply, not from the link.
        EXPECT_EQ(_opis(l), (std::vector<std::string>{"456 | Alfa, Beta | Wschód | 201.0"}));
        EXPECT_EQ(l.utwory[0].preview_url, "https://audio.example/p.m4a");
        EXPECT_EQ(l.utwory[0].artists, (std::vector<std::string>{"Alfa", "Beta"}));
    }
    // The exact log proves one lookup per link and no request for the album page. It is compared
    // before the failing links below add their own requests.
    EXPECT_EQ(strony.zadania(), (std::vector<std::string>{"GET /itunes.apple.com/lookup?id=456&country=pl",
                                                          "GET /itunes.apple.com/lookup?id=789&country=us"}));

    struct Przypadek {
        const char* link;
        std::string zdanie;
    };
    // The rows cover an empty result list, a server error, a reply that is not JSON, a page that
    // is not set and a foreign host. The album link has no i parameter, so it is read as a page
    // and its message lacks the opening words about reading a track. In the last row the host
    // merely begins with music.apple.com.
    for (const auto& [link, zdanie] : std::vector<Przypadek>{
             {"https://music.apple.com/us/song/x/1",
              "Apple Music nie zna tego utworu (usunięty albo niedostępny w tym kraju)"},
             {"https://music.apple.com/song/2",
              "nie udało się odczytać utworu z Apple Music: nie udało się pobrać strony (HTTP 500): "
              "https://itunes.apple.com/lookup?id=2&country=us"},
             {"https://music.apple.com/song/3",
              "nie udało się odczytać utworu z Apple Music: odpowiedź nie jest poprawnym JSON-em"},
             {"https://music.apple.com/us/album/pusty/9",
              "nie udało się pobrać strony (HTTP 404): https://music.apple.com/us/album/pusty/9"},
             {"https://music.apple.com.evil.example/us/album/x/1?i=5",
              "to nie jest link Apple Music: https://music.apple.com.evil.example/us/album/x/1?i=5"},
         }) {
        SCOPED_TRACE(link);
        // The whole message is compared, including the address inside it, so any change of wording
        // has to be made here as well.
        EXPECT_EQ(testy::blad_importu([&] { from_apple_music(z, link); }), zdanie);
    }
}

TEST(AppleMusic, APageWithoutAnyTrackListSaysSo) {
    testy::StronyTestowe strony;
    // The ld+json block is valid but holds no tracks, so finding the block is not enough: the
    // reader must report the missing list instead of returning an empty one.
    strony.ustaw("/music.apple.com/us/album/x/1",
                 "<html><script type=\"application/ld+json\">{\"@type\":\"MusicAlbum\"}</script></html>");
    EXPECT_EQ(
        testy::blad_importu([&] { from_apple_music(strony.hosty(), "https://music.apple.com/us/album/x/1"); }),
        "nie znaleziono osadzonej listy utworów na stronie Apple Music — sprawdź, czy link prowadzi do publicznej "
        "playlisty lub albumu");
}

TEST(TysiacTracklist, TracksComeFromTheMicrodataOfEachEntry) {
    testy::StronyTestowe strony;
    strony.ustaw_plik("/www.1001tracklists.com/tracklist/abc/nocny-set.html", "1001_set.html");
    // Only the first entry has a duration, 372.0 seconds; the rest end in an empty part. The ids
    // depend on the exact artist and title text, with "ft." and the mix name included.
    const std::vector<std::string> oczekiwane = {
        _synth_id("1001", "Alfa & Omega", "Wschód (Extended Mix)") + " | Alfa & Omega | Wschód (Extended Mix) | 372.0",
        _synth_id("1001", "Beta & Gamma ft. Delta", "Zachód") + " | Beta & Gamma ft. Delta | Zachód | ",
        _synth_id("1001", "Epsilon", "Północ") + " | Epsilon | Północ | ",
        _synth_id("1001", "Zeta", "Intro") + " | Zeta | Intro | ",
    };
    // The page is set only under the www host, so the second link, without www and with a
    // fragment, has to be brought to the same address.
    for (const char* link : {"https://www.1001tracklists.com/tracklist/abc/nocny-set.html",
                             "https://1001tracklists.com/tracklist/abc/nocny-set.html#tlp"}) {
        SCOPED_TRACE(link);
        EXPECT_EQ(_opis(from_1001tracklists(strony.hosty(), link)), oczekiwane);
    }
}

TEST(TysiacTracklist, ABotWallOrAPageWithoutTracksIsExplained) {
    testy::StronyTestowe strony;
    // Status 403 gets its own message, which repeats the link and suggests pasting the list as
    // text, unlike the general HTTP error.
    strony.ustaw("/www.1001tracklists.com/tracklist/zablokowana.html", testy::OdpowiedzStrony{.status = 403});
    // The tracks element exists but is empty, which must count as no tracks.
    strony.ustaw("/www.1001tracklists.com/tracklist/pusta.html", "<html><div itemprop=\"tracks\"></div></html>");
    const auto z = strony.hosty();
    EXPECT_EQ(testy::blad_importu([&] { from_1001tracklists(z, "https://www.1001tracklists.com/tracklist/zablokowana.html"); }),
              "źródło blokuje automatyczne pobieranie (HTTP 403, zapewne Cloudflare) — otwórz "
              "https://www.1001tracklists.com/tracklist/zablokowana.html w przeglądarce i wklej tracklistę jako tekst");
    EXPECT_EQ(testy::blad_importu([&] { from_1001tracklists(z, "https://www.1001tracklists.com/tracklist/pusta.html"); }),
              "nie znaleziono utworów na stronie 1001tracklists — strona mogła zmienić format albo wymaga otwarcia w "
              "przeglądarce");
    // The expected name appears in the path only, while the host is another one.
    EXPECT_EQ(testy::blad_importu([&] { from_1001tracklists(z, "https://evil.example/www.1001tracklists.com/x"); }),
              "to nie jest link 1001tracklists: https://evil.example/www.1001tracklists.com/x");
    // Two requests for three calls: the link with the wrong host is refused before anything is
    // sent.
    EXPECT_EQ(strony.zadania().size(), 2u);
}

}  // namespace
}  // namespace korvana::playlisty
