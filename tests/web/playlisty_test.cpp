// The playlist wizard over real HTTP: lanes from a link, pasted text and
// playlist files against a generated library, and sets gathered from them.
#include <gtest/gtest.h>

#include "korvana/biblioteka/sciezki.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/strony_spotify.h"
#include "tests/wsparcie/strony_testowe.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::SerwerTestowy;

// Posts JSON and checks the status, with the body in the failure message. Without a response it
// returns an empty value after recording the failure, because going on would dereference an empty
// result.
json _post(SerwerTestowy& s, const std::string& sciezka, const json& cialo, int status = 200) {
    auto r = s.post_json(sciezka, zrzut(cialo));
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, status) << sciezka << ": " << r->body;
    return parsuj(r->body);
}

// Percent-encodes the bytes that are not alphanumeric, for use in a query string. The separator "
// / " becomes %20%2F%20: a slash is 0x2F, its high half gives 2 and its low half 15, which is F.
std::string _zakoduj(const std::string& tekst) {
    std::string w;
    // The bytes are taken as unsigned because Polish letters in UTF-8 have bytes above 127. As
    // negative values they would be invalid for isalnum and would index HEX out of range.
    for (unsigned char c : tekst) {
        static const char* HEX = "0123456789ABCDEF";
        if (std::isalnum(c)) w += static_cast<char>(c);
        else w += std::string{'%', HEX[c >> 4], HEX[c & 15]};
    }
    return w;
}

// Uploads one file as multipart form data. The playlist choice travels in the query, and is left
// out when empty so that the server sees no choice at all.
httplib::Result _wyslij(SerwerTestowy& s, const std::string& tresc, const std::string& nazwa,
                        const std::string& playlista = "") {
    httplib::MultipartFormDataItems pola{{"file", tresc, nazwa, "application/octet-stream"}};
    return s.klient().Post(playlista.empty() ? "/api/playlist/upload"
                                             : "/api/playlist/upload?playlista=" + _zakoduj(playlista),
                           pola);
}

// The parent directory has to exist before ffmpeg writes the file. The tags and the length both
// matter, since the lanes compare artist, title and duration.
void _utwor(const fs::path& plik, const std::string& artist, const std::string& title, double sekundy) {
    fs::create_directories(plik.parent_path());
    testy::ffmpeg(plik, testy::metadane(artist, title), sekundy);
}

// The duration is in milliseconds here, while the import answers in seconds: 3000 comes back as 3.
json _spotify_utwor(const std::string& id, const std::string& artist, const std::string& title, int ms) {
    return {{"uri", "spotify:track:" + id}, {"title", title}, {"subtitle", artist}, {"duration", ms}};
}

// A function instead of a constant, so the root is asked for while the test's own server and
// settings are in place.
fs::path _pobrane() { return config::downloads_root(); }

// The library owns the Extended Mix, the list asks for the Radio Edit: the
// user decides, seeing both lengths. A foreign file of the very same length
// stands in no lane.
TEST(ApiImport, LanesFromASpotifyPlaylist) {
    SerwerTestowy s;
    testy::StronyTestowe strony;
    s.kontekst().hosty = strony.hosty();
    const auto b = s.biblioteka();
    _utwor(b / "Artysta A - Piosenka (Extended Mix).mp3", "Artysta A", "Piosenka (Extended Mix)", 8);
    _utwor(b / "Obcy" / "Obcy - Inny.mp3", "Obcy", "Inny", 3);
    // The three tracks are chosen to land in one lane each: A differs in version from the owned
    // file and goes to resolve, B matches fully and goes to auto, and C has no counterpart and
    // goes to missing.
    json e{{"type", "playlist"},
           {"trackList",
            {_spotify_utwor("A", "Artysta A", "Piosenka (Radio Edit)", 3000), _spotify_utwor("B", "Obcy", "Inny", 3000),
             _spotify_utwor("C", "Ktoś", "Nieznany", 3000)}}};
    strony.ustaw("/open.spotify.com/embed/playlist/P1", testy::embed(e));

    auto j = _post(s, "/api/import", {{"text", "https://open.spotify.com/playlist/P1"}});
    EXPECT_EQ(j["origin"], "spotify");
    EXPECT_EQ(j["counts"], (json{{"auto", 1}, {"resolve", 1}, {"missing", 1}, {"total", 3}, {"zrodlo", 3}}));
    ASSERT_EQ(j["auto"].size(), 1u);
    EXPECT_EQ(j["auto"][0]["file"], "Obcy/Obcy - Inny.mp3");  // library-relative
    // Shop links are offered where the user may still need to buy. A certain match carries none,
    // while the resolve and missing lanes do.
    EXPECT_FALSE(j["auto"][0].contains("sklepy"));
    ASSERT_EQ(j["resolve"].size(), 1u);
    const auto& r = j["resolve"][0];
    EXPECT_EQ(r["file"], "Artysta A - Piosenka (Extended Mix).mp3");
    EXPECT_EQ(r["other_version"], true);
    EXPECT_EQ(r["duration"], 3);
    EXPECT_EQ(r["file_duration"], 8);
    EXPECT_FALSE(r["sklepy"].empty());
    ASSERT_EQ(j["missing"].size(), 1u);
    const auto& m = j["missing"][0];
    EXPECT_EQ(m["title"], "Nieznany");
    EXPECT_FALSE(m.contains("file"));
    ASSERT_FALSE(m["sklepy"].empty());
    // The plain buy link repeats the first shop in the list, so the list must be known to be
    // non-empty before it is indexed.
    EXPECT_EQ(m["buy"], m["sklepy"][0]["url"]);
}

