/*
 * Checks how from_youtube and its title parser read single videos and playlists from a fake
 * server. A link with a list goes to the playlist page, whose embedded data gives the first videos
 * and a token for POST requests to the browse API, repeated until no token is left or the page
 * limit is met. A link to one video is read from the player data of the watch page, then from
 * oEmbed. The tests also compare the log of requests, so the number and order of fetches are part
 * of what is fixed here.
 */
#include <gtest/gtest.h>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_youtube.h"
#include "tests/wsparcie/strony_youtube.h"

namespace korvana::playlisty {
namespace {

using testy::OdpowiedzStrony;

// The parser drops bracketed noise but keeps brackets that tell versions apart, such as a live
// recording or an extended mix. When the title has no "Artist - " part, a channel ending in
// "Topic" supplies the artist.
TEST(YouTube, TitlesLoseTheirNoiseAndMusicVideosTheirLength) {
    struct Przypadek {
        const char* tytul;
        const char* kanal;
        const char* artist;
        const char* title;
        // Whether the 215 seconds survive. Official Music Video, Official Video and M/V discard
        // the length; Lyrics, Official Audio and the unspaced OfficialVideo are removed from the
        // title but leave it.
        bool dlugosc;
    };
    for (const auto& p : std::initializer_list<Przypadek>{
             {"Artist - Title (Official Music Video) [4K]", "Kanał", "Artist", "Title", false},
             {"Artist - Title (Lyrics)", "Kanał", "Artist", "Title", true},
             {"Artist - Title (Official Audio)", "Kanał", "Artist", "Title", true},
             {"Artist - Title (Live at Wembley)", "Kanał", "Artist", "Title (Live at Wembley)", true},
             {"Artist - Title (Extended Mix) [HQ]", "Kanał", "Artist", "Title (Extended Mix)", true},
             {"Artist - Title [M/V]", "Kanał", "Artist", "Title", false},
             {"Artist - Title (OfficialVideo)", "Kanał", "Artist", "Title", true},
             {"Artist  -  Title   [HD]   Remix", "Kanał", "Artist", "Title Remix", true},
             {"Bare Song", "Artist - Topic", "Artist", "Bare Song", true},
             {"Bare Song (Official Video)", "Artist-Topic", "Artist", "Bare Song", false},
         }) {
        SCOPED_TRACE(p.tytul);
        auto t = _yt_track(p.tytul, p.kanal, 215.0);
        ASSERT_TRUE(t);
        EXPECT_EQ(t->artist, p.artist);
        EXPECT_EQ(t->title, p.title);
        EXPECT_EQ(t->duration_s.has_value(), p.dlugosc);
        EXPECT_TRUE(t->id.starts_with("yt:"));
    }
    // Nothing remains once the noise is gone, so there is no track at all rather than one with an
    // empty title.
    EXPECT_FALSE(_yt_track("(Official Video)", "Kanał", 215.0));
}

// Single videos answer only with the consent cookie, like the site behind its consent page.
void ustaw_film(testy::StronyTestowe& strony, const std::string& id, const std::string& gracz) {
    std::string strona = "<html><script>var ytInitialPlayerResponse = " + gracz + ";</script></html>";
    // The handler holds its own copy of the page, since it runs after this function has returned.
    // Both answers have status 200, so a request without the cookie is told apart by the missing
    // player data and not by an error code.
    strony.ustaw("/www.youtube.com/watch?v=" + id, [strona](const httplib::Request& req) {
        bool zgoda = req.get_header_value("Cookie").find("CONSENT=YES") != std::string::npos;
        return OdpowiedzStrony{200, zgoda ? strona : "<html>Before you continue</html>"};
    });
}

// One server serves all the links, so pages are registered once and the request log grows from
// case to case.
TEST(YouTube, EveryLinkFormFindsItsVideo) {
    testy::StronyTestowe strony;
    // The id has eleven characters and includes both "_" and "-", which a pattern of letters and
    // digits alone would cut short.
    ustaw_film(strony, "abcdefghi_-",
               R"({"videoDetails":{"title":"Artist - Title","author":"Kanał","lengthSeconds":"215"}})");
    // A list parameter wins over the video id in the same link: those cases expect the 3 tracks of
    // PLx, not the single video.
    testy::ustaw_playliste_yt(strony, 3, 0, "PLx");
    struct Przypadek {
        const char* link;
        std::size_t utwory;  // 0: the link is refused before any request
    };
    for (auto [link, utwory] : std::initializer_list<Przypadek>{
             {"https://www.youtube.com/watch?v=abcdefghi_-&t=5", 1},
             {"https://m.youtube.com/watch?feature=share&v=abcdefghi_-", 1},
             {"https://music.youtube.com/watch?v=abcdefghi_-", 1},
             {"https://youtube.com/shorts/abcdefghi_-?si=x", 1},
             {"https://www.youtube.com/live/abcdefghi_-", 1},
             {"https://www.youtube.com/embed/abcdefghi_-", 1},
             {"https://youtu.be/abcdefghi_-?t=3", 1},
             {"www.youtube.com/watch?v=abcdefghi_-", 0},  // the dispatch adds the scheme
             {"https://www.youtube.com/watch?v=abcdefghi_-&list=PLx", 3},
             {"https://youtu.be/abcdefghi_-?list=PLx", 3},
             {"https://www.youtube.com/watch?v=short", 0},
             {"https://www.youtube.com/channel/UCabc", 0},
             {"https://www.youtube.com.evil.example/watch?v=abcdefghi_-", 0},
         }) {
        SCOPED_TRACE(link);
        // The log still holds requests from earlier links, so a refusal is checked by the count
        // staying the same, not by an empty log.
        std::size_t przed = strony.zadania().size();
        if (!utwory) {
            EXPECT_EQ(testy::blad_importu([&] { from_youtube(strony.hosty(), link); }),
                      "link YouTube nie prowadzi ani do playlisty (brak list=), ani do filmu");
            EXPECT_EQ(strony.zadania().size(), przed);
            continue;
        }
        auto lista = from_youtube(strony.hosty(), link);
        ASSERT_EQ(lista.utwory.size(), utwory);
        // The artist shows which page was read: "Artist" comes from the video, "Wykonawca 0" from
        // the first playlist entry.
        EXPECT_EQ(lista.utwory[0].artist, utwory == 1 ? "Artist" : "Wykonawca 0");
    }
}

TEST(YouTube, ASingleVideoFallsBackToOEmbed) {
    // The video's address travels as a query value, so its colon, slashes, question mark and
    // equals sign have to be percent-encoded exactly like this.
    const std::string oembed =
        "/www.youtube.com/oembed?url=https%3A%2F%2Fwww.youtube.com%2Fwatch%3Fv%3Dabcdefghijk&format=json";
    struct Przypadek {
        const char* gracz;
        // Empty when the player data should suffice; then no oEmbed page is registered that could
        // supply the title.
        std::optional<OdpowiedzStrony> oembed;
        const char* artist;  // nullptr: the failure sentence
        // Set only in the case read from the player: the oEmbed answer has no length, so its track
        // must come out without one instead of with zero.
        std::optional<double> dlugosc;
    };
    for (const auto& p : std::initializer_list<Przypadek>{
             {R"({"videoDetails":{"title":"A - T","author":"K","lengthSeconds":"215"}})", std::nullopt, "A", 215.0},
             {R"({"playabilityStatus":{}})", OdpowiedzStrony{200, R"({"title":"Song","author_name":"Ona - Topic"})"},
              "Ona", std::nullopt},
             {"{}", OdpowiedzStrony{401, "Unauthorized"}, nullptr, std::nullopt},
         }) {
        testy::StronyTestowe strony;
        ustaw_film(strony, "abcdefghijk", p.gracz);
        if (p.oembed) strony.ustaw(oembed, *p.oembed);
        if (!p.artist) {
            EXPECT_EQ(testy::blad_importu([&] { from_youtube(strony.hosty(), "https://youtu.be/abcdefghijk"); }),
                      "nie udało się odczytać tytułu filmu YouTube — sprawdź, czy film jest publiczny");
            continue;
        }
        auto lista = from_youtube(strony.hosty(), "https://youtu.be/abcdefghijk");
        ASSERT_EQ(lista.utwory.size(), 1u);
        EXPECT_EQ(lista.utwory[0].artist, p.artist);
        EXPECT_EQ(lista.utwory[0].duration_s, p.dlugosc);
    }
}

TEST(YouTube, APlaylistIsReadThroughItsContinuationPages) {
    testy::StronyTestowe strony;
    // The helper registers the pages and returns the playlist link. The first page holds 100
    // videos, so the other 150 have to come from the browse API.
    auto lista = from_youtube(strony.hosty(), testy::ustaw_playliste_yt(strony, 250, 2));
    ASSERT_EQ(lista.utwory.size(), 250u);
    EXPECT_TRUE(lista.uwagi.empty());
    EXPECT_EQ(lista.zrodlo_total, 250);
    for (int i : {0, 99, 100, 249}) {  // both layouts, both page kinds
        SCOPED_TRACE(i);
        // Comparing by index also proves that the order survives the joins between pages: 99 is
        // the last video of the first page and 100 the first of the next.
        EXPECT_EQ(lista.utwory[i].artist + " - " + lista.utwory[i].title, testy::yt_tytul(i));
        EXPECT_EQ(lista.utwory[i].duration_s, testy::yt_sekundy(i));
    }
    // The fake browse API answers only a request with the page's key, client and token.
    std::string post =
        std::string("POST /www.youtube.com/youtubei/v1/browse?key=") + testy::YT_KLUCZ + "&prettyPrint=false";
    // One page and two continuations, in that order. Both POST lines are equal because the token
    // travels in the request body, not in the address.
    EXPECT_EQ(strony.zadania(), (std::vector<std::string>{"GET /www.youtube.com/playlist?list=PLtest", post, post}));
}

// Losing the later pages is not a failure of the import: the videos read so far are kept, and one
// note gives their number and the announced total.
TEST(YouTube, AnInterruptedPlaylistSaysHowMuchItGot) {
    const OdpowiedzStrony awaria{500, "{}", "application/json"}, smieci{200, "<html>", "application/json"};
    struct Przypadek {
        const char* nazwa;
        std::optional<OdpowiedzStrony> przegladanie;  // the browse API's answer instead of the real pages
        bool bez_ustawien;                            // the page carries no API key
    };
    for (const auto& p : std::initializer_list<Przypadek>{
             {"status", awaria, false}, {"not JSON", smieci, false}, {"no key", std::nullopt, true}}) {
        SCOPED_TRACE(p.nazwa);
        testy::StronyTestowe strony;
        auto link = testy::ustaw_playliste_yt(strony, 250, 1);
        // This is registered after the helper's pages and under the path without a query, so it
        // answers whatever key the request carries.
        if (p.przegladanie) strony.ustaw("/www.youtube.com/youtubei/v1/browse", *p.przegladanie);
        if (p.bez_ustawien) {
            // The replacement page has one video followed by a token, so more is known to exist
            // but cannot be asked for. The total is split over two text runs, "250" and " videos",
            // which have to be joined to be read.
            json dane = {{"a", json::array({testy::yt_film_stary("A - B", "K", 1), testy::yt_kontynuacja("t")})},
                         {"stats", json::array({{{"runs", json::array({{{"text", "250"}}, {{"text", " videos"}}})}}})}};
            strony.ustaw("/www.youtube.com/playlist?list=PLtest", testy::strona_playlisty_yt(dane, false));
        }
        auto lista = from_youtube(strony.hosty(), link);
        EXPECT_EQ(lista.zrodlo_total, 250);
        // The page without a key holds a single video; in the other two cases the first page's 100
        // were already read when the browse API failed.
        std::string n = p.bez_ustawien ? "1" : "100";
        ASSERT_EQ(lista.uwagi.size(), 1u);
        EXPECT_EQ(lista.uwagi[0], "YouTube oddał " + n +
                                      " z 250 filmów playlisty — reszty nie udało się pobrać "
                                      "(spróbuj ponownie albo wklej resztę jako tekst).");
        EXPECT_EQ(std::to_string(lista.utwory.size()), n);
    }
}

// Each answer carries a further token, so without the page limit the reader would ask forever.
TEST(YouTube, AContinuationThatNeverEndsStopsAtTheLimit) {
    testy::StronyTestowe strony;
    json dane = {{"a", json::array({testy::yt_film_stary("A - B", "K", 1), testy::yt_kontynuacja("t0")})}};
    strony.ustaw("/www.youtube.com/playlist?list=PLtest", testy::strona_playlisty_yt(dane));
    strony.ustaw("/www.youtube.com/youtubei/v1/browse", [](const httplib::Request& req) {
        std::string token = json::parse(req.body)["continuation"];
        // The token grows by a "+" with each answer: t0, t0+, t0++. Used in the title, it keeps
        // the videos distinct, so none is removed as a repeat and the count equals the pages read.
        json odp = {
            {"x", json::array({testy::yt_film_nowy("A - " + token, "K", "1:00"), testy::yt_kontynuacja(token + "+")})}};
        return OdpowiedzStrony{200, odp.dump(), "application/json"};
    });
    auto lista = from_youtube(strony.hosty(), "https://www.youtube.com/playlist?list=PLtest");
    // One video from the first page and one from each continuation, up to the limit.
    EXPECT_EQ(lista.utwory.size(), 1u + YT_MAX_STRON);
    EXPECT_EQ(strony.zadania().size(), 1u + YT_MAX_STRON);
    // The 61 is 1 + YT_MAX_STRON written out, so changing the limit means changing this sentence.
    // The page states no total, hence "wielu" in place of a number.
    EXPECT_EQ(lista.uwagi, std::vector<std::string>{"YouTube oddał 61 z wielu filmów playlisty — reszty nie udało się "
                                                    "pobrać (spróbuj ponownie albo wklej resztę jako tekst)."});
}

TEST(YouTube, ThePlaylistNotesCountPrivateVideosAndRepeats) {
    testy::StronyTestowe strony;
    // The count as the site prints it in Polish: a no-break space between thousands.
    json dane = {{"header", {{"videoCountText", {{"simpleText", "1\u00a0234 filmy"}}}}},
                 {"a", json::array({testy::yt_film_stary("A - B", "K", 100),
                                    testy::yt_film_nowy("a - b", "K", "1:40"),
                                    testy::yt_film_nowy("C - D", "K", "2:00"),
                                    {{"lockupViewModel", {{"contentType", "LOCKUP_CONTENT_TYPE_PLAYLIST"}}}}})}};
    strony.ustaw("/www.youtube.com/playlist?list=PLtest", testy::strona_playlisty_yt(dane));
    auto lista = from_youtube(strony.hosty(), "https://www.youtube.com/playlist?list=PLtest");
    // The repeat of "A - B" is removed, and the nested playlist gives no track.
    EXPECT_EQ(lista.utwory.size(), 2u);
    EXPECT_EQ(lista.zrodlo_total, 1234);
    // The first note counts before repeats are removed: 3 videos read, 2 tracks kept, 1 reported
    // as repeated. With no token on the page the reading was complete, so the gap to 1234 is put
    // down to unavailable videos and not to an interruption.
    EXPECT_EQ(lista.uwagi,
              (std::vector<std::string>{
                  "Zaimportowano 3 z 1234 filmów — pozostałe są prywatne, usunięte albo niedostępne w Polsce.",
                  "Pominięto 1 powtórzonych filmów."}));
}

// A page without the embedded data and a page whose data lists no videos fail with different
// sentences, because the user can do different things about them.
TEST(YouTube, APlaylistWithoutDataOrVideosFails) {
    struct Przypadek {
        std::string strona;
        const char* zdanie;
    };
    for (const auto& p : std::vector<Przypadek>{
             {"<html>Before you continue</html>",
              "nie znaleziono danych ytInitialData na stronie YouTube — sprawdź, czy playlista jest publiczna"},
             {testy::strona_playlisty_yt({{"contents", json::array()}}),
              "playlista YouTube nie zawiera pozycji (prywatna, usunięta lub pusta?)"},
         }) {
        testy::StronyTestowe strony;
        strony.ustaw("/www.youtube.com/playlist", p.strona);
        EXPECT_EQ(testy::blad_importu([&] { from_youtube(strony.hosty(), "https://www.youtube.com/playlist?list=PLtest"); }),
                  p.zdanie);
    }
}

}  // namespace
}  // namespace korvana::playlisty
