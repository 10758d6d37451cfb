/*
 * Tests how slskd's YAML configuration is edited without disturbing what the user wrote.
 * zapisz_konfiguracje is run on real files in a test home, and the outcome is compared as exact
 * text together with file modes and backups. Refused changes must leave the file as it was, and an
 * account once stored must survive later writes that do not mention it. The last test covers the
 * quoting and splitting of single YAML values.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "korvana/soulseek/instalator.h"
#include "korvana/soulseek/slskd_config.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::soulseek {
namespace {
namespace fs = std::filesystem;

std::string fixture() {
    const char* k = std::getenv("KORVANA_FIXTURES");
    // An unset or empty variable falls back to the source tree: two levels up from this source
    // file is tests, which holds the fixtures folder.
    const auto folder = k && *k ? fs::path(k) : fs::path(__FILE__).parent_path().parent_path() / "fixtures";
    return *czytaj_plik(folder / "soulseek" / "slskd.yml");
}

unsigned tryb(const fs::path& p) {
    // Zeroed so that a failed stat reads as mode 0, which can never pass for 0600.
    struct stat st{};
    ::stat(p.c_str(), &st);
    // Keeps only the permission bits; st_mode also holds the file type.
    return st.st_mode & 0777;
}

const std::string KLUCZ = "0123456789abcdef0123456789abcdef";

std::string blok(const std::string& wnetrze) {
    return "\n" + std::string(ZNACZNIK_POCZATKU) + "\n" + wnetrze + "\n" + ZNACZNIK_KONCA + "\n";
}

// Built from KLUCZ, so it must stay below it: such constants in one source file are initialised in
// order of definition.
const std::string BLOK_WEB =
    "\n# Klucz API — tym korvana rozmawia z slskd. To NIE jest hasło do\n"
    "# Soulseeka i nie wychodzi poza ten komputer.\n"
    "web:\n  authentication:\n    api_keys:\n      korvana:\n"
    "        key: \"" + KLUCZ + "\"\n        role: \"readwrite\"\n        cidr: \"127.0.0.1/32,::1/128\"\n";

struct Przypadek {
    const char* nazwa;
    std::optional<std::string> przed;  // absent: no file
    KonfiguracjaSlskd k;
    std::string po;
};

TEST(SlskdConfig, EditsOnlyTheManagedValuesAndKeepsEverythingElseByteForByte) {
    testy::DomTestowy dom;
    const auto f = fixture();
    const auto muzyka = dom.sciezka() / "Muzyka";
    // The outdated block sits in the middle. It must be cut out and a new one appended after the
    // user's section, which leaves the blank lines that stood around the old block, hence the two
    // in a row in the expected text.
    const std::string stary_blok_potem_uzytkownik =
        "debug: true\n" + blok(BLOK_WEB + "\n# Pobrania\ndirectories:\n  downloads: \"/stary\"\n") +
        "\n# my logger\nlogger:\n  disk: false\n";
    // This section has no end marker, so its removal has to stop before the comment that belongs
    // to the next section. The account in it is carried into the new block, although the call
    // passes none.
    const std::string dawna_sekcja_potem_uzytkownik =
        "debug: true\n# --- konto (dopisane)\nsoulseek:\n  username: \"ala\"\n  password: \"x\"\n\n"
        "# my logger\nlogger:\n  disk: false\n";
    // A value whose section the user already has is written there, with the indentation and
    // trailing comments kept, as in the second case. What has no section goes into the marked
    // block at the end. In that case the password ends in a quote and a backslash, and both come
    // out escaped.
    const std::vector<Przypadek> przypadki = {
        {"fresh file", std::nullopt, {KLUCZ, "/m/dl"},
         blok(BLOK_WEB +
              "\n# Pobrania lądują wprost w bibliotece, żeby apka widziała je od razu\n"
              "# i nie ściągała drugi raz tego samego utworu.\n"
              "directories:\n  downloads: \"/m/dl\"\n")},
        {"realistic file, sharing on, account", f, {KLUCZ, "/m/dl", "", "ala", "tajne\"\\", {muzyka}},
         "# slskd — my own notes, keep them\ndebug: false\nremote_configuration: false\n\n# where things go\n"
         "directories:\n  downloads: \"/m/dl\"  # old place\n  # incomplete: ~/tmp\n\n"
         "web:\n    port: 5030\n    https:\n      disabled: true\n    logging: false\n"
         "    authentication:\n      api_keys:\n        korvana:\n          key: \"" + KLUCZ +
             "\"\n          role: \"readwrite\"\n          cidr: \"127.0.0.1/32,::1/128\"\n\n"
         "shares:\n  directories:\n    - ~/Music/Shared\n    - '!~/Music/Shared/private'\n    - \"" +
             muzyka.string() + "\"\n  filters:\n    - \\.ini$\n\n# my logger\nlogger:\n  disk: false\n  loki: ~\n" +
             blok("\n# Konto Soulseek — podane przez użytkownika.\n"
                  "soulseek:\n  username: \"ala\"\n  password: \"tajne\\\"\\\\\"\n")},
        {"old managed block, then the user's section", stary_blok_potem_uzytkownik, {KLUCZ, "/m/dl"},
         "debug: true\n\n\n# my logger\nlogger:\n  disk: false\n" +
             blok(BLOK_WEB + "\n# Pobrania lądują wprost w bibliotece, żeby apka widziała je od razu\n"
                             "# i nie ściągała drugi raz tego samego utworu.\n"
                             "directories:\n  downloads: \"/m/dl\"\n")},
        {"old-style section, then the user's section", dawna_sekcja_potem_uzytkownik, {KLUCZ, "/m/dl"},
         "debug: true\n# my logger\nlogger:\n  disk: false\n" +
             blok(BLOK_WEB + "\n# Pobrania lądują wprost w bibliotece, żeby apka widziała je od razu\n"
                             "# i nie ściągała drugi raz tego samego utworu.\n"
                             "directories:\n  downloads: \"/m/dl\"\n\n"
                             "# Konto Soulseek — podane przez użytkownika.\n"
                             "soulseek:\n  username: \"ala\"\n  password: \"x\"\n")},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // Each case gets a folder named after it, so names must be unique and free of slashes. In
        // the fresh case the folder is not created here; the writer has to do it.
        const auto plik = dom.sciezka() / ".config" / p.nazwa / "slskd.yml";
        if (p.przed) {
            fs::create_directories(plik.parent_path());
            testy::zapisz_tekst(plik, *p.przed);
        }
        zapisz_konfiguracje(plik, p.k);
        EXPECT_EQ(*czytaj_plik(plik), p.po);
        // The file holds the API key and possibly the password, so only its owner may read it. The
        // same goes for the backups.
        EXPECT_EQ(tryb(plik), 0600u);
        // Writing the same again changes nothing, and the backups keep the user's original.
        zapisz_konfiguracje(plik, p.k);
        EXPECT_EQ(*czytaj_plik(plik), p.po);
        if (p.przed) {
            EXPECT_EQ(*czytaj_plik(plik.string() + KOPIA_PIERWSZA), *p.przed);
            // Had the second, identical write renewed the latest backup, it would now hold p.po
            // instead of the user's text.
            EXPECT_EQ(*czytaj_plik(plik.string() + KOPIA_OSTATNIA), *p.przed);
            EXPECT_EQ(tryb(plik.string() + KOPIA_PIERWSZA), 0600u);
            EXPECT_EQ(tryb(plik.string() + KOPIA_OSTATNIA), 0600u);
        } else {
            EXPECT_FALSE(fs::exists(plik.string() + KOPIA_PIERWSZA));
        }
    }
}

TEST(SlskdConfig, RefusesWhatItCannotChangeSafelyAndLeavesTheFileUntouched) {
    testy::DomTestowy dom;
    fs::create_directories(dom.sciezka() / ".korvana");
    const auto plik = dom.sciezka() / "slskd.yml";
    struct Odmowa {
        const char* nazwa;
        std::string tekst;
        KonfiguracjaSlskd k;
        // konflikt is for an existing file whose structure cannot be edited in place, niepoprawne
        // for requested values that are unacceptable whatever the file holds.
        RodzajBledu rodzaj;
    };
    const std::vector<Odmowa> odmowy = {
        {"flow-style section", "directories: {downloads: /x}\n", {KLUCZ, "/m"}, RodzajBledu::konflikt},
        {"flow-style account", "soulseek: {username: ala, password: sekret-ali}\n", {KLUCZ, "/m", "", "ala", "nowe"},
         RodzajBledu::konflikt},
        {"map where a value belongs", "directories:\n  downloads:\n    a: 1\n", {KLUCZ, "/m"}, RodzajBledu::konflikt},
        {"shares not a list", "shares:\n  directories:\n    a: 1\n", {KLUCZ, "/m", "", "", "", {"/m"}},
         RodzajBledu::konflikt},
        {"lone surrogate", "", {KLUCZ, "/m", "", "ala", "\xED\xA0\x80"}, RodzajBledu::niepoprawne},
        {"sharing the home folder", "", {KLUCZ, "/m", "", "", "", {dom.sciezka()}}, RodzajBledu::niepoprawne},
        {"sharing the home folder by another name", "", {KLUCZ, "/m", "", "", "", {dom.sciezka() / "x" / ".."}},
         RodzajBledu::niepoprawne},
        {"sharing the folder holding the state", "", {KLUCZ, "/m", "", "", "", {dom.sciezka().parent_path()}}, RodzajBledu::niepoprawne},
    };
    for (const auto& o : odmowy) {
        SCOPED_TRACE(o.nazwa);
        // All cases reuse one path, so the text is reset each time. The check for a missing backup
        // works across cases only because no refusal leaves one behind.
        testy::zapisz_tekst(plik, o.tekst);
        try {
            zapisz_konfiguracje(plik, o.k);
            ADD_FAILURE() << "written";
        } catch (const Blad& b) {
            EXPECT_EQ(b.rodzaj, o.rodzaj) << b.detail;
            // Only the flow-style account contains this text. The message may describe the problem
            // but must not quote the password from the file.
            EXPECT_EQ(b.detail.find("sekret"), std::string::npos) << b.detail;
        }
        EXPECT_EQ(*czytaj_plik(plik), o.tekst);
        EXPECT_FALSE(fs::exists(plik.string() + KOPIA_OSTATNIA));
    }
    // A folder inside the home folder that does not hold the state may be shared.
    testy::zapisz_tekst(plik, "");
    EXPECT_NO_THROW(zapisz_konfiguracje(plik, {KLUCZ, "/m", "", "", "", {dom.sciezka() / "Muzyka"}}));
}

TEST(SlskdConfig, AccountIsKeptWhenNotGivenAndNeverLost) {
    testy::DomTestowy dom;
    const auto plik = dom.sciezka() / "slskd.yml";
    EXPECT_FALSE(konto_ustawione(plik));
    zapisz_konfiguracje(plik, {KLUCZ, "/m", "", "ala", "ma \"kota\" \\ i psa"});
    EXPECT_TRUE(konto_ustawione(plik));
    // No account is passed, so the one already in the file has to be read back, unescaped and
    // written again unchanged.
    zapisz_konfiguracje(plik, {KLUCZ, "/inne"});
    const auto tekst = *czytaj_plik(plik);
    EXPECT_NE(tekst.find("  password: \"ma \\\"kota\\\" \\\\ i psa\"\n"), std::string::npos) << tekst;
    EXPECT_EQ(rozbij_skalar("\"ma \\\"kota\\\" \\\\ i psa\"  # c"),
              (std::pair<std::string, std::string>("ma \"kota\" \\ i psa", "# c")));
    // The first backup keeps the text before the first change; only the latest moves on.
    zapisz_konfiguracje(plik, {KLUCZ, "/trzecie"});
    // The first write found no file and made no backup. The second saved the "/m" text as both
    // first and latest; the third replaced only the latest, with the "/inne" text held in tekst.
    EXPECT_EQ(czytaj_plik(plik.string() + KOPIA_PIERWSZA)->find("/inne"), std::string::npos);
    EXPECT_EQ(*czytaj_plik(plik.string() + KOPIA_OSTATNIA), tekst);
    // A tilde is null in YAML, so a username with such a password is not a complete account.
    testy::zapisz_tekst(plik, "soulseek:\n  username: ala\n  password: ~\n");
    EXPECT_FALSE(konto_ustawione(plik));
}

TEST(SlskdConfig, ScalarsRoundTrip) {
    // Covers the empty value, quotes, line breaks, non-ASCII letters, control characters and the
    // Unicode line separator, which some YAML readers take for a line break.
    for (const std::string v : {"", "a'b", "tab\there\nline", "zażółć", "\x01\x7f", "\u2028"}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(rozbij_skalar(yaml_tekst(v)).first, v);
    }
    EXPECT_EQ(yaml_tekst("\x01"), "\"\\u0001\"");
    EXPECT_EQ(rozbij_skalar("'it''s' # c"), (std::pair<std::string, std::string>("it's", "# c")));
    // A hash starts a comment only after a space, so the first one stays part of the value.
    EXPECT_EQ(rozbij_skalar("a#b # c"), (std::pair<std::string, std::string>("a#b", "# c")));
    const auto a = wygeneruj_klucz(), b = wygeneruj_klucz();
    EXPECT_EQ(a.size(), 48u);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvana::soulseek
