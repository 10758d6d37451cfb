/*
 * Checks the entry point that takes whatever the user pasted and decides whether it is a link or a
 * track list. Links of known services go to that service's reader, text is parsed on the spot, and
 * a link to an unknown host or a text without tracks ends in a BladImportu with a sentence for the
 * user. The fake server's request log shows which way was taken.
 */
#include "korvana/playlisty/zrodla.h"

#include <gtest/gtest.h>

#include "tests/wsparcie/strony_testowe.h"

namespace korvana::playlisty {
namespace {

// Which reader a paste reaches, told by the first page it asks for. Every
// page is a 404 here, so each reader then fails with its own sentence.
TEST(Dispatch, EveryKindOfPasteReachesItsReader) {
    // The cases also cover links without a scheme, a language segment such as intl-pl that is
    // dropped, and a spotify: address in the middle of a sentence.
    struct Przypadek {
        const char* wklejone;
        const char* pierwsze_zadanie;  // prefix of the first request
    };
    for (auto [wklejone, pierwsze] : std::initializer_list<Przypadek>{
             {"https://open.spotify.com/playlist/37i9dQZF1DXcBWIGoYBM5M", "GET /open.spotify.com/embed/playlist/"},
             {"open.spotify.com/intl-pl/album/4aawyAB9vmqN3uQ7FjRGTy?si=x", "GET /open.spotify.com/embed/album/"},
             {"Posłuchaj: spotify:track:6rqhFgbbKwnb9MLmUQDhG6 !", "GET /open.spotify.com/embed/track/"},
             {"https://music.apple.com/pl/album/x/1440857781", "GET /music.apple.com/"},
             {"https://listen.tidal.com/playlist/0a1b2c3d-4e5f", "GET /embed.tidal.com/playlists/"},
             {"https://youtu.be/dQw4w9WgXcQ", "GET /www.youtube.com/watch?v=dQw4w9WgXcQ"},
             {"https://www.youtube.com/playlist?list=PLabc", "GET /www.youtube.com/playlist?list=PLabc"},
             {"https://www.1001tracklists.com/tracklist/2k3/x.html", "GET /www.1001tracklists.com/tracklist/"},
             {"soundcloud.com/artysta/sets/lato", "GET /soundcloud.com/artysta/sets/lato"},
             // The first link of a known service decides, whatever comes before it.
             {"https://example.com/a\nhttps://soundcloud.com/x/y", "GET /soundcloud.com/x/y"},
         }) {
        SCOPED_TRACE(wklejone);
        // A new server for each paste, so the front of the log is this paste's own first request.
        testy::StronyTestowe strony;
        // The exception is expected, since no page is registered; what matters is the request made
        // before it.
        EXPECT_THROW(resolve_any(strony.hosty(), wklejone), BladImportu);
        auto zadania = strony.zadania();
        // Stops the test here if nothing was requested, because front() on an empty vector is
        // undefined.
        ASSERT_FALSE(zadania.empty());
        EXPECT_TRUE(zadania.front().starts_with(pierwsze)) << zadania.front();
    }
}

TEST(Dispatch, TextAndUnknownLinks) {
    testy::StronyTestowe strony;
    // The indent and the numbering have to go, and the second line uses an en dash instead of a
    // hyphen.
    auto w = resolve_any(strony.hosty(), "  01. Artysta - Pierwszy\n02. Ktoś Inny – Drugi (Extended Mix)\n");
    EXPECT_EQ(w.zrodlo, "tekst");
    ASSERT_EQ(w.lista.utwory.size(), 2u);
    EXPECT_EQ(w.lista.utwory[1].artist, "Ktoś Inny");

    try {
        // With no known service among the links, the message names the first host, in lower case.
        resolve_any(strony.hosty(), "zobacz https://Example.COM/lista i https://inny.pl/x");
        FAIL();
    } catch (const BladImportu& b) {
        EXPECT_EQ(b.detail,
                  "nieznane źródło: example.com — obsługiwane: Spotify, Apple Music, Tidal, YouTube, 1001tracklists, "
                  "SoundCloud, albo wklej tracklistę jako tekst");
    }
    try {
        // Neither line has a separator between artist and title, so no track can be made of them.
        resolve_any(strony.hosty(), "same słowa bez utworów\nStand By Me");
        FAIL();
    } catch (const BladImportu& b) {
        EXPECT_EQ(b.detail,
                  "nie rozpoznano żadnych utworów w tekście — oczekiwany format: 'Artysta - Tytuł' w osobnych liniach "
                  "(numeracja i znaczniki czasu dozwolone)");
    }
    // One server was used for all three pastes, so this proves that neither text nor unknown links
    // cause a request.
    EXPECT_TRUE(strony.zadania().empty());
}

}  // namespace
}  // namespace korvana::playlisty