TEST(ApiImport, AListCutAtAHundredTellsTheSourceCount) {
    SerwerTestowy s;
    testy::StronyTestowe strony;
    s.kontekst().hosty = strony.hosty();
    // Two pages of the same playlist are served: the embedded one lists 100 tracks, and the full
    // one states that there are 250. The import gets its tracks from the first and the source
    // count from the second.
    strony.ustaw("/open.spotify.com/embed/playlist/P1", testy::embed(testy::playlista(100)));
    strony.ustaw("/open.spotify.com/playlist/P1", testy::strona_z_liczba(250));
    auto j = _post(s, "/api/import", {{"text", "https://open.spotify.com/playlist/P1"}});
    EXPECT_EQ(j["counts"]["total"], 100);
    EXPECT_EQ(j["counts"]["zrodlo"], 250);
    // No track was generated in this library, so the whole list of 100 lands in missing.
    EXPECT_EQ(j["missing"].size(), 100u);
    ASSERT_EQ(j["uwagi"].size(), 1u);
    EXPECT_NE(j["uwagi"][0].get<std::string>().find("zaimportowano 100 z 250"), std::string::npos);
}

// Collecting twice copies nothing the second time; a track whose download
// finished after the lanes were shown is picked up from the whole playlist,
// and one already among the files in another version is not added again.
TEST(ApiCollect, SecondRunReusesAndLateDownloadsArePickedUp) {
    SerwerTestowy s;
    const auto b = s.biblioteka();
    _utwor(b / "Artysta A - Piosenka (Extended Mix).mp3", "Artysta A", "Piosenka (Extended Mix)", 4);
    _utwor(b / "Obcy - Inny.mp3", "Obcy", "Inny", 3);
    // The last entry is a plain string among objects. It must be passed over without failing the
    // whole request.
    const json utwory = json::array({{{"artist", "Artysta A"}, {"title", "Piosenka (Radio Edit)"}, {"duration", 3}},
                                     {{"artist", "Obcy"}, {"title", "Inny"}, {"duration", 3}},
                                     {{"artist", "Późny"}, {"title", "Nabytek"}, {"duration", 3}},
                                     "nie obiekt"});
    const json cialo{{"name", "Piątek"}, {"files", {"Artysta A - Piosenka (Extended Mix).mp3"}}, {"tracks", utwory}};

    auto j = _post(s, "/api/playlist/collect", cialo);
    // The count is the chosen Extended Mix plus the matching track found through the list. The
    // Radio Edit adds nothing because the Extended Mix already stands for it, and the third track
    // has no file yet.
    EXPECT_EQ(j["count"], 2);
    EXPECT_EQ(j["copied"], 2);
    EXPECT_EQ(j["late"], json({"Obcy - Inny.mp3"}));
    const fs::path folder = j["folder"].get<std::string>();
    EXPECT_TRUE(fs::exists(folder / "_korvana.json"));

    // The missing track now appears in a subfolder of the library. The next run therefore copies
    // one file and reuses the two already in the set, which makes three.
    _utwor(b / "pobrane" / "Późny - Nabytek.mp3", "Późny", "Nabytek", 3);
    j = _post(s, "/api/playlist/collect", cialo);
    EXPECT_EQ(j["count"], 3);
    EXPECT_EQ(j["copied"], 1);
    EXPECT_EQ(j["reused"], 2);
    // The late list names each track found through the playlist, including the one reused from the
    // first run. The names come without the pobrane folder.
    EXPECT_EQ(j["late"], json({"Obcy - Inny.mp3", "Późny - Nabytek.mp3"}));

    j = _post(s, "/api/playlist/collect", cialo);
    EXPECT_EQ(j["copied"], 0);
    EXPECT_EQ(j["reused"], 3);
    // Repeating the same name leads to the same folder, which is what makes reuse possible.
    EXPECT_EQ(j["folder"], folder.string());

    // A GET on the same address reports progress. After the run has ended it still shows the final
    // numbers, three of three, with the running flag off.
    auto stan = parsuj(s.klient().Get("/api/playlist/collect")->body);
    EXPECT_EQ(stan["w_toku"], false);
    EXPECT_EQ(stan["zrobione"], 3);
    EXPECT_EQ(stan["wszystkie"], 3);

    auto sety = parsuj(s.klient().Get("/api/playlisty")->body)["playlisty"];
    // Three runs must leave a single set in the listing.
    ASSERT_EQ(sety.size(), 1u);
    EXPECT_EQ(sety[0]["utworow"], 3);
    EXPECT_EQ(sety[0]["folder"], folder.string());
}

