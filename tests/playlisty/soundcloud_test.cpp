#include <gtest/gtest.h>

#include "korvana/playlisty/importers.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/strony_testowe.h"

namespace korvana::playlisty {
namespace {

using testy::OdpowiedzStrony;

const char* const LINK = "https://soundcloud.com/label/sets/lista";
const char* const STRONA = "/soundcloud.com/label/sets/lista";
const std::string CLIENT_ID = "abcdefghijABCDEFGHIJ0123456789xy";

std::string strona(const json& hydracja, const std::vector<std::string>& skrypty = {}) {
    std::string s = "<!DOCTYPE html><html><head></head><body>";
    for (const auto& src : skrypty) s += "<script crossorigin src=\"" + src + "\"></script>";
    return s + "<script>window.__sc_hydration = " + hydracja.dump() + ";</script></body></html>";
}

json utwor(long id) {
    return {{"id", id},
            {"title", "Wykonawca " + std::to_string(id) + " - Utwór " + std::to_string(id)},
            {"full_duration", 300000 + id},
            {"user", {{"username", "label"}}}};
}

// A playlist of `ile` tracks of which the first `pelne` are embedded in full.
json playlista(long ile, long pelne) {
    json tracks = json::array();
    for (long id = 1; id <= ile; ++id) tracks.push_back(id <= pelne ? utwor(id) : json{{"id", id}, {"kind", "track"}});
    return json::array({{{"hydratable", "user"}, {"data", {{"username", "label"}}}},
                        {{"hydratable", "playlist"}, {"data", {{"track_count", ile}, {"tracks", tracks}}}}});
}

TEST(SoundCloud, ALabelUploadSplitsAndAVersionSuffixDoesNot) {
    struct Przypadek {
        json dane;
        const char* artist;
        const char* title;
    };
    json wydawca = {{"artist", "Vizadu Records"}};
    for (const auto& p : std::vector<Przypadek>{
             {{{"title", "Dori Vizadu - Lucid Dreams"},
               {"publisher_metadata", wydawca},
               {"user", {{"username", "lbl"}}}},
              "Dori Vizadu",
              "Lucid Dreams"},
             {{{"title", "Lucid Dreams - Extended Mix"},
               {"publisher_metadata", {{"artist", "Dori Vizadu"}}},
               {"user", {{"username", "dori"}}}},
              "Dori Vizadu",
              "Lucid Dreams - Extended Mix"},
             {{{"title", "Lucid Dreams - Extended Mix"}, {"user", {{"username", "dori"}}}},
              "dori",
              "Lucid Dreams - Extended Mix"},
             {{{"title", "Lucid Dreams"}, {"publisher_metadata", json::object()}, {"user", {{"username", "dori"}}}},
              "dori",
              "Lucid Dreams"},
         }) {
        SCOPED_TRACE(p.title);
        testy::StronyTestowe strony;
        json dane = p.dane;
        dane["duration"] = 356000;
        strony.ustaw("/soundcloud.com/dori/lucid", strona(json::array({{{"hydratable", "sound"}, {"data", dane}}})));
        auto lista = from_soundcloud(strony.hosty(), "https://m.soundcloud.com/dori/lucid");
        ASSERT_EQ(lista.utwory.size(), 1u);
        EXPECT_EQ(lista.utwory[0].artist, p.artist);
        EXPECT_EQ(lista.utwory[0].title, p.title);
        EXPECT_EQ(lista.utwory[0].duration_s, 356.0);
        EXPECT_TRUE(lista.utwory[0].id.starts_with("sc:"));
    }
}

TEST(SoundCloud, WithoutAClientIdOnlyTheEmbeddedTracksComeWithANote) {
    testy::StronyTestowe strony;
    // Scripts that are not the site's assets are never fetched.
    strony.ustaw(STRONA, strona(playlista(335, 5),
                                {"https://evil.example/assets/app-1.js", "https://a-v2.sndcdn.com/static/app-2.js",
                                 "https://a-v2.sndcdn.com/assets/app-3.json"}));
    auto lista = from_soundcloud(strony.hosty(), LINK);
    EXPECT_EQ(lista.utwory.size(), 5u);
    EXPECT_EQ(lista.zrodlo_total, 335);
    EXPECT_EQ(lista.uwagi, std::vector<std::string>{"SoundCloud oddał 5 z 335 utworów tej playlisty (reszta "
                                                    "niedostępna albo nie dała się doczytać) — brakujące wklej jako "
                                                    "tekst."});
    EXPECT_EQ(strony.zadania(), std::vector<std::string>{std::string("GET ") + STRONA});
}

TEST(SoundCloud, TheRestIsFetchedInBatchesWithTheClientIdFromTheAssets) {
    testy::StronyTestowe strony;
    strony.ustaw(STRONA, strona(playlista(335, 5), {"https://a-v2.sndcdn.com/assets/0-abc.js",
                                                    "https://a-v2.sndcdn.com/assets/49-def.js?v=1&amp;x=2",
                                                    "https://a-v2.sndcdn.com.evil.example/assets/1-x.js"}));
    strony.ustaw("/a-v2.sndcdn.com/assets/0-abc.js", "n.a({client_id: \"" + CLIENT_ID + "\"})", "text/javascript");
    strony.ustaw("/a-v2.sndcdn.com/assets/49-def.js", "var a=1;", "text/javascript");
    std::vector<std::size_t> paczki;
    strony.ustaw("/api-v2.soundcloud.com/tracks", [&](const httplib::Request& req) {
        if (req.get_param_value("client_id") != CLIENT_ID) return OdpowiedzStrony{401, "{}"};
        json odp = json::array();
        std::string ids = req.get_param_value("ids");
        std::size_t ile = 0;
        for (std::size_t i = 0, j; i < ids.size(); i = j + 1) {
            j = std::min(ids.find(',', i), ids.size());
            long id = std::stol(ids.substr(i, j - i));
            ++ile;
            if (id != 200) odp.push_back(utwor(id));  // one track removed since the page was made
        }
        paczki.push_back(ile);
        return OdpowiedzStrony{200, odp.dump(), "application/json"};
    });
    auto lista = from_soundcloud(strony.hosty(), LINK);
    ASSERT_EQ(lista.utwory.size(), 334u);
    EXPECT_EQ(lista.utwory[5].title, "Utwór 6");
    EXPECT_EQ(lista.utwory.back().title, "Utwór 335");
    EXPECT_EQ(lista.utwory.back().duration_s, 300.335);
    EXPECT_EQ(lista.zrodlo_total, 335);
    EXPECT_EQ(lista.uwagi.size(), 1u);
    EXPECT_EQ(paczki, (std::vector<std::size_t>{50, 50, 50, 50, 50, 50, 30}));
    auto zadania = strony.zadania();
    ASSERT_GE(zadania.size(), 4u);
    // Scripts tried from the last to the first; the foreign host never asked.
    EXPECT_EQ(zadania[1], "GET /a-v2.sndcdn.com/assets/49-def.js?v=1&x=2");
    EXPECT_EQ(zadania[2], "GET /a-v2.sndcdn.com/assets/0-abc.js");
    EXPECT_TRUE(zadania[3].starts_with("GET /api-v2.soundcloud.com/tracks?ids=6,7,8,"));
    for (const auto& z : zadania) EXPECT_EQ(z.find("evil"), std::string::npos) << z;
}

TEST(SoundCloud, PagesWithoutAListSayWhy) {
    struct Przypadek {
        std::string strona;
        const char* zdanie;
    };
    for (const auto& p : std::vector<Przypadek>{
             {"<html>nic</html>",
              "nie znaleziono danych __sc_hydration na stronie SoundCloud — sprawdź, czy link prowadzi do publicznej "
              "playlisty lub utworu"},
             {strona(playlista(0, 0)), "playlista SoundCloud nie zawiera osadzonych utworów"},
             {strona(json::array({{{"hydratable", "user"}, {"data", json::object()}}})),
              "ta strona SoundCloud nie osadza listy utworów (polubienia i strefy odkrywania są ładowane dynamicznie "
              "przez JavaScript) — otwórz stronę w przeglądarce i wklej listę jako tekst"},
         }) {
        testy::StronyTestowe strony;
        strony.ustaw(STRONA, p.strona);
        EXPECT_EQ(testy::blad_importu([&] { from_soundcloud(strony.hosty(), LINK); }), p.zdanie);
    }
}

}  // namespace
}  // namespace korvana::playlisty
