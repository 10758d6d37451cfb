#include "korvana/playlisty/spotify.h"

#include <gtest/gtest.h>

#include "korvana/wspolne/json.h"
#include "tests/wsparcie/strony_spotify.h"
#include "tests/wsparcie/strony_testowe.h"

namespace korvana::playlisty {
namespace {

using Linki = std::vector<std::pair<std::string, std::string>>;
using testy::OdpowiedzStrony;

using testy::embed;
using testy::playlista;
using testy::strona_z_liczba;

TEST(Spotify, LinksAndUrisAreFoundAnywhereInTheTextEachIdOnce) {
    struct Przypadek {
        const char* tekst;
        Linki linki;
    };
    for (const auto& [tekst, linki] : std::initializer_list<Przypadek>{
             {"https://open.spotify.com/track/Abc123", {{"track", "Abc123"}}},
             {"https://open.spotify.com/intl-pl/playlist/Pl4y?si=x1&pt=2", {{"playlist", "Pl4y"}}},
             {"open.spotify.com/embed/album/Alb1", {{"album", "Alb1"}}},
             {"https://open.spotify.com/intl-pt-BR/embed/track/T2", {{"track", "T2"}}},
             {"spotify:album:Alb2", {{"album", "Alb2"}}},
             {"spotify:track/T3 i open.spotify.com/track:T4", {{"track", "T3"}, {"track", "T4"}}},
             {"Posłuchaj: https://open.spotify.com/track/T5?si=a, a to spotify:track:T5 jeszcze raz",
              {{"track", "T5"}}},
             {"https://open.spotify.com/playlist/Z9\nspotify:album:Z9\nspotify:track:Z8",
              {{"playlist", "Z9"}, {"track", "Z8"}}},
             {"https://OPEN.SPOTIFY.COM/track/Du5ze", {{"track", "Du5ze"}}},
             {"https://open.spotify.com/track/abc%2F..%2Fx", {{"track", "abc"}}},
             {"https://open.spotify.com/artist/A1 https://example.com/track/X1 spotify:track: spotify:show:Pod7", {}},
             {"", {}},
         }) {
        SCOPED_TRACE(tekst);
        EXPECT_EQ(parse_input(tekst), linki);
    }
}

TEST(Spotify, AnArtistWhoseWordsAreAllInAKeptNameIsDropped) {
    using Nazwy = std::vector<std::string>;
    struct Przypadek {
        Nazwy nazwy, wynik;
    };
    for (const auto& [nazwy, wynik] : std::initializer_list<Przypadek>{
             {{"Axwell /\\ Ingrosso", "Axwell", "Ingrosso"}, {"Axwell /\\ Ingrosso"}},
             {{"Axwell", "Axwell /\\ Ingrosso"}, {"Axwell", "Axwell /\\ Ingrosso"}},
             {{"", "Ósemka", "ÓSEMKA"}, {"Ósemka"}},
             {{"Ann Lee", "Lee Ann", "Leeann"}, {"Ann Lee", "Leeann"}},
             {{"!!!", "!!!"}, {"!!!", "!!!"}},  // no words: nothing to compare
         }) {
        EXPECT_EQ(_bez_powtorzen(nazwy), wynik);
    }
}

TEST(Spotify, OneTrackFromItsEmbedPage) {
    const std::string strona = testy::strona_z_pliku("spotify_embed_utwor.html");
    testy::StronyTestowe strony;
    strony.ustaw("/open.spotify.com/embed/track/Utw0r1", [&](const httplib::Request& req) {
        // The service answers only what looks like a browser.
        if (req.get_header_value("User-Agent") != "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)")
            return OdpowiedzStrony{.status = 403};
        return OdpowiedzStrony{.cialo = strona};
    });
    Track t = track(strony.hosty(), "Utw0r1");
    EXPECT_EQ(t.id, "Utw0r1");
    EXPECT_EQ(t.artist, "Ania Ósemka, Bartek");
    EXPECT_EQ(t.artists, (std::vector<std::string>{"Ania Ósemka", "Bartek"}));
    EXPECT_EQ(t.title, "Lato — na całego 😀");
    EXPECT_EQ(t.duration_s, 356.0);
    EXPECT_EQ(t.cover_url, "https://i.scdn.co/image/ab67616d0000b273f00dcafe");
    EXPECT_EQ(t.preview_url, "https://p.scdn.co/mp3-preview/abc");
}

TEST(Spotify, TrackFieldsFromOddEntities) {
    struct Przypadek {
        const char* opis;
        std::string strona;
        std::optional<double> dlugosc;
        std::string okladka, tytul;
    };
    auto obrazy = [](json lista) { return json{{"name", "x"}, {"visualIdentity", {{"image", lista}}}}; };
    for (const auto& p : std::vector<Przypadek>{
             {"duration 0", embed({{"name", "x"}, {"duration", 0}}), std::nullopt, "", "x"},
             {"no duration", embed({{"name", "x"}}), std::nullopt, "", "x"},
             {"widest image, not the large rendition",
              embed(obrazy({{{"url", "https://i.scdn.co/image/small"}},
                            {{"url", "https://i.scdn.co/image/wide"}, {"maxWidth", 640}}})),
              std::nullopt, "https://i.scdn.co/image/wide", "x"},
             {"no images", embed(obrazy(json::array())), std::nullopt, "", "x"},
             {"invalid bytes replaced",
              R"(<script id="__NEXT_DATA__" type="application/json">{"props":{"pageProps":{"state":{"data":{"entity":{"name":"a)"
              "\xFF"
              R"(b"}}}}}}</script>)",
              std::nullopt, "", "a\xEF\xBF\xBD"
                                "b"},
         }) {
        SCOPED_TRACE(p.opis);
        testy::StronyTestowe strony;
        strony.ustaw("/open.spotify.com/embed/track/T1", p.strona);
        Track t = track(strony.hosty(), "T1");
        EXPECT_EQ(t.duration_s, p.dlugosc);
        EXPECT_EQ(t.cover_url, p.okladka);
        EXPECT_EQ(t.title, p.tytul);
    }
}

