#include "korvana/analiza/analizuj.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <sstream>
#include <thread>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/loudness.h"
#include "korvana/analiza/quality.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/rbczas.h"
#include "korvana/higiena/health.h"
#include "korvana/wspolne/proces.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana::analizuj {
namespace {

using testy::DomTestowy;
using testy::KatalogTestowy;

std::vector<json> _linie(const std::string& tekst) {
    std::vector<json> wynik;
    std::istringstream s(tekst);
    for (std::string linia; std::getline(s, linia);) wynik.push_back(json::parse(linia));
    return wynik;
}

// Readers that know a kind only by name (carrying results over a tag write,
// counting) see the same version as the kind's own record.
TEST(RodzajeAnaliz, WersjaPoNazwieZgodnaZRekordem) {
    for (const auto* r : {&harmonic::W_CACHE, &quality::W_CACHE, &loudness::W_CACHE, &cues::W_CACHE, &health::W_CACHE,
                          &health::W_CACHE_INTEGRITY, &rbczas::W_CACHE})
        EXPECT_EQ(cache::wersja(r->nazwa), r->wersja) << r->nazwa;
}

TEST(Analizuj, RecordsForAFolderOfMixedFiles) {
    DomTestowy dom;
    KatalogTestowy kat;
    testy::ParametrySyntezy p;
    p.sekundy = 14;
    p.kanaly = 2;
    const auto s = testy::syntezuj(p);
    testy::zakoduj(s, kat / "a.flac");
    testy::zakoduj(s, kat / "b.mp3");
    testy::zakoduj(s, kat / "c.m4a");
    testy::zakoduj(s, kat / "d.aiff");
    testy::zapisz_tekst(kat / "e.wav", "to nie jest dźwięk");
    testy::zapisz_tekst(kat / "notatki.txt", "pomijany");

    std::ostringstream wy, bl;
    const int kod = polecenie({"--json", kat.sciezka().string(), (kat / "brak.flac").string()}, wy, bl, false);
    EXPECT_EQ(kod, 1);  // the broken and the missing file
    EXPECT_EQ(bl.str(), "");  // no progress off a terminal
    const auto rekordy = _linie(wy.str());
    ASSERT_EQ(rekordy.size(), 6u);
    const char* nazwy[] = {"a.flac", "b.mp3", "c.m4a", "d.aiff", "e.wav", "brak.flac"};
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(nazwy[i]);
        EXPECT_EQ(rekordy[i]["path"], (kat / nazwy[i]).string());
        EXPECT_EQ(rekordy[i]["harmonic"]["bpm"], 128.0);
        EXPECT_EQ(rekordy[i]["harmonic"]["camelot"], "8A");
        EXPECT_TRUE(rekordy[i]["quality"]["grade"].is_string());
        EXPECT_EQ(rekordy[i]["cues"]["bpm_siatki"], 128.0);
        EXPECT_EQ(rekordy[i]["cues"]["podpowiedz_bpm"], 128.0);
    }
    for (std::size_t i = 4; i < 6; ++i) {
        SCOPED_TRACE(nazwy[i]);
        EXPECT_EQ(rekordy[i]["path"], (kat / nazwy[i]).string());
        EXPECT_TRUE(rekordy[i]["harmonic"]["blad"].is_string());
        EXPECT_TRUE(rekordy[i]["quality"]["blad"].is_string());
        EXPECT_TRUE(rekordy[i]["cues"]["blad"].is_string());
    }

    // Plain text: the same files, one block each, through the cache this time.
    std::ostringstream tekst, bl2;
    EXPECT_EQ(polecenie({(kat / "a.flac").string()}, tekst, bl2, true), 0);
    EXPECT_NE(tekst.str().find("harmonic: 128.0 BPM"), std::string::npos) << tekst.str();
    EXPECT_NE(tekst.str().find("A minor 8A"), std::string::npos);
    EXPECT_NE(tekst.str().find("cues: siatka 128.000 BPM"), std::string::npos) << tekst.str();
    EXPECT_NE(bl2.str().find("analizuję: 0/1"), std::string::npos);