// Set names that try to climb out still make a folder inside the downloads root.
TEST(ApiCollect, FromSelectionKeepsTheSetInsideTheDownloadsRoot) {
    SerwerTestowy s;
    _utwor(s.biblioteka() / "Obcy - Inny.mp3", "Obcy", "Inny", 2);
    // The absolute name matters as much as the dots: in std::filesystem, joining a root with
    // "/etc" gives just /etc, so a plain join would leave the downloads root.
    for (const std::string nazwa : {"../../uciekinier", "a/b", "..", "/etc"}) {
        // The non-existent nie-ma.mp3 is left out of the count without failing the request, and it
        // does not show up in pominietych.
        auto j = _post(s, "/api/playlist/from-selection", {{"name", nazwa}, {"files", {"Obcy - Inny.mp3", "nie-ma.mp3"}}});
        EXPECT_EQ(j["count"], 1) << nazwa;
        EXPECT_EQ(j["pominietych"], 0) << nazwa;
        const fs::path folder = j["folder"].get<std::string>();
        EXPECT_TRUE(lezy_wewnatrz(folder, _pobrane())) << nazwa << " -> " << folder;
        // Being inside the root is not enough. A name such as ".." could shrink to nothing and put
        // the set's files straight into the root, so the root itself is ruled out too.
        EXPECT_NE(fs::weakly_canonical(folder), fs::weakly_canonical(_pobrane())) << nazwa;
    }
}

TEST(ApiPlaylisty, RefusalsWithTheirSentences) {
    SerwerTestowy s;
    const auto b = s.biblioteka();
    _utwor(b / "Obcy - Inny.mp3", "Obcy", "Inny", 2);
    testy::KatalogTestowy obcy;
    _utwor(obcy / "Obcy - Inny.mp3", "Obcy", "Inny", 2);
    testy::zapisz_tekst(obcy / "lista.m3u", "#EXTM3U\nObcy - Inny.mp3\n");
    // The link makes an outside file look as if it were in the library. Paths through it must be
    // judged by where they lead, not by how they are written.
    fs::create_directory_symlink(obcy.sciezka(), b / "link");
    const auto poza = (obcy / "Obcy - Inny.mp3").string();
    // One refusal per row. Paths that lead outside get 400 even though their files exist, while
    // paths inside that lead nowhere get 404. In collect, foreign files are dropped, so a request
    // made only of them ends with the same sentence as an empty list.
    struct Przypadek {
        std::string sciezka;
        json cialo;
        int status;
        std::string detail;
    } przypadki[] = {
        {"/api/import", {{"text", "  "}}, 400, "wklej link playlisty albo tracklistę"},
        {"/api/playlist/collect", {{"files", json::array()}}, 400, "brak utworów do zebrania"},
        {"/api/playlist/collect", {{"files", {poza, "link/Obcy - Inny.mp3"}}}, 400, "brak utworów do zebrania"},
        {"/api/playlist/from-selection", {{"files", {"Obcy - Inny.mp3"}}}, 400, "podaj nazwę playlisty"},
        {"/api/playlist/from-selection", {{"name", "x"}, {"files", json::array()}}, 400,
         "nie zaznaczono żadnego utworu"},
        {"/api/playlist/from-selection", {{"name", "x"}, {"files", {"nie-ma.mp3", 5}}}, 404,
         "żaden z zaznaczonych plików się nie odnalazł"},
        {"/api/playlist/analyze", {{"path", poza}}, 400, "ścieżka poza biblioteką i katalogiem playlist"},
        {"/api/playlist/analyze", {{"path", "link/Obcy - Inny.mp3"}}, 400,
         "ścieżka poza biblioteką i katalogiem playlist"},
        {"/api/playlist/analyze", {{"path", "brak.mp3"}}, 404, "nie ma takiego pliku"},
        {"/api/playlist/local", {{"path", ""}}, 400, "podaj ścieżkę do playlisty albo folderu"},
        {"/api/playlist/local", {{"path", (obcy / "lista.m3u").string()}}, 400,
         "ścieżka poza biblioteką i katalogiem playlist"},
        {"/api/playlist/local", {{"path", (b / "link" / "lista.m3u").string()}}, 400,
         "ścieżka poza biblioteką i katalogiem playlist"},
        {"/api/playlist/local", {{"path", (b / "brak.m3u").string()}}, 404,
         "nie ma takiej ścieżki: " + (b / "brak.m3u").string()},
    };
    for (const auto& p : przypadki) {
        auto j = _post(s, p.sciezka, p.cialo, p.status);
        EXPECT_EQ(j["detail"], p.detail) << p.sciezka << " " << p.cialo;
    }
    // The refused collect requests gave no name, and they must not leave a set folder behind.
    EXPECT_FALSE(fs::exists(_pobrane() / "set"));
}

