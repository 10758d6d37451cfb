// The settings endpoints over real HTTP: the masked read, every refusal
// (which stores nothing), the save and the library folder moving with it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "korvana/higiena/health.h"
#include "korvana/dj/rekordbox.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture for each test, so settings saved by one test go to a server that
// the next one does not share. Tests prepare state directly through config or the file system, act
// over HTTP, and then compare the answer with what config::load() returns.
class ApiUstawienia : public ::testing::Test {
protected:
    // Uses EXPECT because ASSERT cannot be used in a function that returns a value. An answer with
    // another status is still parsed, and no answer gives null, so the caller's own checks fail as
    // well.
    json _get(const std::string& adres) {
        auto r = s.klient().Get(adres);
        EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "brak odpowiedzi");
        return r ? parsuj(r->body) : json();
    }
    testy::SerwerTestowy s;
};

TEST_F(ApiUstawienia, OdczytMaskujeKluczIPodajeStan) {
    config::save({{"slskd_api_key", "tajny-klucz-1234"}});
    auto r = s.klient().Get("/api/config");
    ASSERT_TRUE(r);
    // The raw body is searched, so the key would be found in whichever field it leaked.
    EXPECT_EQ(r->body.find("tajny-klucz"), std::string::npos);
    const auto j = parsuj(r->body);
    // Only the last four characters stay readable: tajny-klucz-1234 becomes four dots and 1234.
    EXPECT_EQ(j["config"]["slskd_api_key"], "●●●●1234");
    EXPECT_EQ(j["config"]["slskd_api_key_set"], true);
    EXPECT_EQ(j["folder"], s.biblioteka().string());
    // No address was saved, so this is the default one.
    EXPECT_EQ(j["slskd"]["url"], "http://localhost:5030");
    EXPECT_EQ(j["slskd"]["reachable"], false);
    EXPECT_EQ(j["slskd"]["config_file"], nullptr);
    EXPECT_EQ(j["rekordbox"], (json{{"installed", false}, {"running", false}, {"linked", ""}}));
}

// A refused field refuses the whole request: not even the valid fields beside it are stored.
TEST_F(ApiUstawienia, OdmowyNiczegoNieZapisuja) {
    const auto dom = s.dom();
    const auto zwykly = dom / "nie-wykonywalny";
    // The file exists and looks like a script; only the execute permission is missing, so a check
    // for existence alone would accept it.
    std::ofstream(zwykly) << "#!/bin/sh\n";
    fs::permissions(zwykly, fs::perms::owner_read | fs::perms::owner_write);
    // A directory usually carries execute permission, so testing that bit alone would take it for
    // a program.
    fs::create_directories(dom / "folder-programu");
    config::save({{"slskd_url", "http://stary:5030"}});
    const auto przed = config::load();
    // Two cases put a valid field beside a bad one, a new address with a missing program and a new
    // key with a missing folder, to catch a save made field by field. The tilde cases expect the
    // expanded path in the sentence.
    struct {
        json cialo;
        std::string zdanie;
    } przypadki[] = {
        {{{"slskd_url", "ftp://host:5030"}}, "adres slskd musi zaczynać się od http:// albo https://: ftp://host:5030"},
        {{{"slskd_url", "localhost:5030"}}, "adres slskd musi zaczynać się od http:// albo https://: localhost:5030"},
        {{{"slskd_binary", (dom / "nie-ma").string()}, {"slskd_url", "http://nowy:1"}},
         "nie ma takiego pliku wykonywalnego: " + (dom / "nie-ma").string()},
        {{{"slskd_binary", zwykly.string()}}, "nie ma takiego pliku wykonywalnego: " + zwykly.string()},
        {{{"slskd_binary", "~/folder-programu"}}, "nie ma takiego pliku wykonywalnego: " + (dom / "folder-programu").string()},
        {{{"folder", "~/nie-ma"}, {"slskd_api_key", "nowy-klucz"}}, "nie ma takiego folderu: " + (dom / "nie-ma").string()},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(zrzut(p.cialo));
        auto r = s.post_json("/api/config", zrzut(p.cialo));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(parsuj(r->body)["detail"], p.zdanie);
        // The whole configuration is compared, so a stray new field is noticed as well as a
        // changed one.
        EXPECT_EQ(config::load(), przed);
        EXPECT_EQ(s.kontekst().stan._folder(), s.biblioteka());
    }
}

