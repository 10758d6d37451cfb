/*
 * Builds small library trees on disk and checks the layout that is scanned from them: one
 * canonical path per track, the copies that lie in set folders, and the sets each track belongs
 * to. A folder is a set when it holds a _korvana.json file. Tests lay out the files first, then
 * call pamiec.wczytaj on the root and compare the answer with expected paths. The free functions
 * audio_files, pliki_biblioteki and resolve_in_library take the same PamiecUkladu, so one test can
 * check several views of one tree.
 */
#include "korvana/biblioteka/uklad.h"

#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/xiphcomment.h>

#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "korvana/wspolne/bledy.h"

namespace korvana {
namespace {

using testy::KatalogTestowy;
using testy::zapisz_tekst;

class UkladTest : public ::testing::Test {
protected:
    // The layout keeps paths as strings, so expectations against its fields go through p; the free
    // functions return fs::path and are compared with k / rel.
    std::string p(const std::string& rel) const { return (k.sciezka() / rel).string(); }
    void plik(const std::string& rel, const std::string& tresc) {
        fs::create_directories((k / rel).parent_path());
        zapisz_tekst(k / rel, tresc);
    }
    void set(const std::string& folder) { plik(folder + "/_korvana.json", "{}"); }
    void kopiuj(const std::string& z, const std::string& do_) {
        fs::create_directories((k / do_).parent_path());
        // Without an overwrite option copy_file fails on an existing target, so each copy needs a
        // new name.
        fs::copy_file(k / z, k / do_);
    }
    KatalogTestowy k;
    PamiecUkladu pamiec;  // fresh for each test
};

// Two files with the same bytes form one track, and the one outside the set represents it.
// Questions about sets give the same answer for either path, while kopie_utworu leaves out the
// path it was asked about.
TEST_F(UkladTest, KopiaIdentycznaWSecie) {
    plik("Utwor.mp3", "dzwiek A");
    set("Set 1");
    kopiuj("Utwor.mp3", "Set 1/01 Utwor.mp3");
    auto u = pamiec.wczytaj(k.sciezka());
    EXPECT_EQ(u->utwory, std::vector<std::string>{p("Utwor.mp3")});
    EXPECT_EQ(u->wszystkie, (std::vector<std::string>{p("Set 1/01 Utwor.mp3"), p("Utwor.mp3")}));
    EXPECT_EQ(u->sety_utworu(p("Utwor.mp3")), std::vector<std::string>{"Set 1"});
    EXPECT_EQ(u->sety_utworu(p("Set 1/01 Utwor.mp3")), std::vector<std::string>{"Set 1"});
    EXPECT_EQ(u->kopie_utworu(p("Utwor.mp3")), std::vector<std::string>{p("Set 1/01 Utwor.mp3")});
    EXPECT_EQ(u->kopie_utworu(p("Set 1/01 Utwor.mp3")), std::vector<std::string>{p("Utwor.mp3")});
    EXPECT_FALSE(u->w_secie(p("Utwor.mp3")));
    EXPECT_TRUE(u->w_secie(p("Set 1/01 Utwor.mp3")));
    EXPECT_EQ(u->kanoniczny(p("Set 1/01 Utwor.mp3")), p("Utwor.mp3"));
    // A path the scan never met is its own canonical path, so callers get a usable answer and no
    // error.
    EXPECT_EQ(u->kanoniczny(k / "nieznany.mp3"), p("nieznany.mp3"));
    // By default only the canonical file is listed; passing true adds the copy in the set, hence 1
    // and then 2.
    EXPECT_EQ(audio_files(pamiec, k.sciezka()), std::vector<fs::path>{k / "Utwor.mp3"});
    EXPECT_EQ(audio_files(pamiec, k.sciezka(), true).size(), 2u);
}

TEST_F(UkladTest, KopiaPrzetagowanaLaczonaPoNazwieIDlugosci) {
    testy::ffmpeg(k / "Artist - Song.flac", testy::metadane("Artist", "Song"));
    testy::ffmpeg(k / "Inny.flac", {}, 5.0);
    set("Set");
    kopiuj("Artist - Song.flac", "Set/artist - song (2).flac");  // same name key
    kopiuj("Artist - Song.flac", "Set/Zmieniona nazwa.flac");      // renamed too
    // The added comment changes the bytes, so content can no longer link these copies to the
    // original.
    for (auto nazwa : {"Set/artist - song (2).flac", "Set/Zmieniona nazwa.flac"}) {
        TagLib::FLAC::File f((k / nazwa).c_str());
        f.xiphComment(true)->addField("COMMENT", "przetagowany przez inny program", true);
        ASSERT_TRUE(f.save());
    }
    // FLAC padding can absorb a small tag without changing the file size. The fingerprint starts
    // with the size, so this check makes sure that the two files really have different
    // fingerprints.
    ASSERT_NE(fs::file_size(k / "Set/Zmieniona nazwa.flac"), fs::file_size(k / "Artist - Song.flac"));
    auto u = pamiec.wczytaj(k.sciezka());
    // The name key ignores letter case and the " (2)" suffix, so "artist - song (2)" meets "Artist
    // - Song".
    EXPECT_EQ(u->kanoniczny(p("Set/artist - song (2).flac")), p("Artist - Song.flac"));
    // With neither bytes nor name in common it stays a track of its own, and is listed in utwory
    // although it lies in a set.
    EXPECT_EQ(u->kanoniczny(p("Set/Zmieniona nazwa.flac")), p("Set/Zmieniona nazwa.flac"));
    EXPECT_EQ(u->utwory,
              (std::vector<std::string>{p("Artist - Song.flac"), p("Inny.flac"), p("Set/Zmieniona nazwa.flac")}));
}

TEST_F(UkladTest, UtworTylkoWDwochSetach) {
    set("B set");
    set("A set");
    plik("B set/x.mp3", "tylko w setach");
    plik("A set/y.mp3", "tylko w setach");
    plik("A set/inny.mp3", "cos innego");
    auto u = pamiec.wczytaj(k.sciezka());
    // With no file outside the sets, the first path in order represents the track: "A set/y.mp3"
    // comes before "B set/x.mp3", although the B file was written first.
    EXPECT_EQ(u->utwory, (std::vector<std::string>{p("A set/inny.mp3"), p("A set/y.mp3")}));
    EXPECT_EQ(u->kanoniczny(p("B set/x.mp3")), p("A set/y.mp3"));
    EXPECT_EQ(u->sety_utworu(p("B set/x.mp3")), (std::vector<std::string>{"A set", "B set"}));
    EXPECT_EQ(u->kopie_utworu(p("A set/y.mp3")), std::vector<std::string>{p("B set/x.mp3")});
    EXPECT_EQ(pliki_biblioteki(pamiec, k.sciezka()), (std::vector<fs::path>{k / "A set/inny.mp3", k / "A set/y.mp3"}));
}

TEST_F(UkladTest, ZnacznikWKorzeniuISetZagniezdzony) {
    set("");
    plik("a.mp3", "a");
    set("Zewn");
    set("Zewn/Wewn");
    plik("Zewn/Wewn/b.mp3", "b");
    auto u = pamiec.wczytaj(k.sciezka());
    EXPECT_FALSE(u->w_secie(p("a.mp3")));
    // When sets nest, the outermost one owns the file: both Zewn and Zewn/Wewn are marked, and the
    // answer is Zewn.
    EXPECT_EQ(u->set_pliku.at(p("Zewn/Wewn/b.mp3")), p("Zewn"));
    EXPECT_TRUE(jest_folderem_setu(k / "Zewn"));
    EXPECT_FALSE(jest_folderem_setu(k / "Brak"));
}

TEST_F(UkladTest, PomijaUkryteKoszILinkiDoFolderow) {
    plik("a.mp3", "a");
    plik(".ukryty.mp3", "h");
    plik(".ukryty/b.mp3", "h");
    plik("_korvana_kosz/c.mp3", "c");
    plik("sub/_korvana_kosz/d.mp3", "d");
    plik("sub/notatka.txt", "nie audio");
    // The extension counts in any letter case, so this file must appear in the result.
    plik("sub/E.FLAC", "e");
    // A directory with an audio extension must not be taken for a track.
    fs::create_directory(k / "folder.mp3");
    KatalogTestowy poza;
    zapisz_tekst(poza / "obcy.mp3", "obcy");
    // A linked folder is not entered, so obcy.mp3 stays out by this way, but the direct link to
    // the same file below is listed.
    fs::create_directory_symlink(poza.sciezka(), k / "link");
    fs::create_symlink(poza / "obcy.mp3", k / "link_do_pliku.mp3");
    auto u = pamiec.wczytaj(k.sciezka());
    EXPECT_EQ(u->wszystkie, (std::vector<std::string>{p("a.mp3"), p("link_do_pliku.mp3"), p("sub/E.FLAC")}));
}

TEST_F(UkladTest, KolejnoscBajtowaIPamiec) {
    plik("a-b.mp3", "1");
    plik("a/x.mp3", "2");
    plik("B.mp3", "3");
    plik("ą.mp3", "4");
    auto u = pamiec.wczytaj(k.sciezka());
    // Paths are ordered by byte value, not by alphabet: 'B' (0x42) precedes 'a' (0x61), '-' (0x2D)
    // precedes '/' (0x2F), and "ą" starts with 0xC4, so it comes last.
    EXPECT_EQ(u->utwory, (std::vector<std::string>{p("B.mp3"), p("a-b.mp3"), p("a/x.mp3"), p("ą.mp3")}));
    EXPECT_EQ(pamiec.wczytaj(k.sciezka()), u);  // unchanged list: the same layout

    // Only the modification time moves, by a step that coarse file system clocks can still show;
    // that alone must give a new layout and a new podpis.
    fs::last_write_time(k / "B.mp3", fs::last_write_time(k / "B.mp3") + std::chrono::seconds(5));
    auto po_zmianie = pamiec.wczytaj(k.sciezka());
    EXPECT_NE(po_zmianie, u);
    EXPECT_NE(po_zmianie->podpis, u->podpis);
    EXPECT_EQ(po_zmianie->podpis.size(), 32u);
}

TEST_F(UkladTest, ResolveInLibrary) {
    plik("A/01 - Intro.flac", "a");
    plik("B/01 - Intro.flac", "b");
    set("Set");
    plik("Set/tylko_w_secie.mp3", "s");
    plik("gora.mp3", "g");
    EXPECT_EQ(resolve_in_library(pamiec, k.sciezka(), "B/01 - Intro.flac"), k / "B/01 - Intro.flac");
    // Both A and B hold this name; the first in path order wins.
    EXPECT_EQ(resolve_in_library(pamiec, k.sciezka(), "01 - Intro.flac"), k / "A/01 - Intro.flac");
    EXPECT_EQ(resolve_in_library(pamiec, k.sciezka(), (k / "B/01 - Intro.flac").string()), k / "B/01 - Intro.flac");
    EXPECT_EQ(resolve_in_library(pamiec, k.sciezka(), "gora.mp3"), k / "gora.mp3");
    EXPECT_EQ(resolve_in_library(pamiec, k.sciezka(), "tylko_w_secie.mp3"), k / "Set/tylko_w_secie.mp3");
    EXPECT_EQ(resolve_in_library(pamiec, k.sciezka(), "../B/01 - Intro.flac"), k / "A/01 - Intro.flac");  // by name only
    EXPECT_EQ(resolve_in_library(pamiec, k.sciezka(), "brak.mp3"), std::nullopt);
    // A missing root gives an empty result here, while audio_files throws for it.
    EXPECT_EQ(resolve_in_library(pamiec, k / "nie_ma", "gora.mp3"), std::nullopt);
}

TEST_F(UkladTest, BrakFolderu) {
    try {
        audio_files(pamiec, k / "nie_ma");
        // FAIL records the failure and returns without throwing, so the catch below sees only
        // errors from audio_files.
        FAIL();
    } catch (const Blad& b) {
        EXPECT_EQ(b.rodzaj, RodzajBledu::nie_znaleziono);
        EXPECT_EQ(b.detail, "nie ma folderu: " + (k / "nie_ma").string());
    }
    plik("plik.mp3", "x");
    EXPECT_THROW(pamiec.wczytaj(k / "plik.mp3"), Blad);
}

TEST_F(UkladTest, OdciskPlikuZKoncow) {
    // Long enough for byte 100,000 to lie outside the parts that are read at both ends.
    std::string duzy(200'000, 'x');
    plik("a.mp3", duzy);
    plik("b.mp3", duzy);
    duzy[100'000] = 'y';  // the middle is not sampled
    plik("srodek.mp3", duzy);
    // This text keeps the changed middle as well, but srodek.mp3 shows that the middle has no
    // effect, so the last byte alone makes the difference.
    duzy.back() = 'z';
    plik("koniec.mp3", duzy);
    EXPECT_EQ(pamiec.odcisk_pliku(k / "a.mp3"), pamiec.odcisk_pliku(k / "b.mp3"));
    EXPECT_EQ(pamiec.odcisk_pliku(k / "a.mp3"), pamiec.odcisk_pliku(k / "srodek.mp3"));
    EXPECT_NE(pamiec.odcisk_pliku(k / "a.mp3"), pamiec.odcisk_pliku(k / "koniec.mp3"));
    EXPECT_TRUE(pamiec.odcisk_pliku(k / "a.mp3").starts_with("200000:"));
    // An unreadable file gets its own path as fingerprint, so two missing files never look like
    // copies of each other.
    EXPECT_EQ(pamiec.odcisk_pliku(k / "brak.mp3"), p("brak.mp3"));
}

}  // namespace
}  // namespace korvana
