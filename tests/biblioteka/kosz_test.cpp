/*
 * Moves real files into a per-folder `_korvana_kosz` directory and back again, inside a temporary
 * tree. The tests plant small text files through the fixture, call the kosz functions, then check
 * both the returned path and what is left on disk; the text is what tells apart files of the same
 * name. Refusals are compared by the kind carried in Blad, not by its message. The note
 * `.korvana_kosz.json` links a binned name to its origin, so some tests read, damage or forge it
 * directly.
 */
#include "korvana/biblioteka/kosz.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>

#include "korvana/biblioteka/sciezki.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::zapisz_tekst;

class Kosz : public ::testing::Test {
protected:
    testy::KatalogTestowy k;
    fs::path plik(const std::string& rel, const std::string& tresc) {
        zapisz_tekst(k / rel, tresc);
        return k / rel;
    }
    // When czytaj_plik gives no value the result is "<brak>", so a comparison fails with readable
    // text.
    static std::string tresc(const fs::path& p) { return czytaj_plik(p).value_or("<brak>"); }
    // Gives the kind of a thrown Blad, or nullopt when f ends normally. Other exception types pass
    // through and fail the test.
    static std::optional<RodzajBledu> rodzaj_bledu(const std::function<void()>& f) {
        try {
            f();
        } catch (const Blad& e) {
            return e.rodzaj;
        }
        return std::nullopt;
    }
};

TEST_F(Kosz, WolnaNazwaNotkaIPowrotPodWlasnaNazwa) {
    const auto pierwszy = plik("a/Song.flac", "pierwszy");
    EXPECT_EQ(kosz::do_kosza(pierwszy), k / "a/_korvana_kosz/Song.flac");
    const auto drugi = plik("a/Song.flac", "drugi");
    const auto w_koszu = kosz::do_kosza(drugi);
    // Song.flac is taken in the bin, so the number goes before the extension. The note must use
    // this new name as its key, or the way back to plain Song.flac would be lost.
    EXPECT_EQ(w_koszu, k / "a/_korvana_kosz/Song (2).flac");
    EXPECT_FALSE(fs::exists(drugi));
    auto notka = parsuj(tresc(k / "a/_korvana_kosz/.korvana_kosz.json"));
    EXPECT_EQ(notka["Song (2).flac"], drugi.string());
    EXPECT_TRUE(kosz::w_koszu(w_koszu));
    EXPECT_FALSE(kosz::w_koszu(drugi));

    EXPECT_EQ(kosz::przywroc(w_koszu, k.sciezka()), drugi);
    EXPECT_EQ(tresc(drugi), "drugi");
    // Its twin cannot come back over it, and neither file is touched.
    EXPECT_EQ(rodzaj_bledu([&] { kosz::przywroc(k / "a/_korvana_kosz/Song.flac", k.sciezka()); }),
              RodzajBledu::konflikt);
    EXPECT_EQ(tresc(drugi), "drugi");
    EXPECT_EQ(tresc(k / "a/_korvana_kosz/Song.flac"), "pierwszy");

    // Moving the restored file aside frees the original path, so the restore refused above can now
    // succeed.
    fs::rename(drugi, k / "a/Inny.flac");
    kosz::przywroc(k / "a/_korvana_kosz/Song.flac");
    EXPECT_EQ(tresc(drugi), "pierwszy");
    EXPECT_FALSE(fs::exists(k / "a/_korvana_kosz"));  // the last file out takes folder and note along
}

TEST_F(Kosz, BezWpisuWNotceWracaPietroWyzej) {
    const auto p = plik("b/_korvana_kosz/Zgubiony.mp3", "x");
    plik("b/_korvana_kosz/.korvana_kosz.json", "{\"Zgubiony.mp3\": ");  // damaged: read as empty, kept aside
    // Without a usable entry the origin is the folder above the bin plus the file's own name.
    EXPECT_EQ(kosz::skad(p), k / "b/Zgubiony.mp3");
    EXPECT_EQ(kosz::przywroc(p), k / "b/Zgubiony.mp3");
    // The directory is listed after the restore: the kept-aside note still lies there, so the bin
    // folder has to outlive its last file.
    int odlozone = 0;
    for (const auto& e : fs::directory_iterator(k / "b/_korvana_kosz"))
        odlozone += e.path().filename().string().starts_with(".korvana_kosz.json.uszkodzony-");
    EXPECT_EQ(odlozone, 1);
}