// A playlist on disk names its files relative to its own folder; uploaded,
// the same playlist has no folder, so its entries are matched by name instead.
TEST(ApiPlaylisty, RelativePathsResolveOnDiskOnly) {
    SerwerTestowy s;
    const auto b = s.biblioteka();
    _utwor(b / "Obcy - Inny.mp3", "Obcy", "Inny", 2);
    const std::string m3u = "#EXTM3U\n#EXTINF:2,Obcy - Inny\nObcy - Inny.mp3\n";
    testy::zapisz_tekst(b / "lista.m3u", m3u);

    auto j = _post(s, "/api/playlist/local", {{"path", (b / "lista.m3u").string()}});
    EXPECT_EQ(j["origin"], "dysk:m3u");
    EXPECT_EQ(j["name"], "lista");
    ASSERT_EQ(j["auto"].size(), 1u);
    // The entry was resolved by its path, so the score is a full 1.0 and the file is given as an
    // absolute path. The uploaded copy below is matched against the library instead: it has no
    // from_file mark and a library-relative path.
    EXPECT_EQ(j["auto"][0]["from_file"], true);
    EXPECT_EQ(j["auto"][0]["score"], 1.0);
    EXPECT_EQ(j["auto"][0]["file"], (b / "Obcy - Inny.mp3").string());

    auto r = _wyslij(s, m3u, "lista.m3u");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    j = parsuj(r->body);
    EXPECT_EQ(j["origin"], "plik:m3u");
    EXPECT_EQ(j["counts"]["total"], 1);
    ASSERT_EQ(j["auto"].size(), 1u);
    EXPECT_FALSE(j["auto"][0].contains("from_file"));
    EXPECT_EQ(j["auto"][0]["file"], "Obcy - Inny.mp3");

    // The folder itself is a playlist too.
    j = _post(s, "/api/playlist/local", {{"path", b.string()}});
    EXPECT_EQ(j["origin"], "dysk:folder");
    // The folder also holds lista.m3u, which must not count as a second track.
    EXPECT_EQ(j["counts"]["auto"], 1);
}

TEST(ApiPlaylisty, UploadLimitIsEnforcedWhileReading) {
    SerwerTestowy s;
    _utwor(s.biblioteka() / "Obcy - Inny.mp3", "Obcy", "Inny", 2);
    std::string tresc = "#EXTM3U\n#EXTINF:2,Obcy - Inny\nObcy - Inny.mp3\n";
    // 8388608 bytes is exactly 8 × 1024 × 1024. Padding with spaces keeps the playlist readable at
    // the limit itself, and one more space must be refused. The multipart wrapping adds bytes of
    // its own, so the limit applies to the file and not to the request.
    tresc.resize(8388608, ' ');
    auto r = _wyslij(s, tresc, "duza.m3u");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body.substr(0, 300);
    r = _wyslij(s, tresc + " ", "duza.m3u");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(parsuj(r->body)["detail"], "plik playlisty jest za duży (limit 8 MB)");
    // The server goes on answering after a refused upload.
    r = _wyslij(s, "\xEF\xBB\xBF\r\n\n  \t", "pusta.txt");
    ASSERT_TRUE(r);
    // The upload holds only a byte order mark, line breaks, spaces and a tab. It has bytes but no
    // text, and therefore counts as empty.
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(parsuj(r->body)["detail"], "plik playlisty jest pusty");
}

