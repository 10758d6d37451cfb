/*
 * Sends export requests to a test server and checks both the JSON answer and the files written to
 * disk. The ApiEksport fixture fills the library with an MP3 whose analysis is put straight into
 * the cache and a FLAC without any, so a request meets both kinds of track. Rekordbox XML, M3U8
 * and Serato targets are read back and compared with the source files and cached times. The error
 * test uses its own server with an empty library, because it depends on there being nothing to
 * export.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/dj_export.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/dj/rbczas.h"
#include "korvana/uzytkownik/hotcue.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"
#include "tests/dj/wsparcie_dj.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;

class ApiEksport : public ::testing::Test {
protected:
    testy::SerwerTestowy s;
    fs::path utwor, bez_analizy;

    void SetUp() override {
        // The spaces, Polish letters, "&" and "ß" put URL encoding and XML escaping to work. The
        // file gets no tags, so artist and title must come from its name.
        utwor = s.biblioteka() / "Zażółć gęślą" / "Łódź - Noc & ß.mp3";
        fs::create_directories(utwor.parent_path());
        testy::ffmpeg(utwor, {"-ar", "44100"}, 3.0);
        bez_analizy = s.biblioteka() / "b.flac";
        testy::ffmpeg(bez_analizy, {}, 2.0);
        harmonic::TrackAnalysis a;
        a.bpm = 128.0;
        a.camelot = "8A";
        a.key = "A minor";
        // Written straight to the cache, so no analysis has to run and the expected times are
        // exact.
        cache::put(utwor, harmonic::RODZAJ, a);
        // The intro at 0.0 is a real cue and must not be read as a missing one.
        cache::put(utwor, "cues",
                   {{"duration_s", 3.0}, {"first_beat_s", 0.5}, {"intro_end_s", 0.0}, {"drop_s", 1.5},
                    {"outro_start_s", 2.5}, {"battito", 1}, {"bpm_siatki", 128.0}, {"pewnosc_siatki", 0.9}});
    }

    // The returned node is only a handle into doc, so doc must outlive it. For an unknown name the
    // test is marked as failed and an empty node comes back, whose attributes read as empty
    // strings.
    pugi::xml_node utwor_xml(const pugi::xml_document& doc, const std::string& nazwa) {
        for (auto t : doc.child("DJ_PLAYLISTS").child("COLLECTION").children("TRACK"))
            if (nazwa == t.attribute("Name").value()) return t;
        ADD_FAILURE() << "nie ma utworu " << nazwa;
        return {};
    }
};

TEST_F(ApiEksport, RekordboxXmlNaOsiRekordboxa) {
    hotcue::ustaw(utwor, 1, 1.25, "Mój");  // the dashboard's slot 1 takes the place of the automatic drop
    // The colon, the outer spaces and the final dot are dropped from the name, which leaves "Mój
    // set.xml".
    auto r = s.post_json("/api/export", R"({"name": " Mój: set. "})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto odp = testy::odpowiedz(r);
    const fs::path xml = s.biblioteka() / "Mój set.xml";
    EXPECT_EQ(odp["path"], xml.string());
    EXPECT_EQ(odp["count"], 2);
    EXPECT_EQ(odp["bez_analizy"], 1);
    EXPECT_EQ(odp["kopie"], json::array());

    // Cached times count from the start of the decoded sound, Rekordbox's from a point that lies
    // off seconds earlier, so each exported time is the cached one plus off: the first beat goes
    // out as 0.5 + off.
    const double off = rbczas::przesuniecie_s(utwor);
    EXPECT_GT(off, 0.02);  // an encoder delay, nothing more: ffmpeg wrote this MP3
    const auto tekst = czytaj_plik(xml).value();
    const auto doc = testy::xml(tekst);
    const auto t = utwor_xml(doc, "Noc & ß");
    EXPECT_STREQ(t.attribute("Artist").value(), "Łódź");
    EXPECT_STREQ(t.attribute("Tonality").value(), "Am");
    EXPECT_STREQ(t.attribute("AverageBpm").value(), "128.00");
    // The UTF-8 bytes are percent-encoded one by one ("ß" gives %C3%9F) while the slashes stay;
    // "&" becomes %26.
    EXPECT_STREQ(t.attribute("Location").value(),
                 ("file://localhost" + s.biblioteka().string() +
                  "/Za%C5%BC%C3%B3%C5%82%C4%87%20g%C4%99%C5%9Bl%C4%85/%C5%81%C3%B3d%C5%BA%20-%20Noc%20%26%20%C3%9F.mp3")
                     .c_str());
    EXPECT_EQ(std::stoull(t.attribute("Size").value()), fs::file_size(utwor));
    EXPECT_STREQ(t.child("TEMPO").attribute("Inizio").value(), testy::trzy_miejsca(0.5 + off).c_str());
    std::vector<std::pair<std::string, std::string>> marki;
    for (auto m : t.children("POSITION_MARK")) marki.emplace_back(m.attribute("Name").value(), m.attribute("Start").value());
    // The user's cue took slot 1, so the automatic drop at 1.5 s is missing, while intro and outro
    // keep their places after it.
    EXPECT_EQ(marki, (std::vector<std::pair<std::string, std::string>>{
                         {"Mój", testy::trzy_miejsca(1.25 + off)}, {"intro", testy::trzy_miejsca(off)}, {"outro", testy::trzy_miejsca(2.5 + off)}}));
    const auto b = utwor_xml(doc, "b");
    // A track without analysis is still exported, just without a grid or cues.
    EXPECT_FALSE(b.child("TEMPO"));
    EXPECT_FALSE(b.child("POSITION_MARK"));

    // The sent cues are remembered on Rekordbox's axis, so a round trip knows them.
    const auto wyslane = rbimport::wyslane_cue(utwor);
    // Only the automatic intro and outro are remembered; the user's own cue is not, so it cannot
    // later be taken for an automatic one.
    EXPECT_EQ(wyslane.size(), 2u);
    // The file holds three decimals, so rounding may move a time by up to 0.0005 s.
    EXPECT_NEAR(wyslane.at("outro").at(0), 2.5 + off, 0.0006);
    EXPECT_FALSE(wyslane.contains("drop"));

    // Everything it needs is cached: without any decoder the export is the same, and
    // replacing its own file keeps no backup.
    testy::KatalogTestowy pusty;
    // An empty folder replaces both places where a decoder could be found, so a step that needs
    // one would fail here.
    testy::ZmiennaTestowa katalog("KORVANA_FFMPEG_DIR", pusty.sciezka().string());
    testy::ZmiennaTestowa path("PATH", pusty.sciezka().string());
    // This plain name leads to the same file as the untidy one above, and a null target means the
    // default, Rekordbox.
    r = s.post_json("/api/export", R"({"name": "Mój set", "target": null})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(testy::odpowiedz(r)["kopie"], json::array());
    EXPECT_EQ(czytaj_plik(xml), tekst);
}

TEST_F(ApiEksport, KolejnoscSetuM3u8ISerato) {
    auto r = s.post_json("/api/export", R"({"target": "m3u8", "order": "set"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // Without a name in the request, the library folder's name is used.
    const fs::path m3u8 = s.biblioteka() / (s.biblioteka().filename().string() + ".m3u8");
    // bez_analizy is 0 here although b.flac has no analysis: a playlist needs no grid, so nothing
    // is counted.
    EXPECT_EQ(testy::odpowiedz(r), json({{"path", m3u8.string()},
                             {"count", 2},
                             {"bez_analizy", 0},
                             {"kopie", json::array()},
                             {"uwagi", json::array()}}));
    // The analysed track first, the other after it.
    EXPECT_EQ(czytaj_plik(m3u8), "#EXTM3U\n#EXTINF:3,Łódź - Noc & ß\n" + utwor.string() + "\n#EXTINF:2,b\n" +
                                     bez_analizy.string() + "\n");

    // A crate that the export did not write stands in its way; its content must survive in the
    // copy named in the answer.
    testy::zapisz_tekst(s.dom() / "Music" / "_Serato_" / "Subcrates" / "Sobota.crate", "skrzynka użytkownika");
    r = s.post_json("/api/export", R"({"target": "serato", "name": "Sobota"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto odp = testy::odpowiedz(r);
    const fs::path skrzynka = s.dom() / "Music" / "_Serato_" / "Subcrates" / "Sobota.crate";
    EXPECT_EQ(odp["path"], skrzynka.string());
    EXPECT_EQ(odp["paths"], json::array({skrzynka.string()}));
    EXPECT_EQ(odp["count"], 2);
    ASSERT_EQ(odp["kopie"].size(), 1u);
    EXPECT_EQ(czytaj_plik(odp["kopie"][0].get<std::string>()), "skrzynka użytkownika");
    // Crate paths have no leading slash, hence substr(1). Without "order": "set" the track b.flac
    // comes first, the reverse of the playlist above.
    EXPECT_EQ(testy::sciezki_skrzynki(czytaj_plik(skrzynka).value()),
              (std::vector<std::string>{bez_analizy.string().substr(1), utwor.string().substr(1)}));
}

// Control characters leave the name (a NUL once cut "b.flac\0.m3u8" down to the
// track b.flac), so every export lands on its own name with its target's extension.
TEST_F(ApiEksport, NazwaZeZnakamiSterujacymiNieTrafiaNaUtwor) {
    const auto flac = czytaj_plik(bez_analizy);
    for (const char* cialo : {R"({"target": "m3u8", "name": "b.flac\u0000"})", R"({"target": "m3u8", "name": "evil.mp3\u0000"})",
                              R"({"target": "rekordbox", "name": "Set\u0001\n2"})"}) {
        auto r = s.post_json("/api/export", cialo);
        ASSERT_TRUE(r);
        // Such names are refused outright, before a file is written.
        EXPECT_EQ(r->status, 400) << cialo;
    }
    // A name that looks like a track still gets the export's own extension.
    auto r = s.post_json("/api/export", R"({"target": "m3u8", "name": "b.flac"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(testy::odpowiedz(r)["path"], (s.biblioteka() / "b.flac.m3u8").string());
    EXPECT_EQ(czytaj_plik(bez_analizy), flac);
    EXPECT_FALSE(fs::exists(s.biblioteka() / "evil.mp3"));
}

// An M3U8 line cannot hold a line break: that track is left out and the answer says so.
TEST_F(ApiEksport, M3u8PomijaSciezkeZNowaLinia) {
    const auto dziwny = s.biblioteka() / "dwie\nlinie.flac";
    fs::copy_file(bez_analizy, dziwny);
    auto r = s.post_json("/api/export", R"({"target": "m3u8", "name": "lista"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto odp = testy::odpowiedz(r);
    // The library now holds three files, and two of them reach the playlist.
    EXPECT_EQ(odp["count"], 2);
    EXPECT_EQ(odp["uwagi"], json::array({"pominięto " + dziwny.string() +
                                         " — ścieżka zawiera znak nowej linii, którego playlista M3U8 nie potrafi "
                                         "zapisać"}));
    const auto tekst = czytaj_plik(s.biblioteka() / "lista.m3u8").value();
    EXPECT_EQ(tekst.find("linie.flac"), std::string::npos) << tekst;
    // One header line plus two lines for each of the two tracks: 1 + 2 * 2 = 5.
    EXPECT_EQ(std::count(tekst.begin(), tekst.end(), '\n'), 5);
}

TEST(ApiEksportBledy, CelIPustaBiblioteka) {
    testy::SerwerTestowy s;
    // The library is empty, yet the answer names the target, so the target is checked before the
    // tracks.
    auto r = s.post_json("/api/export", R"({"target": "traktor"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(testy::odpowiedz(r), json({{"detail", "nieznany cel eksportu: traktor"}}));
    r = s.post_json("/api/export", R"({"name": "Sobota\u0000.xml"})");  // the file system would cut the name short
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(testy::odpowiedz(r), json({{"detail", "nazwa zawiera niedozwolony znak sterujący"}}));
    // With default target and name nothing else is wrong, so the request gets as far as the empty
    // library.
    r = s.post_json("/api/export", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(testy::odpowiedz(r), json({{"detail", "biblioteka jest pusta — nie ma czego eksportować"}}));
}

}  // namespace
}  // namespace korvana
