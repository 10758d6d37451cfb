// The setup wizard over HTTP against the stand-ins: a release server serving
// an archive with the process stand-in as slskd, the fake slskd API, and the
// native dialog's runner answering as the user would.
#include <gtest/gtest.h>

#include <fstream>

#include "korvana/soulseek/slskd_config.h"
#include "korvana/soulseek/slskd_ctl.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"
#include "tests/wsparcie/wydania_testowe.h"
#include "tests/wsparcie/zegar_testowy.h"

namespace korvana {
namespace {
namespace fs = std::filesystem;

// The dialog answers `odpowiedz` (exit status 0 with that path, or 1 for a cancel).
void dialog(web::Kontekst& k, std::optional<std::string> odpowiedz, bool jest_program = true) {
    // Pinning macos to false and reporting zenity as the one program present makes the choice of
    // dialog the same on any machine that runs the tests. With jest_program false not even zenity
    // is found, which is how the refusal in OknoWyboruPrzezHttp is provoked.
    k.wybieracz.macos = false;
    k.wybieracz.jest_program = [jest_program](std::string_view p) { return jest_program && p == "zenity"; };
    // The answer is captured by value because the runner stays in the context and is called by a
    // later HTTP request, after this function has returned. A reference would dangle by then.
    k.wybieracz.uruchom = [odpowiedz](const std::vector<std::string>&, const OpcjeProcesu&) {
        WynikProcesu r;
        r.uruchomiony = true;
        r.kod = odpowiedz ? 0 : 1;
        r.wyjscie = odpowiedz.value_or("");
        return r;
    };
}

// Status 0 means that no HTTP response arrived at all. It matches no real status, so a status
// check fails plainly instead of reading an empty result.
struct Odpowiedz {
    int status = 0;
    json cialo;
};

Odpowiedz odpowiedz(const httplib::Result& r) { return r ? Odpowiedz{r->status, parsuj(r->body)} : Odpowiedz{}; }
// The default body is an empty JSON object, for endpoints that can do without any fields.
Odpowiedz zapytaj(testy::SerwerTestowy& s, const std::string& sciezka, const std::string& cialo = "{}") {
    return odpowiedz(s.post_json(sciezka, cialo));
}
// The status is dropped here. A failed request gives a null document, so the comparisons made on
// it fail.
json pobierz(testy::SerwerTestowy& s, const std::string& sciezka) { return odpowiedz(s.klient().Get(sciezka)).cialo; }

// Reduces the wizard state to one flag per step, in step order, so that a single comparison covers
// the whole progress: {true, false, false, false, false} means only the folder is done.
std::vector<bool> gotowe(const json& zavu) {
    std::vector<bool> w;
    for (const auto& k : zavu["kroki"]) w.push_back(k["gotowe"].get<bool>());
    return w;
}

TEST(Kreator, PiecKrokowPoKoleiOdPustegoDomuDoDzialajacegoSlskd) {
    // The check is not tied to this test's home directory. With a foreign slskd running, the later
    // is_running() expectation would hold even if the account step had started nothing.
    if (soulseek::is_running()) GTEST_SKIP() << "another slskd runs on this machine";
    testy::ZmiennaTestowa sciezka("PATH", "/usr/bin:/bin");
    // Nothing is expected to listen on port 1, so calls to the slskd API fail until the last step
    // replaces this address.
    testy::ZmiennaTestowa nikt("KORVANA_SLSKD_URL", "http://127.0.0.1:1");
    // The server receives a pointer to the clock, so the clock is declared first and outlives it.
    testy::ZegarTestowy zegar;
    zegar.plyn_sam();
    testy::SerwerTestowy s({.zegar = &zegar});
    testy::StronyTestowe strony;
    s.kontekst().hosty = strony.hosty();
    const auto program = czytaj_plik(KORVANA_SLSKD_ZASTEPCA);
    ASSERT_TRUE(program);
    // The archive keeps its own top directory, which is why the installed path further down reads
    // slskd/slskd-0.22.1/slskd below the state directory.
    testy::wystaw_wydanie(strony, testy::zbuduj_zip({{"slskd-0.22.1/", ""}, {"slskd-0.22.1/slskd", *program}}));

    // The steps are indexed from zero, so kroki[1] is step 2, the slskd installation.
    auto zavu = pobierz(s, "/api/setup/zavu");
    EXPECT_EQ(zavu["nastepny"], "folder");
    EXPECT_EQ(zavu["zrobionych"], 0);
    EXPECT_EQ(zavu["krokow"], 5);
    EXPECT_EQ(zavu["pominiety"], false);
    EXPECT_EQ(zavu["kroki"][1]["opis"], "pobiorę go automatycznie, ok. 55 MB");
    EXPECT_EQ(zavu["kroki"][1]["akcja"], "instaluj-slskd");

    // 1. The music folder, picked in the dialog (answered with a trailing separator).
    const fs::path muzyka = s.dom() / "Muzyka";
    fs::create_directories(muzyka);
    std::ofstream(muzyka / "utwor.mp3") << "ID3";
    // The text ends in "/\n", as a dialog's standard output may. Both characters must be gone from
    // the answer and from library_folder, since the tests compare the exact string.
    dialog(s.kontekst(), muzyka.string() + "/\n");
    EXPECT_EQ(zapytaj(s, "/api/setup/folder").cialo,
              (json{{"ok", true}, {"folder", muzyka.string()}, {"utworow", 1}}));
    EXPECT_EQ(config::tekst("library_folder"), muzyka.string());
    zavu = pobierz(s, "/api/setup/zavu");
    EXPECT_EQ(gotowe(zavu), (std::vector<bool>{true, false, false, false, false}));
    EXPECT_EQ(zavu["kroki"][0]["opis"], "1 utworów w " + muzyka.string());
    EXPECT_EQ(zavu["nastepny"], "slskd");

    // 2. Installed from the release stand-in, the executable remembered.
    auto r = zapytaj(s, "/api/setup/instaluj");
    ASSERT_EQ(r.status, 200) << r.cialo;
    const fs::path zainstalowany = config::STATE_DIR() / "slskd" / "slskd-0.22.1" / "slskd";
    EXPECT_EQ(r.cialo, (json{{"ok", true}, {"message", "zainstalowano slskd 0.22.1"}, {"sciezka", zainstalowany.string()}}));
    EXPECT_EQ(config::tekst("slskd_binary"), zainstalowany.string());
    // A repeated installation must answer with a message and leave the existing one in place, so a
    // second click does no harm.
    EXPECT_EQ(zapytaj(s, "/api/setup/instaluj").cialo["message"], "slskd jest już zainstalowany");
    zavu = pobierz(s, "/api/setup/zavu");
    EXPECT_EQ(gotowe(zavu), (std::vector<bool>{true, true, false, false, false}));
    EXPECT_EQ(zavu["kroki"][1]["opis"], "zainstalowany");

    // 3. Configuration with a fresh key.
    r = zapytaj(s, "/api/setup/konfiguruj", R"({"udostepniaj": false})");
    ASSERT_EQ(r.status, 200) << r.cialo;
    EXPECT_EQ(r.cialo["message"], "konfiguracja zapisana");
    EXPECT_EQ(r.cialo["udostepnianie"], false);
    // The key is stored in two places: the program's own settings and the slskd configuration file
    // named in the answer. Reading the file back shows that both hold the same 48 characters; if
    // they differed, slskd would reject the program's requests.
    const std::string klucz = config::tekst("slskd_api_key");
    EXPECT_EQ(klucz.size(), 48u);
    EXPECT_EQ(soulseek::api_key_from_slskd_config(r.cialo["plik"].get<std::string>()), klucz);
    zavu = pobierz(s, "/api/setup/zavu");
    EXPECT_EQ(gotowe(zavu), (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(zavu["nastepny"], "konto");

    // 4. The account: written, the installed daemon started; the password never answered.
    struct Sprzatanie {
        // The destructor stops the daemon even when an ASSERT below leaves the test early. The
        // object is declared before the request that starts the process, so no exit path skips it.
        ~Sprzatanie() { soulseek::stop(); }
    } sprzatanie;
    // The request goes through post_json directly because the raw body is needed to search for the
    // password. The login carries spaces on both sides and must come back trimmed.
    const auto konto = s.post_json("/api/setup/konto", R"({"login": " dj_korvana ", "haslo": " tajne haslo "})");
    ASSERT_TRUE(konto);
    EXPECT_EQ(konto->status, 200) << konto->body;
    EXPECT_EQ(parsuj(konto->body), (json{{"ok", true}, {"login", "dj_korvana"}, {"message", "zapisano — sprawdzam połączenie"}}));
    EXPECT_EQ(konto->body.find("tajne"), std::string::npos);
    EXPECT_TRUE(soulseek::konto_ustawione(soulseek::config_write_path()));
    // The process runs, but the API address still points at port 1. A live process and a working
    // connection are separate findings, so step 4 says the data is saved without a connection and
    // the connection check reports brak-slskd.
    EXPECT_TRUE(soulseek::is_running());
    zavu = pobierz(s, "/api/setup/zavu");
    EXPECT_EQ(zavu["kroki"][3]["opis"], "zapisane, ale bez połączenia — sprawdź dane");
    EXPECT_EQ(pobierz(s, "/api/setup/polaczenie")["zavu"], "brak-slskd");

    // 5. The daemon answers and is logged in: every step done.
    testy::SlskdTestowy atrapa;
    // The web server has been running since the start of the test, so this change works only
    // because the address is read after startup, not remembered from it.
    testy::ZmiennaTestowa adres("KORVANA_SLSKD_URL", atrapa.url());
    EXPECT_EQ(pobierz(s, "/api/setup/polaczenie"),
              (json{{"zavu", "polaczony"}, {"opis", "zalogowany do sieci Soulseek"}}));
    zavu = pobierz(s, "/api/setup/zavu");
    EXPECT_EQ(zavu["gotowe"], true);
    EXPECT_EQ(zavu["zrobionych"], 5);
    // With no step left, the next step is a JSON null, not an empty string or a missing step name.
    EXPECT_EQ(zavu["nastepny"], nullptr);
    EXPECT_EQ(zavu["kroki"][4]["opis"], "slskd działa i jest połączony");
    EXPECT_EQ(zavu["kroki"][4]["akcja"], nullptr);
}

// slskd runs from a place this system does not know and rejects the stored
// key, while its own configuration holds one it accepts: that key is taken
// and the file is left alone.
TEST(Kreator, OdrzuconyKluczZastapionyDzialajacymZKonfiguracji) {
    testy::ZmiennaTestowa sciezka("PATH", "/usr/bin:/bin");
    testy::UstawieniaSlskd u;
    // This is the key the fake slskd accepts. The settings get a different one below, while the
    // slskd file gets this one.
    u.api_key = "klucz-ktory-dziala";
    testy::SlskdTestowy atrapa(u);
    testy::ZmiennaTestowa adres("KORVANA_SLSKD_URL", atrapa.url());
    testy::SerwerTestowy s;
    config::save({{"slskd_api_key", "klucz-odrzucony"}});
    const fs::path plik = soulseek::config_write_path();
    soulseek::zapisz_konfiguracje(plik, {.api_key = "klucz-ktory-dziala", .downloads = s.biblioteka()});
    // The file's contents are kept to prove later that taking over the key did not rewrite it.
    const auto przed = czytaj_plik(plik);

    auto zavu = pobierz(s, "/api/setup/zavu");
    // Step 2 counts as done because the API answers, even though no executable is found in the
    // narrowed PATH or the known folders.
    EXPECT_EQ(zavu["kroki"][1]["opis"], "działa (zainstalowany poza folderami, które znam)");
    EXPECT_EQ(zavu["kroki"][1]["gotowe"], true);
    EXPECT_EQ(zavu["kroki"][2]["opis"], "slskd działa, ale odrzuca zapisany klucz — ustawię go ponownie");
    EXPECT_EQ(pobierz(s, "/api/setup/polaczenie")["zavu"], "zly-klucz");

    // The same endpoint generates a fresh key in the first test. Here a working key already
    // exists, so it is adopted, and the message tells the two outcomes apart.
    EXPECT_EQ(zapytaj(s, "/api/setup/konfiguruj").cialo,
              (json{{"ok", true}, {"plik", plik.string()}, {"udostepnianie", false},
                    {"message", "znalazłem działający klucz w konfiguracji slskd"}}));
    EXPECT_EQ(config::tekst("slskd_api_key"), "klucz-ktory-dziala");
    EXPECT_EQ(czytaj_plik(plik), przed);
    EXPECT_EQ(pobierz(s, "/api/setup/zavu")["kroki"][2]["opis"], "gotowa");
}

TEST(Kreator, ZlaInstalacjaNicNieZapisuje) {
    testy::ZmiennaTestowa sciezka("PATH", "/usr/bin:/bin");
    testy::SerwerTestowy s;
    testy::StronyTestowe strony;
    s.kontekst().hosty = strony.hosty();
    // The valid entry comes first and the one that climbs out second. Refusing only when the
    // second is reached would leave slskd unpacked, so the checks below also require that the
    // target directory does not exist.
    testy::wystaw_wydanie(strony, testy::zbuduj_zip({{"slskd", "x"}, {"../../.bashrc", "zle"}}));
    const auto r = zapytaj(s, "/api/setup/instaluj");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.cialo["detail"], "archiwum próbuje pisać poza katalogiem: ../../.bashrc");
    EXPECT_EQ(config::tekst("slskd_binary"), "");
    EXPECT_FALSE(fs::exists(config::STATE_DIR() / "slskd"));
    EXPECT_FALSE(fs::exists(s.dom() / ".bashrc"));
}

TEST(Kreator, KontoPominiecieIPoprawnoscDanych) {
    testy::SerwerTestowy s;
    // The cases are a login of spaces only, a missing password, a login of 65 characters and a
    // password of 257. The two length cases share one sentence, so the answer does not tell which
    // field was too long.
    const std::vector<std::pair<std::string, std::string>> zle = {
        {R"({"login": "  ", "haslo": "x"})", "podaj login i hasło do Soulseeka"},
        {R"({"login": "dj"})", "podaj login i hasło do Soulseeka"},
        {json{{"login", std::string(65, 'a')}, {"haslo", "x"}}.dump(), "login lub hasło są nieprawdopodobnie długie"},
        {json{{"login", "dj"}, {"haslo", std::string(257, 'a')}}.dump(), "login lub hasło są nieprawdopodobnie długie"},
    };
    for (const auto& [cialo, zdanie] : zle) {
        const auto r = zapytaj(s, "/api/setup/konto", cialo);
        EXPECT_EQ(r.status, 400) << cialo;
        EXPECT_EQ(r.cialo["detail"], zdanie);
    }
    // Validation has to come before any writing: after four refusals there is neither a
    // configuration file nor a generated key.
    EXPECT_FALSE(fs::exists(soulseek::config_write_path()));
    EXPECT_EQ(config::tekst("slskd_api_key"), "");

    // An empty object means skip, and an explicit false takes the skip back. The text "tak" is
    // refused, not converted to a boolean.
    EXPECT_EQ(zapytaj(s, "/api/setup/pomin").cialo, (json{{"ok", true}, {"pominiety", true}}));
    EXPECT_EQ(pobierz(s, "/api/setup/zavu")["pominiety"], true);
    EXPECT_EQ(zapytaj(s, "/api/setup/pomin", R"({"pominiety": false})").cialo["pominiety"], false);
    EXPECT_EQ(pobierz(s, "/api/setup/zavu")["pominiety"], false);
    EXPECT_EQ(zapytaj(s, "/api/setup/pomin", R"({"pominiety": "tak"})").status, 400);
}

// Coming back to a folder after a switch reviews it afresh: the old report
// may no longer hold.
TEST(Kreator, WybranyFolderZapominaRaportZdrowia) {
    testy::SerwerTestowy s;
    auto& k = s.kontekst();
    // Asks the review directly, without HTTP, and looks the folder up anew on each call. The first
    // call below produces the report and the second must find it cached, otherwise the final check
    // would prove nothing.
    const auto raport = [&] { return k.przeglad.odpowiedz([&] { return k.stan._folder(); }, false, false); };
    ASSERT_TRUE(raport().raport);
    ASSERT_TRUE(raport().cached);
    const fs::path inny = s.dom() / "inny";
    fs::create_directories(inny);
    // The loop leaves the library and then returns to it, so the folder ends up the same as at the
    // start. A cache compared by path alone would still hit; the final cached == false shows that
    // choosing a folder clears it.
    for (const auto& folder : {inny, s.biblioteka()}) {
        dialog(k, folder.string());
        ASSERT_EQ(zapytaj(s, "/api/setup/folder").status, 200);
    }
    EXPECT_EQ(k.stan._folder(), s.biblioteka());
    EXPECT_FALSE(raport().cached);
}

TEST(Wybor, OknoWyboruPrzezHttp) {
    testy::SerwerTestowy s;
    testy::KatalogTestowy poza;
    std::ofstream(poza / "utwor.mp3") << "ID3";
    // This file lies beside the playlist but is not named in it. It is the control for the check
    // on extra files below.
    std::ofstream(poza / "inny.mp3") << "ID3";
    std::ofstream(poza / "lista.m3u8") << "#EXTM3U\nutwor.mp3\n";

    dialog(s.kontekst(), std::nullopt, false);
    auto r = zapytaj(s, "/api/pick", "{}");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.cialo["detail"], "natywne okno wyboru działa na razie tylko na macOS");
    EXPECT_EQ(zapytaj(s, "/api/setup/folder").cialo["detail"], "natywne okno wyboru działa na razie tylko na macOS");

    // A cancelled dialog is an ordinary outcome with its own flag and message, not an error with a
    // detail.
    dialog(s.kontekst(), std::nullopt);
    EXPECT_EQ(zapytaj(s, "/api/pick", "{}").cialo,
              (json{{"ok", false}, {"cancelled", true}, {"message", "nie wybrano folderu"}}));

    dialog(s.kontekst(), (poza / "utwor.mp3").string());
    EXPECT_EQ(zapytaj(s, "/api/setup/folder").cialo["detail"], "to nie jest katalog");

    // A picked playlist opens itself and the tracks it names to the file endpoints, nothing beside them.
    dialog(s.kontekst(), (poza / "lista.m3u8").string() + "\n");
    EXPECT_EQ(zapytaj(s, "/api/pick", R"({"what": "plik"})").cialo,
              (json{{"ok", true}, {"path", (poza / "lista.m3u8").string()}, {"name", "lista.m3u8"}}));
    const auto pliki = s.kontekst().stan._extra_files();
    // The playlist entry utwor.mp3 is relative to the playlist's folder and resolves to a full
    // path there. The extra roots must stay empty, because opening the whole folder would expose
    // inny.mp3 too.
    EXPECT_EQ(pliki, (std::set<fs::path>{poza / "lista.m3u8", poza / "utwor.mp3"}));
    EXPECT_TRUE(s.kontekst().stan._extra_roots().empty());
}

}  // namespace
}  // namespace korvana