TEST(Spotify, PlaylistTracksTakeArtistsFromTheSubtitle) {
    testy::StronyTestowe strony;
    strony.ustaw_plik("/open.spotify.com/embed/playlist/Pl1", "spotify_embed_playlista.html");
    Lista l = playlist_tracks(strony.hosty(), "Pl1");
    ASSERT_EQ(l.utwory.size(), 3u);
    EXPECT_EQ(l.utwory[0].id, "P1");
    EXPECT_EQ(l.utwory[0].artist, "Axwell /\\ Ingrosso");
    EXPECT_EQ(l.utwory[0].duration_s, 200.0);
    EXPECT_EQ(l.utwory[0].preview_url, "https://p.scdn.co/mp3-preview/p1");
    EXPECT_EQ(l.utwory[1].artists, (std::vector<std::string>{"Kasia", "Zenek"}));
    EXPECT_EQ(l.utwory[1].title, "Bez długości");
    EXPECT_EQ(l.utwory[1].duration_s, std::nullopt);
    EXPECT_EQ(l.utwory[2].artist, "");
    EXPECT_EQ(l.utwory[2].duration_s, 61.5);
    for (const auto& t : l.utwory) EXPECT_EQ(t.cover_url, "");
    EXPECT_TRUE(l.uwagi.empty());
    // A short list never asks for the page's count.
    EXPECT_EQ(strony.zadania(), std::vector<std::string>{"GET /open.spotify.com/embed/playlist/Pl1"});
}

TEST(Spotify, AnAlbumIsReadThroughTheAlbumEmbedOnly) {
    testy::StronyTestowe strony;
    strony.ustaw("/open.spotify.com/embed/album/Alb1", embed(playlista(2)));
    strony.ustaw("/open.spotify.com/embed/playlist/Alb1", embed(playlista(5)));
    EXPECT_EQ(resolve(strony.hosty(), "https://open.spotify.com/album/Alb1").utwory.size(), 2u);
    EXPECT_EQ(strony.zadania(), std::vector<std::string>{"GET /open.spotify.com/embed/album/Alb1"});
}