    // Over the cache an unchanged file needs no decoder at all; a new one fails in Polish.
    p.bpm = 120;
    testy::zakoduj(testy::syntezuj(p), kat / "nowy.flac");
    KatalogTestowy pusty;
    testy::ZmiennaTestowa katalog("KORVANA_FFMPEG_DIR", pusty.sciezka().string());
    testy::ZmiennaTestowa path("PATH", pusty.sciezka().string());
    std::ostringstream ponownie, bl3;
    EXPECT_EQ(polecenie({"--json", (kat / "a.flac").string()}, ponownie, bl3, false), 0);
    EXPECT_EQ(json::parse(ponownie.str()), rekordy[0]);
    // Output to a pipe or a file is JSON without the option.
    std::ostringstream potok, bl5;
    EXPECT_EQ(polecenie({(kat / "a.flac").string()}, potok, bl5, false, false), 0);
    EXPECT_EQ(json::parse(potok.str()), rekordy[0]);
    std::ostringstream bez, bl4;
    EXPECT_EQ(polecenie({"--json", (kat / "nowy.flac").string()}, bez, bl4, false), 1);
    const auto blad = json::parse(bez.str());
    EXPECT_NE(blad["harmonic"]["blad"].get<std::string>().find("nie można uruchomić programu"), std::string::npos);
    EXPECT_TRUE(blad["quality"].contains("blad"));
}

TEST(Analizuj, UsageErrors) {
    std::ostringstream wy, bl;
    EXPECT_EQ(polecenie({}, wy, bl, false), 2);
    EXPECT_NE(bl.str().find("użycie: korvana analizuj"), std::string::npos);
    EXPECT_EQ(polecenie({"--szybko", "x.flac"}, wy, bl, false), 2);
    EXPECT_NE(bl.str().find("nieznana opcja „--szybko”"), std::string::npos);
    EXPECT_EQ(wy.str(), "");
}

TEST(Analizuj, TheProgramRunsTheCommandWithoutAServer) {
    DomTestowy dom;
    KatalogTestowy kat;
    testy::ParametrySyntezy p;
    p.sekundy = 3;
    testy::zakoduj(testy::syntezuj(p), kat / "-krotki.flac");
    OpcjeProcesu o;
    o.limit_s = 120;
    const auto w = uruchom_proces({KORVANA_BIN, "analizuj", "--json", "--", "-krotki.flac"}, o);
    // Relative to the working folder of the test, so the file is missing here.
    EXPECT_EQ(w.kod, 1);
    const auto w2 = uruchom_proces({KORVANA_BIN, "analizuj", "--json", (kat / "-krotki.flac").string()}, o);
    ASSERT_EQ(w2.kod, 0) << w2.bledy;
    const auto r = json::parse(w2.wyjscie);
    EXPECT_EQ(r["harmonic"]["bpm"], 0.0);  // too short: the not-analysed record
    EXPECT_EQ(r["harmonic"]["key"], "?");
    EXPECT_EQ(r["quality"]["verdict"], "za mało materiału do oceny pasma");
    EXPECT_TRUE(r["cues"]["bpm_siatki"].is_null());  // no tempo: no grid
}

TEST(Analizuj, MemoryBudgetAmongWorkers) {
    EXPECT_EQ(szacunek_pamieci_mb(360.0), szacunek_pamieci_mb(std::nullopt));  // unknown: a typical track
    EXPECT_LT(szacunek_pamieci_mb(360.0), szacunek_pamieci_mb(760.0));
    EXPECT_EQ(szacunek_pamieci_mb(7200.0), szacunek_pamieci_mb(3600.0));  // long files work in blocks

    BudzetPamieci budzet(100);
    budzet.wez(60);
    std::atomic<bool> drugi{false};
    std::thread t([&] {
        budzet.wez(60);  // waits: 120 > 100
        drugi = true;
        budzet.oddaj(60);
        budzet.wez(500);  // larger than the whole budget: alone, it still runs
        budzet.oddaj(500);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(drugi);
    budzet.oddaj(60);
    t.join();
    EXPECT_TRUE(drugi);
}

}  // namespace
}  // namespace korvana::analizuj