// Builds a collection of two tracks and two playlists under Sets. The locations lead nowhere, so
// matching has to rest on artist, title and length. The artist is inserted without escaping, so an
// entity reference passed in stays a reference.
std::string _rekordbox(const std::string& dtd, const std::string& artysta) {
    return R"(<?xml version="1.0" encoding="UTF-8"?>)" + dtd + R"(
<DJ_PLAYLISTS Version="1.0.0"><COLLECTION Entries="2">
<TRACK TrackID="1" Name="Inny" Artist=")" + artysta + R"(" TotalTime="2" Location="file://localhost/nie/ma/Inny.mp3"/>
<TRACK TrackID="2" Name="Drugi" Artist="Ktoś" TotalTime="200" Location="file://localhost/nie/ma/Drugi.mp3"/>
</COLLECTION><PLAYLISTS><NODE Type="0" Name="ROOT" Count="1"><NODE Type="0" Name="Sets" Count="2">
<NODE Name="Friday" Type="1" KeyType="0" Entries="1"><TRACK Key="1"/></NODE>
<NODE Name="Wedding" Type="1" KeyType="0" Entries="1"><TRACK Key="2"/></NODE>
</NODE></NODE></PLAYLISTS></DJ_PLAYLISTS>)";
}

TEST(ApiPlaylisty, ACollectionFileAsksWhichPlaylist) {
    SerwerTestowy s;
    _utwor(s.biblioteka() / "Obcy - Inny.mp3", "Obcy", "Inny", 2);
    const auto xml = _rekordbox("", "Obcy");
    auto r = _wyslij(s, xml, "kolekcja.xml");
    ASSERT_TRUE(r);
    // The answer is a 200 although no lanes were built, because asking for a choice is a normal
    // step. The offered names leave out ROOT and join the levels with " / ".
    ASSERT_EQ(r->status, 200);
    auto j = parsuj(r->body);
    EXPECT_EQ(j["name"], "kolekcja");
    EXPECT_EQ(j["wybor_playlisty"], json({"Sets / Friday", "Sets / Wedding"}));
    EXPECT_EQ(j["komunikat"], "Ten plik rekordboxa zawiera kilka playlist — wybierz, którą wczytać.");

    // The chosen name is sent back exactly as it was offered. The result then takes the playlist's
    // own name, Friday, in place of the file's.
    r = _wyslij(s, xml, "kolekcja.xml", "Sets / Friday");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    j = parsuj(r->body);
    EXPECT_EQ(j["name"], "Friday");
    EXPECT_EQ(j["origin"], "plik:xml");
    EXPECT_EQ(j["counts"]["total"], 1);
    ASSERT_EQ(j["auto"].size(), 1u);
    EXPECT_EQ(j["auto"][0]["file"], "Obcy - Inny.mp3");
}

// Entities declared in the document are never expanded: a nest of them does
// not blow up into gigabytes, the playlist is read as written and nothing is written to disk.
TEST(ApiPlaylisty, AnEntityBombIsNotExpanded) {
    SerwerTestowy s;
    std::string dtd = "<!DOCTYPE DJ_PLAYLISTS [<!ENTITY l0 \"lollollollollollollollollollol\">";
    // Each level refers ten times to the one before, so l9 stands for 10 to the 9th, a billion,
    // copies of l0.
    for (int i = 1; i < 10; ++i)
        dtd += "<!ENTITY l" + std::to_string(i) + " \"" + [&] {
            std::string w;
            for (int n = 0; n < 10; ++n) w += "&l" + std::to_string(i - 1) + ";";
            return w;
        }() + "\">";
    dtd += "]>";
    auto r = _wyslij(s, _rekordbox(dtd, "&l9;"), "bomba.xml", "Sets / Friday");
    ASSERT_TRUE(r);
    // The size limit and the search for the repeated text together rule out a partial expansion as
    // well as a full one.
    EXPECT_LT(r->body.size(), 10000u);
    EXPECT_EQ(r->body.find("lollol"), std::string::npos);
    EXPECT_EQ(r->status, 200) << r->body;
    EXPECT_FALSE(fs::exists(_pobrane()));
}

}  // namespace
}  // namespace korvana
