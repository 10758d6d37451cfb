/*
 * Checks the playlist code against real files in a temporary home: sources written under one
 * folder are collected into a set folder under root(), then the copies, their metadata and the
 * manifest are read back. A set name leads to its folder through folder_for, and collect,
 * save_manifest, load_manifest and audio_in meet in that folder. Several tests repeat a call on
 * what the previous one left on disk, so the order of steps inside a test matters.
 */
#include "korvana/sety/playlists.h"
#include "korvana/wspolne/zegar.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>

#include "korvana/biblioteka/cache.h"
#include "korvana/uzytkownik/reczna_siatka.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::playlists {
namespace {

using testy::zapisz_tekst;

// File names only, in the order given, so a comparison also checks the order of the set.
std::vector<std::string> _nazwy(const std::vector<fs::path>& pliki) {
    std::vector<std::string> w;
    for (const auto& p : pliki) w.push_back(p.filename().string());
    return w;
}

// An unreadable file gives a marker text, so a comparison fails with a readable message instead of
// dereferencing an empty optional.
std::string _tresc(const fs::path& p) { return czytaj_plik(p).value_or("<brak>"); }

std::string _dzis() { return czas_lokalny("%Y-%m-%d"); }

// The fixture is built anew for each test, so no set carries over. The member order matters:
// zrodla is initialised from dom, which must be declared first.
struct Sety : ::testing::Test {
    testy::DomTestowy dom;
    fs::path zrodla = dom.sciezka() / "zrodla";
    fs::path plik(const std::string& nazwa, const std::string& tresc) {
        zapisz_tekst(zrodla / nazwa, tresc);
        return zrodla / nazwa;
    }
};

// Forbidden characters are dropped, not replaced, and outer spaces and dots are trimmed: "a/b"
// becomes "ab", and a name with nothing left falls back to "set " plus today's date. Asking about
// a set must not create its folder, hence the second exists check after load_manifest and
// audio_in.
TEST_F(Sety, NazwaIFolder) {
    EXPECT_EQ(safe_name(" /:*?\"<>|\\ .. "), "set " + _dzis());
    EXPECT_EQ(safe_name(" Piątek: noc. "), "Piątek noc");
    EXPECT_EQ(root(), dom.sciezka() / "Music" / "korvana");
    EXPECT_TRUE(fs::is_directory(root()));
    EXPECT_EQ(folder_for("a/b", false), root() / "ab");
    EXPECT_FALSE(fs::exists(root() / "ab"));
    EXPECT_TRUE(load_manifest("a/b").empty());
    EXPECT_TRUE(audio_in("a/b").empty());
    EXPECT_FALSE(fs::exists(root() / "ab"));
}

// One collection with every kind of source, then the same again: the second
// run reuses every copy and writes nothing.
TEST_F(Sety, ZbieranieINumeryIPonowneZbieranie) {
    const auto a = plik("a.mp3", "pierwszy utwór");
    const auto inne_a = plik("inny/a.mp3", "drugi, inny utwór");
    const auto c = plik("c.flac", "trzeci");
    // The nonexistent file and the empty path sit between good entries to show that they are
    // reported as missing without stopping the rest.
    const std::vector<fs::path> wejscie{a, zrodla / "nie ma.mp3", inne_a, fs::path(), c};

    std::vector<std::pair<std::size_t, std::size_t>> kroki;
    const auto z = collect("Piątek", wejscie, [&](std::size_t d, std::size_t n) { kroki.emplace_back(d, n); });
    EXPECT_EQ(z.folder, root() / "Piątek");
    EXPECT_EQ(_nazwy(z.copied), (std::vector<std::string>{"a.mp3", "a (2).mp3", "c.flac"}));
    EXPECT_EQ(_nazwy(z.files), _nazwy(z.copied));
    EXPECT_TRUE(z.reused.empty());
    EXPECT_EQ(z.missing, (std::vector<fs::path>{zrodla / "nie ma.mp3", fs::path()}));
    EXPECT_EQ(z.skopiowane_bajty, fs::file_size(a) + fs::file_size(inne_a) + fs::file_size(c));
    EXPECT_EQ(_tresc(z.folder / "a (2).mp3"), "drugi, inny utwór");
    // Progress counts inputs, not copies: five entries give five calls although only three files
    // are copied.
    EXPECT_EQ(kroki.size(), 5u);
    EXPECT_EQ(kroki.back(), std::make_pair(std::size_t{5}, std::size_t{5}));

    // Set order is kept for the manifest, reused and copied mixed.
    const auto nowy = plik("b.mp3", "nowy");
    // The order differs from the first run and only b.mp3 is new. inne_a must be matched to "a
    // (2).mp3" by more than its name, since a.mp3 in the folder holds the other track.
    const auto drugi = collect("Piątek", {c, nowy, inne_a, a});
    EXPECT_EQ(_nazwy(drugi.files), (std::vector<std::string>{"c.flac", "b.mp3", "a (2).mp3", "a.mp3"}));
    EXPECT_EQ(_nazwy(drugi.copied), (std::vector<std::string>{"b.mp3"}));
    EXPECT_EQ(drugi.skopiowane_bajty, fs::file_size(nowy));

    const auto trzeci = collect("Piątek", {a, inne_a, c, nowy});
    EXPECT_TRUE(trzeci.copied.empty());
    EXPECT_EQ(trzeci.skopiowane_bajty, 0u);
    EXPECT_EQ(_nazwy(trzeci.reused), (std::vector<std::string>{"a.mp3", "a (2).mp3", "c.flac", "b.mp3"}));
}

// A file of the same name and size but other content is somebody else's:
// the source is copied beside it and the file is left as it was.
TEST_F(Sety, TenSamRozmiarInnaTrescToNieKopia) {
    const auto a = plik("a.mp3", "AAAA");
    // Both texts are four bytes long, so name and size agree and only reading the content tells
    // them apart.
    zapisz_tekst(folder_for("S") / "a.mp3", "BBBB");
    const auto z = collect("S", {a});
    EXPECT_EQ(_nazwy(z.copied), (std::vector<std::string>{"a (2).mp3"}));
    EXPECT_EQ(_tresc(z.folder / "a.mp3"), "BBBB");
    EXPECT_EQ(_tresc(z.folder / "a (2).mp3"), "AAAA");
    // Collecting again must look past the foreign a.mp3 and recognise its own numbered copy, or
    // each run would add another one.
    EXPECT_EQ(_nazwy(collect("S", {a}).reused), (std::vector<std::string>{"a (2).mp3"}));
}

TEST_F(Sety, KopiaZachowujeCzasIPrawaANieudanaNieZostawiaNic) {
    const auto a = plik("a.mp3", std::string(300000, 'x'));
    fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The time is moved 400 days back so that a copy stamped with the current time cannot pass by
    // accident.
    const auto czas = fs::last_write_time(a) - std::chrono::hours(24 * 400);
    fs::last_write_time(a, czas);
    const auto cel = dom.sciezka() / "cel.mp3";
    fast_copy(a, cel);
    EXPECT_EQ(_tresc(cel), _tresc(a));
    EXPECT_EQ(fs::last_write_time(cel), czas);
    EXPECT_EQ(fs::status(cel).permissions(), fs::status(a).permissions());

    // A failed copy onto an existing name keeps it whole and leaves no temporary file.
    const auto folder = root();
    zapisz_tekst(folder / "stary.mp3", "stara treść");
    const auto b = plik("b.mp3", "nowa");
    {
        testy::NieczytelnyPlik nieczytelny(b);
        // Where permissions do not stop reading, as for root, the copy would succeed and the
        // throws below could not happen. The skip leaves the whole test, including the checks
        // after this block.
        if (!nieczytelny.dziala()) GTEST_SKIP() << "nie da się tu odebrać prawa odczytu";
        EXPECT_THROW(fast_copy(b, folder / "stary.mp3"), fs::filesystem_error);
        EXPECT_THROW(fast_copy(b, folder / "b.mp3"), fs::filesystem_error);
    }
    EXPECT_EQ(_tresc(folder / "stary.mp3"), "stara treść");
    // The whole folder is listed because a leftover temporary file could have any name. The
    // earlier cel.mp3 lies outside root(), so it does not appear here.
    std::vector<std::string> w_folderze;
    for (const auto& e : fs::directory_iterator(folder)) w_folderze.push_back(e.path().filename().string());
    EXPECT_EQ(w_folderze, (std::vector<std::string>{"stary.mp3"}));
}

TEST_F(Sety, AnalizyIRecznaSiatkaIdaZaKopiaNieNadpisujac) {
    const auto zrodlo = plik("z.mp3", "źródło");
    const auto kopia = plik("k.mp3", "kopia o innej treści");
    cache::put(zrodlo, "tempo", {{"bpm", 128}});
    cache::put(zrodlo, "tonacja", {{"camelot", "8A"}});
    cache::put(kopia, "tempo", {{"bpm", 64}});
    reczna::zapisz_siatke(zrodlo, 0.25, 128.0, 2);

    // The copy already has its own tempo, so only tonacja is carried over and counted. The manual
    // grid is carried too but does not add to the result.
    EXPECT_EQ(przenies_analizy(zrodlo, kopia), 1);
    EXPECT_EQ(cache::get(kopia, "tempo"), (json{{"bpm", 64}}));
    EXPECT_EQ(cache::get(kopia, "tonacja"), (json{{"camelot", "8A"}}));
    EXPECT_EQ(reczna::wczytaj_siatke(kopia), reczna::wczytaj_siatke(zrodlo));

    // Once the copy has a grid of its own, a repeated transfer must leave it alone: the first beat
    // stays at 9.0, not 0.25.
    reczna::zapisz_siatke(kopia, 9.0);
    EXPECT_EQ(przenies_analizy(zrodlo, kopia), 0);
    EXPECT_EQ(reczna::wczytaj_siatke(kopia)->first_beat_s, 9.0);

    // A collected copy has the source's grid at once.
    const auto z = collect("S", {zrodlo});
    // An assertion that stops the test, because the lines below index the first copy.
    ASSERT_EQ(z.copied.size(), 1u);
    EXPECT_EQ(cache::get(z.copied[0], "tempo"), (json{{"bpm", 128}}));
    EXPECT_EQ(reczna::wczytaj_siatke(z.copied[0]), reczna::wczytaj_siatke(zrodlo));
}

TEST_F(Sety, ManifestIListaSetow) {
    const auto z = collect("Sobota", {plik("ż.mp3", "1"), plik("b.mp3", "2")});
    // The order is the reverse of collecting, with a file that does not exist in the middle:
    // loading must keep the order and drop the missing entry.
    const std::vector<fs::path> kolejnosc{z.files[1], z.folder / "usunięty.mp3", z.files[0]};
    const auto m = save_manifest("Sobota", kolejnosc);
    EXPECT_EQ(m, z.folder / MANIFEST);
    const std::string tekst = _tresc(m);
    EXPECT_TRUE(tekst.starts_with("{\n  \"name\": \"Sobota\",\n  \"created\": \"")) << tekst;
    EXPECT_NE(tekst.find("ż.mp3"), std::string::npos);
    EXPECT_EQ(load_manifest("Sobota"), (std::vector<fs::path>{z.files[1], z.files[0]}));

    // Manifest listing only deleted files: its audio files count instead.
    const auto piatek = folder_for("piątek");
    zapisz_tekst(piatek / "x.mp3", "x");
    // The subfolder and the upper-case extension still count as audio, while the hidden file and
    // the text file do not. That leaves two tracks for this set.
    zapisz_tekst(piatek / "pod" / "y.FLAC", "y");
    zapisz_tekst(piatek / ".ukryty.mp3", "u");
    zapisz_tekst(piatek / "notatki.txt", "n");
    zapisz_tekst(piatek / MANIFEST, R"({"name": "piątek", "files": ["/nie/ma.mp3"]})");
    // Broken JSON reads as an empty manifest, and the set is still listed, with zero tracks.
    zapisz_tekst(folder_for("Zepsuty") / MANIFEST, "[1, 2");
    // Neither a hidden folder nor a loose file directly under root() may show up as a set.
    fs::create_directories(root() / ".ukryty");
    zapisz_tekst(root() / "luzem.mp3", "l");

    EXPECT_EQ(audio_in("piątek"), (std::vector<fs::path>{piatek / "pod" / "y.FLAC", piatek / "x.mp3"}));
    EXPECT_TRUE(load_manifest("Zepsuty").empty());
    std::vector<std::pair<std::string, int>> sety;
    for (const auto& s : wszystkie()) {
        sety.emplace_back(s.name, s.utworow);
        EXPECT_EQ(s.folder, root() / s.name);
    }
    // Sets are sorted without regard to case: by plain byte order "piątek" would come after
    // "Sobota" and "Zepsuty".
    EXPECT_EQ(sety, (std::vector<std::pair<std::string, int>>{{"piątek", 2}, {"Sobota", 2}, {"Zepsuty", 0}}));
}

}  // namespace
}  // namespace korvana::playlists