// What a paste of links yields: tracks, notes and the source total, or one failure.
TEST(Spotify, ResolveSortsDeadLinksFromNetworkFailures) {
    struct Przypadek {
        const char* opis;
        std::function<void(testy::StronyTestowe&)> strony;
        std::string wklejka;
        std::size_t utwory;
        std::vector<std::string> uwagi;
        std::optional<long> total;
        std::string blad;  // prefix of the failure; empty: none
        RodzajBledu rodzaj = RodzajBledu::niepoprawne;
    };
    auto cisza = OdpowiedzStrony{.awaria = OdpowiedzStrony::Awaria::cisza};
    std::string piecdziesiat;
    for (int i = 0; i < 50; ++i) piecdziesiat += "https://open.spotify.com/track/T" + std::to_string(i) + "\n";
    const std::string za_malo =
        "Spotify bez logowania udostępnia tylko 100 pierwszych utworów — zaimportowano 100 z 250. Resztę wklej "
        "jako tekst („Artysta - Tytuł”) albo podziel playlistę na mniejsze.";
    for (const auto& p : std::vector<Przypadek>{
             {"same playlist as link and URI",
              [](auto& s) { s.ustaw("/open.spotify.com/embed/playlist/P1", embed(playlista(3))); },
              "https://open.spotify.com/playlist/P1?si=q\nspotify:playlist:P1", 3, {}, {}, ""},
             {"250 tracks: the embed's 100 and the page's count",
              [](auto& s) {
                  s.ustaw("/open.spotify.com/embed/playlist/P1", embed(playlista(100)));
                  s.ustaw("/open.spotify.com/playlist/P1", strona_z_liczba(250));
              },
              "spotify:playlist:P1", 100, {za_malo}, 250, ""},
             {"two truncated lists add their totals",
              [](auto& s) {
                  s.ustaw("/open.spotify.com/embed/playlist/P1", embed(playlista(100)));
                  s.ustaw("/open.spotify.com/playlist/P1", strona_z_liczba(250));
                  s.ustaw("/open.spotify.com/embed/album/A1", embed(playlista(100, "A")));
                  s.ustaw("/open.spotify.com/album/A1", strona_z_liczba(101));
              },
              "spotify:playlist:P1 spotify:album:A1", 200,
              {za_malo,
               "Spotify bez logowania udostępnia tylko 100 pierwszych utworów — zaimportowano 100 z 101. Resztę "
               "wklej jako tekst („Artysta - Tytuł”) albo podziel playlistę na mniejsze."},
              351, ""},
             {"exactly 100 tracks",
              [](auto& s) {
                  s.ustaw("/open.spotify.com/embed/playlist/P1", embed(playlista(100)));
                  s.ustaw("/open.spotify.com/playlist/P1", strona_z_liczba(100));
              },
              "spotify:playlist:P1", 100, {}, {}, ""},
             {"count page missing",
              [](auto& s) { s.ustaw("/open.spotify.com/embed/playlist/P1", embed(playlista(100))); },
              "spotify:playlist:P1", 100, {}, {}, ""},
             {"50 links, one removed",
              [](auto& s) {
                  for (int i = 1; i < 50; ++i)
                      s.ustaw("/open.spotify.com/embed/track/T" + std::to_string(i), embed({{"name", "x"}}));
              },
              piecdziesiat, 49, {"Pominięto 1 z 50 linków Spotify — usunięte albo błędne."}, {}, ""},
             {"dead, unreachable and read links together",
              [&](auto& s) {
                  s.ustaw("/open.spotify.com/embed/track/Ok", embed({{"name", "x"}}));
                  s.ustaw("/open.spotify.com/embed/track/Brak", "<html>no data</html>");
                  s.ustaw("/open.spotify.com/embed/track/Awaria", OdpowiedzStrony{.status = 503});
              },
              "spotify:track:Ok spotify:track:Brak spotify:track:Awaria", 1,
              {"Pominięto 1 z 3 linków Spotify — usunięte albo błędne.",
               "Nie wczytano 1 z 3 linków Spotify przez błąd sieci — wklej je ponownie za chwilę."},
              {}, ""},
             {"every link times out",
              [&](auto& s) {
                  s.ustaw("/open.spotify.com/embed/track/A", cisza);
                  s.ustaw("/open.spotify.com/embed/track/B", cisza);
              },
              "spotify:track:A spotify:track:B", 0, {}, {},
              "nie udało się połączyć ze Spotify (brak internetu albo chwilowa blokada) — spróbuj za chwilę (błąd "
              "sieci przy pobieraniu ",
              RodzajBledu::zrodlo_niedostepne},
             {"a cut-off page and a dead link",
              [](auto& s) {
                  s.ustaw("/open.spotify.com/embed/track/A",
                          OdpowiedzStrony{.cialo = embed({{"name", "x"}}), .awaria = OdpowiedzStrony::Awaria::obciete});
              },
              "spotify:track:A spotify:track:B", 0, {}, {}, "nie udało się połączyć ze Spotify",
              RodzajBledu::zrodlo_niedostepne},
             {"every link dead or malformed",
              [](auto& s) {
                  s.ustaw("/open.spotify.com/embed/track/A", OdpowiedzStrony{.status = 410});
                  s.ustaw("/open.spotify.com/embed/track/B", embed("not an object"));
                  s.ustaw("/open.spotify.com/embed/track/C",
                          R"(<script id="__NEXT_DATA__" type="application/json">{"props": </script>)");
              },
              "spotify:track:A spotify:track:B spotify:track:C spotify:track:D", 0, {}, {},
              "Spotify nie zna tego linku — utwór lub playlista zostały usunięte albo link jest błędny"},
             {"no links at all", [](auto&) {}, "Artysta - Tytuł", 0, {}, {}, ""},
         }) {
        SCOPED_TRACE(p.opis);
        testy::StronyTestowe strony;
        p.strony(strony);
        try {
            Lista l = resolve(strony.hosty(), p.wklejka);
            EXPECT_EQ(p.blad, "");
            EXPECT_EQ(l.utwory.size(), p.utwory);
            EXPECT_EQ(l.uwagi, p.uwagi);
            EXPECT_EQ(l.zrodlo_total, p.total);
        } catch (const BladImportu& b) {
            EXPECT_NE(p.blad, "") << b.detail;
            EXPECT_TRUE(b.detail.starts_with(p.blad)) << b.detail;
            EXPECT_EQ(b.rodzaj, p.rodzaj);
        }
        for (const auto& z : strony.zadania()) EXPECT_TRUE(z.starts_with("GET /open.spotify.com/")) << z;
    }
}

