/*
 * Checks the settings file and the search for the ffmpeg tools. Settings are merged from the
 * defaults and a JSON file in the state directory, and an environment variable overrides a value
 * on reading without ever being saved. A damaged file is put aside and replaced, while one that
 * cannot be read is left alone and saving is refused. Tests that touch the disk or the environment
 * first create helper objects for the home directory and the variables, which have to live as long
 * as the checks that depend on them.
 */
#include "korvana/powloka/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

using testy::DomTestowy;
using testy::ZmiennaTestowa;

TEST(Config, ZapisTylkoZnaneKluczeTryb0600) {
    DomTestowy dom;
    testy::zapisz_tekst(config::CONFIG_PATH(), R"({"slskd_api_key": "abc", "obcy": 1})");
    // Saving merges: the key already in the file stays, the new one is added, and unknown keys are
    // dropped whether they come from the file or from the caller.
    auto zapisane = config::save({{"library_folder", "/muzyka"}, {"inny", 2}});
    EXPECT_EQ(zapisane["slskd_api_key"], "abc");
    EXPECT_EQ(zapisane["library_folder"], "/muzyka");
    auto plik = parsuj(*czytaj_plik(config::CONFIG_PATH()));
    EXPECT_FALSE(plik.contains("obcy"));
    EXPECT_FALSE(plik.contains("inny"));
    // Two values were given, yet six keys are written, so the file holds the full set of known
    // settings. A new setting changes this number.
    EXPECT_EQ(plik.size(), 6u);
    struct stat st {};
    ::stat(config::CONFIG_PATH().c_str(), &st);
    // The mask removes the file type bits that st_mode also carries. The file holds an API key, so
    // group and others get no access.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(Config, ZmiennaSrodowiskaWygrywaWGetINieTrafiaDoPliku) {
    DomTestowy dom;
    config::save({{"slskd_api_key", "z-pliku-123"}});
    ZmiennaTestowa env("KORVANA_SLSKD_API_KEY", "ze-srodowiska");
    EXPECT_EQ(config::get("slskd_api_key"), "ze-srodowiska");
    // masked() shows the stored key: "-123" ends "z-pliku-123", while the variable's value ends in
    // "iska".
    EXPECT_EQ(config::masked()["slskd_api_key"], "●●●●-123");
    // An unrelated save while the variable is set; were the overridden value used for the merge,
    // it would end up in the file.
    config::save({{"downloads_root", "/d"}});
    EXPECT_EQ(config::load()["slskd_api_key"], "z-pliku-123");
}

TEST(Config, UszkodzonyPlikToWartosciDomyslne) {
    DomTestowy dom;
    testy::zapisz_tekst(config::CONFIG_PATH(), "[1,2");
    EXPECT_EQ(config::load(), config::DEFAULTS());
    EXPECT_EQ(config::get("kreator_pominiety"), false);
    // Kept aside for the user, who is told so; the next save starts afresh.
    std::vector<std::string> odlozone;
    // Two reads of the damaged file have happened by now, and they must leave a single put-aside
    // copy.
    for (const auto& e : std::filesystem::directory_iterator(config::STATE_DIR()))
        if (e.path() != config::CONFIG_PATH()) odlozone.push_back(e.path().filename().string());
    ASSERT_EQ(odlozone.size(), 1u);
    EXPECT_TRUE(odlozone[0].starts_with("config.json.uszkodzony-")) << odlozone[0];
    EXPECT_EQ(czytaj_plik(config::STATE_DIR() / odlozone[0]), "[1,2");
    ASSERT_EQ(ostrzezenia_plikow({config::STATE_DIR()}).size(), 1u);
    EXPECT_NE(ostrzezenia_plikow({config::STATE_DIR()})[0].find(odlozone[0]), std::string::npos);
    EXPECT_EQ(config::save({{"library_folder", "/m"}})["library_folder"], "/m");
}