TEST_F(Kosz, OdmowyPrzywrocenia) {
    const auto zwykly = plik("c/Utwor.flac", "x");
    const auto obcy = plik("c/_korvana_kosz/Obcy.flac", "y");
    zapisz_tekst(k / "c/_korvana_kosz/.korvana_kosz.json", json{{"Obcy.flac", "/etc/Obcy.flac"}}.dump());
    EXPECT_EQ(rodzaj_bledu([&] { kosz::przywroc(zwykly, k.sciezka()); }), RodzajBledu::niepoprawne);
    EXPECT_EQ(rodzaj_bledu([&] { kosz::przywroc(k / "c/_korvana_kosz/nie-ma.flac", k.sciezka()); }),
              RodzajBledu::nie_znaleziono);
    EXPECT_EQ(rodzaj_bledu([&] { kosz::przywroc(obcy, k.sciezka()); }),
              RodzajBledu::niepoprawne);  // origin outside the root
    EXPECT_TRUE(fs::exists(obcy));
    EXPECT_TRUE(fs::exists(zwykly));
}

TEST_F(Kosz, DwaPrzywroceniaNaJednoMiejsce) {
    const auto a = plik("d/Song.flac", "A");
    kosz::do_kosza(a);
    plik("d/Song.flac", "B");
    kosz::do_kosza(a);
    std::atomic<int> udane = 0, zajete = 0;
    std::vector<std::thread> watki;
    // Both binned files share the origin d/Song.flac. The name is captured by value because the
    // loop variable changes; the rest is captured by reference, which holds because both threads
    // are joined before the locals go.
    for (const char* nazwa : {"Song.flac", "Song (2).flac"})
        watki.emplace_back([&, nazwa] {
            try {
                kosz::przywroc(k / "d/_korvana_kosz" / nazwa, k.sciezka());
                ++udane;
            } catch (const Blad& e) {
                if (e.rodzaj == RodzajBledu::konflikt) ++zajete;
            }
        });
    for (auto& w : watki) w.join();
    EXPECT_EQ(udane, 1);
    EXPECT_EQ(zajete, 1);
    // Either thread may win, so the content found in place decides what to look for: if "A" came
    // back, "Song (2).flac" must still hold "B".
    const bool wrocil_a = tresc(a) == "A";
    EXPECT_EQ(tresc(k / "d/_korvana_kosz" / (wrocil_a ? "Song (2).flac" : "Song.flac")), wrocil_a ? "B" : "A");
}

// The file system sees a path only up to a NUL byte, so every numbered name
// below names the same existing thing: the search for a free name must end.
TEST_F(Kosz, NazwaZNulNieKreciSieBezKonca) {
    const auto p = plik("e/Song.flac", "x");
    fs::create_directories(k / "e/kosz");
    // The explicit length 9 keeps the NUL and the "/y" behind it; without it the string would end
    // at "e/kosz".
    EXPECT_THROW(kosz::do_kosza(p, k / std::string("e/kosz\0/y", 9)), fs::filesystem_error);
    EXPECT_EQ(tresc(p), "x");
    EXPECT_EQ(odloz_uszkodzony(k / std::string("e/Song.flac\0.json", 17), "test"), fs::path());
    EXPECT_EQ(tresc(p), "x");
}

TEST_F(Kosz, ZawartoscWszystkichKoszyNajnowszePierwsze) {
    kosz::do_kosza(plik("Stary.flac", "1"));
    // The pause keeps the two binning times apart, which the strict comparison below needs.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    kosz::do_kosza(plik("Set 1/Nowy.mp3", std::string(250'000, 'x')));
    // Neither of these may be listed: one bin lies under a hidden folder, the other holds a hidden
    // file.
    plik(".ukryty/_korvana_kosz/Schowany.flac", "3");
    plik("_korvana_kosz/.tymczasowy", "4");
    auto lista = kosz::zawartosc(k.sciezka());
    ASSERT_EQ(lista.size(), 2u);
    EXPECT_EQ(lista[0].w_koszu, k / "Set 1/_korvana_kosz/Nowy.mp3");
    EXPECT_EQ(lista[0].skad, k / "Set 1/Nowy.mp3");
    // 250,000 bytes are 0.25 MB, shown as 0.3 after rounding to one decimal. Counting 1,048,576
    // bytes to a megabyte would give 0.2.
    EXPECT_DOUBLE_EQ(lista[0].mb, 0.3);
    EXPECT_EQ(lista[1].skad, k / "Stary.flac");
    EXPECT_GT(lista[0].kiedy, lista[1].kiedy);
    EXPECT_TRUE(kosz::zawartosc(k / "nie-ma").empty());
}

}  // namespace
}  // namespace korvana