TEST(Spotify, CoverBytesOnlyForAJpegFromTheImageHost) {
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0", 4) + "JFIF";
    testy::StronyTestowe strony;
    strony.ustaw("/i.scdn.co/image/jpeg", jpeg, "image/jpeg");
    strony.ustaw("/i.scdn.co/image/png", "\x89PNG\r\n", "image/png");
    strony.ustaw("/i.scdn.co/image/ab67616d0000b273f00dcafe", jpeg, "image/jpeg");
    strony.ustaw_plik("/open.spotify.com/embed/track/Utw0r1", "spotify_embed_utwor.html");
    struct Przypadek {
        std::string id, okladka;
        bool jest;
        std::string okladka_po;
    };
    for (const auto& p : std::vector<Przypadek>{
             {"x", "https://i.scdn.co/image/jpeg", true, "https://i.scdn.co/image/jpeg"},
             {"x", "https://i.scdn.co/image/png", false, "https://i.scdn.co/image/png"},
             {"x", "https://i.scdn.co/image/brak", false, "https://i.scdn.co/image/brak"},
             {"x", "https://evil.example/image/jpeg", false, "https://evil.example/image/jpeg"},
             {"Utw0r1", "", true, "https://i.scdn.co/image/ab67616d0000b273f00dcafe"},
             {"NieMa", "", false, ""},
             {"text:0123456789ab", "", false, ""},
         }) {
        SCOPED_TRACE(p.id + " " + p.okladka);
        Track t{.id = p.id, .cover_url = p.okladka};
        auto bajty = cover_bytes(strony.hosty(), t);
        EXPECT_EQ(bajty.has_value(), p.jest);
        if (bajty) {
            EXPECT_EQ(*bajty, jpeg);
        }
        EXPECT_EQ(t.cover_url, p.okladka_po);
    }
    // Nothing was asked of another host, nor for the synthetic id.
    for (const auto& z : strony.zadania()) {
        EXPECT_TRUE(z.starts_with("GET /i.scdn.co/") || z.starts_with("GET /open.spotify.com/embed/track/")) << z;
        EXPECT_EQ(z.find("text"), std::string::npos) << z;
    }
}

}  // namespace
}  // namespace korvana::playlisty