// Being unable to read is not the same as being damaged. Reading still falls back to the defaults,
// but saving has to throw, or the defaults would replace settings that are intact.
TEST(Config, NieczytelnegoPlikuNieNadpisuje) {
    DomTestowy dom;
    std::filesystem::permissions(dom.sciezka(), std::filesystem::perms::all);
    config::save({{"library_folder", "/moja/muzyka"}});
    std::filesystem::permissions(config::STATE_DIR(), std::filesystem::perms::all);
    const auto przed = czytaj_plik(config::CONFIG_PATH());
    {
        // The inner block ends this object's life before the file is read again below.
        testy::NieczytelnyPlik nieczytelny(config::CONFIG_PATH());
        // Where the permission cannot be taken away the checks would prove nothing, so the test is
        // skipped.
        if (!nieczytelny.dziala()) GTEST_SKIP() << "nie da się tu odebrać prawa odczytu";
        EXPECT_EQ(config::load(), config::DEFAULTS());
        EXPECT_THROW(config::save({{"slskd_url", "http://inny:5030"}}), Blad);
    }
    EXPECT_EQ(czytaj_plik(config::CONFIG_PATH()), przed);
    EXPECT_EQ(config::get("library_folder"), "/moja/muzyka");
}

// Up to eight characters the key is hidden completely; from nine on the last four are shown. They
// are counted as characters: each letter of "żółć" takes two bytes in UTF-8, so the last four
// bytes would be just "łć".
TEST(Config, MaskowanieKluczaPoZnakach) {
    struct Przypadek {
        std::string klucz, maska;
        bool ustawiony;
    };
    for (const auto& p : std::vector<Przypadek>{{"", "", false},
                                                {"a", "●●●●", true},
                                                {"12345678", "●●●●", true},
                                                {"123456789", "●●●●6789", true},
                                                {"klucz-żółć", "●●●●żółć", true}}) {
        // The settings are passed in directly, so this test needs no home directory.
        auto m = config::masked(json{{"slskd_api_key", p.klucz}});
        EXPECT_EQ(m["slskd_api_key"], p.maska) << p.klucz;
        EXPECT_EQ(m["slskd_api_key_set"], p.ustawiony) << p.klucz;
    }
}

// The variable arrives as text, so "0" and "false" have to be recognised as false although they
// are not empty strings.
TEST(Config, KreatorPominietyJakoPrawdaZeSrodowiska) {
    DomTestowy dom;
    for (auto [wartosc, oczekiwane] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"true", true}, {"0", false}, {"false", false}, {"", false}}) {
        ZmiennaTestowa env("KORVANA_KREATOR_POMINIETY", wartosc);
        EXPECT_EQ(config::jako_bool("kreator_pominiety"), oczekiwane) << wartosc;
    }
}

// Candidates are added from the weakest place to the strongest, and each must win at once, so a
// found path may not be remembered between calls. The order is the given directory, its bin, the
// Resources directory beside it, then PATH.
TEST(Narzedzia, KolejnoscSzukania) {
    testy::KatalogTestowy kat;
    auto utworz = [](const std::filesystem::path& p, bool wykonywalny) {
        testy::zapisz_tekst(p, "#!/bin/sh\n");
        ::chmod(p.c_str(), wykonywalny ? 0755 : 0644);
    };
    auto pakiet = kat / "pakiet";
    auto sciezka = kat / "path";
    std::filesystem::create_directories(pakiet);
    utworz(sciezka / "ffmpeg", true);
    utworz(sciezka / "ffprobe", true);
    ZmiennaTestowa path("PATH", sciezka.string());
    ZmiennaTestowa dir("KORVANA_FFMPEG_DIR", pakiet.string());

    EXPECT_EQ(narzedzia::ffmpeg_path(), (sciezka / "ffmpeg").string());  // nothing packaged yet
    utworz(kat / "Resources" / "ffmpeg", true);
    EXPECT_EQ(narzedzia::ffmpeg_path(), (kat / "Resources" / "ffmpeg").string());
    utworz(pakiet / "bin" / "ffmpeg", true);
    EXPECT_EQ(narzedzia::ffmpeg_path(), (pakiet / "bin" / "ffmpeg").string());
    utworz(pakiet / "ffmpeg", false);  // not executable: skipped
    EXPECT_EQ(narzedzia::ffmpeg_path(), (pakiet / "bin" / "ffmpeg").string());
    utworz(pakiet / "ffmpeg", true);
    EXPECT_EQ(narzedzia::ffmpeg_path(), (pakiet / "ffmpeg").string());

    // ffprobe was created only in the old PATH directory, so now no place has it and the bare name
    // is returned instead of an error.
    ZmiennaTestowa pusty_path("PATH", "/nie-ma");
    EXPECT_EQ(narzedzia::ffprobe_path(), "ffprobe");
}

}  // namespace
}  // namespace korvana