TEST_F(ApiUstawienia, PustyKluczNieKasujeZapisanego) {
    config::save({{"slskd_api_key", "zapisany-klucz"}});
    // The program must exist and be executable, otherwise the request would be refused before the
    // key mattered.
    const auto program = s.dom() / "slskd";
    std::ofstream(program) << "#!/bin/sh\n";
    fs::permissions(program, fs::perms::owner_all);
    auto r = s.post_json("/api/config",
                         R"({"slskd_url":"https://nowy:5031","slskd_api_key":"","slskd_binary":")" + program.string() + "\"}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto zapisane = config::load();
    EXPECT_EQ(zapisane["slskd_url"], "https://nowy:5031");
    // The two other fields change in the same save while the stored key stays.
    EXPECT_EQ(zapisane["slskd_api_key"], "zapisany-klucz");
    EXPECT_EQ(zapisane["slskd_binary"], program.string());
    EXPECT_EQ(parsuj(r->body)["slskd"]["url"], "https://nowy:5031");
}

// The new folder is stored, becomes the library, and the old folder's health report is forgotten.
TEST_F(ApiUstawienia, FolderZTyldaPrzenosiBiblioteke) {
    auto& k = s.kontekst();
    // Asking for the health report is what puts it in memory; the steps below depend on it.
    _get("/api/health");
    // The signature is taken while the old folder is still the library, and serves later to look
    // for that folder's report.
    const auto podpis = health::_folder_sig(k.pamieci.uklady, s.biblioteka());
    // Without this check the last expectation would also pass if no report had ever been made.
    ASSERT_NE(k.przeglad.raport(podpis), nullptr);

    fs::create_directories(s.dom() / "Muzyka");
    // The tilde is expanded and the trailing slash dropped, so the stored path is the home folder
    // followed by /Muzyka.
    auto r = s.post_json("/api/config", R"({"folder":"~/Muzyka/"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto nowy = (s.dom() / "Muzyka").string();
    EXPECT_EQ(parsuj(r->body)["folder"], nowy);
    EXPECT_EQ(_get("/api/config")["folder"], nowy);
    EXPECT_EQ(config::load()["library_folder"], nowy);
    EXPECT_EQ(k.przeglad.raport(podpis), nullptr);
}

// Saving comes first: when the settings cannot be stored, the library stays where it was.
TEST_F(ApiUstawienia, NieudanyZapisNiePrzenosiBiblioteki) {
    // The folder really exists, so the request passes validation and can fail only later, at the
    // save.
    fs::create_directories(s.dom() / "Muzyka");
    // A plain file takes the place of the state directory, so nothing can be created beneath it.
    // Unlike removed permissions, this stops root as well.
    fs::remove_all(config::STATE_DIR());
    std::ofstream(config::STATE_DIR()) << "to nie folder";
    auto r = s.post_json("/api/config", zrzut(json{{"folder", (s.dom() / "Muzyka").string()}}));
    ASSERT_TRUE(r);
    // Any server error will do; what matters is that the library did not move.
    EXPECT_GE(r->status, 500);
    EXPECT_EQ(s.kontekst().stan._folder(), s.biblioteka());
}

// The key is taken from slskd's own configuration; without one there, the stored key stays.
TEST_F(ApiUstawienia, WykrycieKluczaZKonfiguracjiSlskd) {
    config::save({{"slskd_api_key", "stary-klucz"}});
    const auto plik = s.dom() / ".config" / "slskd" / "slskd.yml";
    fs::create_directories(plik.parent_path());
    // The file is valid but holds no key. The temporary stream closes at the end of the statement,
    // so the text is on disk before the request goes out.
    std::ofstream(plik) << "web:\n  port: 5030\n";
    auto r = s.post_json("/api/config/autodetect", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(parsuj(r->body)["detail"], "nie znalazłem klucza API w konfiguracji slskd — dodaj go tam albo wklej ręcznie");
    EXPECT_EQ(config::load()["slskd_api_key"], "stary-klucz");

    // Opening the stream again empties the file first, so this text replaces the earlier one
    // instead of following it.
    std::ofstream(plik) << "web:\n  authentication:\n    api_keys:\n      korvana:\n        key: klucz-z-pliku-slskd-0001\n";
    r = s.post_json("/api/config/autodetect", "{}");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(config::load()["slskd_api_key"], "klucz-z-pliku-slskd-0001");
    const auto j = parsuj(r->body);
    EXPECT_EQ(j["config"]["slskd_api_key"], "●●●●0001");
    EXPECT_EQ(j["slskd"]["config_file"], plik.string());
}

TEST_F(ApiUstawienia, RekordboxStanIPrzywracanie) {
    // The macOS location of the rekordbox settings, laid out under the test's home; this file
    // alone makes the program count as installed.
    const auto plik = s.dom() / "Library" / "Application Support" / "Pioneer" / "rekordbox6" / "rekordbox3.settings";
    fs::create_directories(plik.parent_path());
    // The path is escaped as XML requires, so &amp; in the file must be read back as a plain
    // ampersand.
    std::ofstream(plik) << "<PROPERTIES>\n  <VALUE name=\"bridgeImportedLibraryFile\" val=\"/sety &amp; inne.xml\"/>\n</PROPERTIES>\n";
    EXPECT_EQ(_get("/api/rekordbox"), (json{{"installed", true}, {"running", false}, {"linked", "/sety & inne.xml"}}));
    EXPECT_EQ(_get("/api/config")["rekordbox"]["linked"], "/sety & inne.xml");
    auto r = s.post_json("/api/rekordbox/restore", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(parsuj(r->body), (json{{"ok", false}, {"message", "brak kopii zapasowej — nic do przywrócenia"}}));

    // An empty library is a refused request with status 400, unlike the missing backup above,
    // which is reported as ok false with a message.
    r = s.post_json("/api/rekordbox/install", "{}");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
    EXPECT_EQ(parsuj(r->body)["detail"], "biblioteka jest pusta — nie ma czego wysłać");

    // Here the program's state cannot be checked: the set is written, nothing is linked.
    testy::ffmpeg(s.biblioteka() / "Artist - Song.mp3", testy::metadane("Artist", "Song"));
    r = s.post_json("/api/rekordbox/install", "{}");
    ASSERT_TRUE(r);
    auto j = parsuj(r->body);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["message"], "automatyczne wstawianie działa na razie tylko na macOS");
    EXPECT_EQ(j["path"], (s.biblioteka() / "korvana-set.xml").string());

    // Replaces the check of the running program with one that answers a definite no, so the
    // install can go on to link the set.
    s.kontekst().rekordbox_dziala = [] { return std::optional(false); };
    r = s.post_json("/api/rekordbox/install", R"({"name":"Piątek"})");
    ASSERT_TRUE(r);
    j = parsuj(r->body);
    EXPECT_EQ(j["ok"], true) << j["message"];
    EXPECT_EQ(j["playlist"], "Piątek");
    EXPECT_EQ(j["count"], 1);
    // The answer hands back the link that was there before, already unescaped.
    EXPECT_EQ(j["previous"], "/sety & inne.xml");
    // Reading the state again shows that the new link took the old one's place.
    EXPECT_EQ(_get("/api/rekordbox")["linked"], rekordbox::polaczony_path().string());
}

}  // namespace
}  // namespace korvana
