/*
 * Runs the slskd installer against test pages that publish a release archive, and checks both the
 * returned result and what is left on disk. Successful and rejected installs each get a temporary
 * parent folder, so anything written beside the target shows up as well. Rejected archives are
 * judged by comparing a snapshot of the folder taken before the call with one taken after it.
 * Platform names and key generation are checked directly, without pages.
 */
#include "korvana/soulseek/instalator.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>

#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/wydania_testowe.h"

namespace korvana::soulseek {
namespace {
namespace fs = std::filesystem;
using testy::WpisZip;

// Every path under `korzen` (relative) with its content, and the folder's siblings.
std::set<std::string> stan_folderu(const fs::path& korzen) {
    // A set makes two snapshots comparable, since directory iteration has no fixed order. Siblings
    // are marked "obok:" and recorded even when the folder itself does not exist.
    std::set<std::string> w;
    for (const auto& r : fs::directory_iterator(korzen.parent_path())) w.insert("obok:" + r.path().filename().string());
    if (!fs::exists(korzen)) return w;
    for (const auto& r : fs::recursive_directory_iterator(korzen)) {
        std::string tresc;
        // Only regular files are read; a directory is entered as its path followed by "=" with no
        // content, so an added empty folder still changes the snapshot.
        if (r.is_regular_file()) {
            std::ifstream f(r.path());
            tresc.assign(std::istreambuf_iterator<char>(f), {});
        }
        w.insert(r.path().lexically_relative(korzen).string() + "=" + tresc);
    }
    return w;
}

// The machine name is matched without regard to case, as "AArch64" shows, and an unsupported
// system gives nullopt instead of a guess.
TEST(Instalator, PlatformaWybieraPrzyrostekWydania) {
    EXPECT_EQ(platforma("Darwin", "arm64"), "osx-arm64");
    EXPECT_EQ(platforma("Darwin", "x86_64"), "osx-x64");
    EXPECT_EQ(platforma("Linux", "x86_64"), "linux-x64");
    EXPECT_EQ(platforma("Linux", "AArch64"), "linux-arm64");
    EXPECT_EQ(platforma("FreeBSD", "amd64"), std::nullopt);
}

TEST(Instalator, WydanieZDobrymSkrotemInstalujeProgramZPodfolderuZPrawemUruchamiania) {
    testy::StronyTestowe strony;
    testy::KatalogTestowy kat;
    const fs::path folder = kat / "slskd";
    // The program sits in a subfolder with its own directory entry, so the installer has to search
    // for it and return the path it found.
    testy::wystaw_wydanie(strony, testy::zbuduj_zip({{"bin/", ""}, {"bin/slskd", "#!/bin/sh\n"}, {"wwwroot/index.html", "<p>"}}));
    std::vector<std::string> fazy;
    const auto w = zainstaluj(strony.hosty(), folder, [&](const std::string& f) { fazy.push_back(f); });
    ASSERT_TRUE(w.ok) << w.komunikat;
    EXPECT_EQ(w.komunikat, "zainstalowano slskd 0.22.1");
    EXPECT_EQ(w.sciezka, folder / "bin" / "slskd");
    // The execute bit for others is tested on its own, because a program that only its owner may
    // run would not pass.
    EXPECT_NE(fs::status(w.sciezka).permissions() & fs::perms::others_exec, fs::perms::none);
    EXPECT_TRUE(fs::exists(folder / "wwwroot" / "index.html"));
    EXPECT_EQ(fazy.size(), 3u);
    // Only the folder itself beside it: no half-unpacked or old copies left over.
    EXPECT_EQ(std::distance(fs::directory_iterator(kat.sciezka()), fs::directory_iterator()), 1);
}

// A tampered archive writes nothing: the folder keeps its earlier install.
TEST(Instalator, PodejrzaneArchiwumNicNieInstaluje) {
    const std::string program = "#!/bin/sh\n";
    // komunikat is a fragment that the result's message must contain, not the whole text.
    struct Przypadek {
        std::string nazwa;
        std::vector<WpisZip> wpisy;
        std::string skrot;
        std::string komunikat;
    };
    // The first case publishes a checksum that does not match, so it stops at verification; the
    // others get past that and fail on the archive's contents. In several cases a valid slskd
    // entry comes before the bad one, so the archive must be refused as a whole, not from the bad
    // entry on.
    const std::vector<Przypadek> przypadki = {
        {"zly skrot", {{"slskd", program}}, std::string(64, 'a'), "pobrany plik nie przeszedł weryfikacji"},
        {"wspinaczka", {{"slskd", program}, {"../poza", "x"}}, "", "archiwum próbuje pisać poza katalogiem: ../poza"},
        {"wspinaczka w srodku", {{"a/../../poza", "x"}, {"slskd", program}}, "", "archiwum próbuje pisać poza katalogiem"},
        {"sciezka bezwzgledna", {{"slskd", program}, {"/tmp/poza", "x"}}, "", "archiwum próbuje pisać poza katalogiem: /tmp/poza"},
        {"dowiazanie", {{"slskd", program}, {"link", "/etc/passwd", true}}, "", "archiwum zawiera dowiązanie symboliczne: link"},
        {"bez programu", {{"README", "x"}}, "", "w archiwum nie ma pliku slskd"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        testy::StronyTestowe strony;
        testy::KatalogTestowy kat;
        const fs::path folder = kat / "slskd";
        fs::create_directories(folder);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the snapshot reads it.
        std::ofstream(folder / "slskd") << "stary";
        const auto przed = stan_folderu(folder);
        testy::wystaw_wydanie(strony, testy::zbuduj_zip(p.wpisy), p.skrot);
        const auto w = zainstaluj(strony.hosty(), folder);
        EXPECT_FALSE(w.ok);
        EXPECT_NE(w.komunikat.find(p.komunikat), std::string::npos) << w.komunikat;
        EXPECT_TRUE(w.sciezka.empty());
        EXPECT_EQ(stan_folderu(folder), przed);
        // Both climbing paths would land here: from the slskd folder, "../poza" and "a/../../poza"
        // each resolve to poza in its parent.
        EXPECT_FALSE(fs::exists(kat / "poza"));
    }
}

TEST(Instalator, BrakWydaniaLubBlednaOdpowiedz) {
    testy::StronyTestowe strony;
    testy::KatalogTestowy kat;
    // No release has been published yet, so the lookup itself fails. Only the start of the message
    // is compared; the part in brackets is left open.
    auto w = zainstaluj(strony.hosty(), kat / "slskd");
    EXPECT_FALSE(w.ok);
    EXPECT_TRUE(w.komunikat.starts_with("nie znalazłem wersji slskd dla tego systemu (")) << w.komunikat;
    // A body that is not JSON must give an empty result, not an exception.
    strony.ustaw("/api.github.com/repos/slskd/slskd/releases/latest", "nie json", "application/json");
    EXPECT_FALSE(najnowsze_wydanie(strony.hosty(), "linux-x64"));
}

// 48 hex digits carry 24 bytes. Two calls in a row must differ, which a fixed key would fail.
TEST(Instalator, KluczToSwiezeLosowe48ZnakowHex) {
    const auto a = wygeneruj_klucz(), b = wygeneruj_klucz();
    EXPECT_EQ(a.size(), 48u);
    EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace korvana::soulseek
