#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <thread>

#include "korvana/wspolne/json.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/proces.h"
#include "korvana/wspolne/rownolegle.h"
#include "korvana/wspolne/tekst.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

using testy::KatalogTestowy;

TEST(ZapisAtomowy, ZastepujeCalyPlikZTrybemINieZostawiaTymczasowych) {
    KatalogTestowy kat;
    auto cel = kat / "stan.json";
    zapisz_atomowo(cel, "stare", 0600);
    zapisz_atomowo(cel, "nowe", 0600);
    EXPECT_EQ(*czytaj_plik(cel), "nowe");
    struct stat st {};
    ASSERT_EQ(::stat(cel.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    int plikow = 0;
    for (auto& e : std::filesystem::directory_iterator(kat.sciezka())) ++plikow, (void)e;
    EXPECT_EQ(plikow, 1);
}

TEST(ZapisAtomowy, BladFolderuRzucaWyjatek) {
    KatalogTestowy kat;
    EXPECT_THROW(zapisz_atomowo(kat / "brak" / "x.json", "x"), std::system_error);
}

TEST(PlikStanu, UszkodzonyPlikOdkladaIZwracaPusty) {
    KatalogTestowy kat;
    auto sciezka = kat / "kolejka.json";
    testy::zapisz_tekst(sciezka, "{nie json");
    PlikStanu plik(sciezka, json::array());
    EXPECT_EQ(plik.czytaj(), json::array());
    bool odlozony = false;
    for (auto& e : std::filesystem::directory_iterator(kat.sciezka()))
        odlozony |= e.path().filename().string().starts_with("kolejka.json.uszkodzony-");
    EXPECT_TRUE(odlozony);
}

TEST(PlikStanu, ZmianyZWieluWatkowNieGinia) {
    KatalogTestowy kat;
    PlikStanu plik(kat / "licznik.json");
    std::vector<std::thread> watki;
    for (int w = 0; w < 4; ++w)
        watki.emplace_back([&] {
            for (int i = 0; i < 25; ++i) plik.zmien([](json& j) { j["n"] = j.value("n", 0) + 1; });
        });
    for (auto& t : watki) t.join();
    EXPECT_EQ(PlikStanu(kat / "licznik.json").czytaj()["n"], 100);
}

TEST(Proces, KodWyjsciaIObaStrumienie) {
    auto w = uruchom_proces({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(w.uruchomiony);
    EXPECT_EQ(w.kod, 3);
    EXPECT_EQ(w.wyjscie, "out\n");
    EXPECT_EQ(w.bledy, "err\n");
    EXPECT_FALSE(w.ok());
}

TEST(Proces, DuzeWyjscieNaObuStrumieniachNieZakleszcza) {
    auto w = uruchom_proces({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.wyjscie.size(), 3000000u);
}

TEST(Proces, PrzekroczenieCzasuZabijaCalaGrupe) {
    OpcjeProcesu opcje;
    opcje.limit_s = 0.3;
    auto w = uruchom_proces({"sh", "-c", "sleep 30 & sleep 30"}, opcje);
    EXPECT_TRUE(w.przekroczono_czas);
    EXPECT_FALSE(w.ok());
}

TEST(Proces, BrakProgramuToNieUruchomiony) {
    auto w = uruchom_proces({"/nie/ma/takiego/programu"});
    EXPECT_FALSE(w.uruchomiony);
    EXPECT_FALSE(w.blad.empty());
}

TEST(Proces, WejscieTrafiaNaStdin) {
    OpcjeProcesu opcje;
    opcje.wejscie = std::string(200000, 'a');
    auto w = uruchom_proces({"wc", "-c"}, opcje);
    EXPECT_EQ(std::stoi(w.wyjscie), 200000);
}

TEST(Tekst, PrzycinaBialeZnakiUnicode) {
    EXPECT_EQ(przytnij("\u00a0 \t Kraków\u2003\n"), "Kraków");
    EXPECT_EQ(przytnij("   "), "");
    EXPECT_EQ(ostatnie_znaki("ąęśćżźół", 3), "źół");
    EXPECT_EQ(liczba_znakow("zażółć"), 6u);
}

TEST(Tekst, NazwaDoApiIZPowrotem) {
    const std::pair<std::string, std::string> przypadki[] = {
        {"Żółć \"cytat\" #1 100% 🎧.mp3", "Żółć \"cytat\" #1 100% 🎧.mp3"},  // valid UTF-8, '%' included: as it is
        {"100%E9.mp3", "100%E9.mp3"},
        {"Caf\xe9 latin1.mp3", "Caf%E9 latin1.mp3"},
        {"50% Caf\xe9/%E9", "50%25 Caf%E9/%25E9"},  // with escaped bytes, '%' is escaped too
        {"\xff\xfe", "%FF%FE"},
        {"ucięte \xc4", "ucięte %C4"},  // a sequence cut short
        {"\xed\xa0\x80", "%ED%A0%80"},  // an encoded surrogate is not UTF-8
        {"", ""},
    };
    for (const auto& [nazwa, tekst] : przypadki) {
        EXPECT_EQ(nazwa_do_api(nazwa), tekst);
        // Exact for escaped names; a valid name is looked up literally before this.
        if (tekst != nazwa) {
            EXPECT_EQ(nazwa_z_api(tekst), nazwa) << tekst;
        }
    }
    // Back only to bytes that cannot stand alone in UTF-8 (and '%'): nothing else is decoded.
    for (std::string t : {"%41%2F..%2F", "%zz %4 %", "%E", "%7F"}) EXPECT_EQ(nazwa_z_api(t), t);
    EXPECT_EQ(nazwa_z_api("%e9%25"), "\xe9%");
}

TEST(Tekst, ZnakiSterujace) {
    for (std::string t : {std::string("a\0b", 3), std::string("a\nb"), std::string("\x1f"), std::string("\x7f")})
        EXPECT_TRUE(ma_znak_sterujacy(t));
    for (std::string t : {"zwykła nazwa.mp3", "Caf\xe9", "\xc2\x85", "\u00a0"}) EXPECT_FALSE(ma_znak_sterujacy(t));
}

TEST(Json, CleanZamieniaNieskonczonosciNaNullNaKazdejGlebokosci) {
    json j = {{"a", {1.5, std::nan(""), {{"b", std::numeric_limits<double>::infinity()}}}}, {"c", "x"}};
    json c = _clean(j);
    EXPECT_TRUE(c["a"][1].is_null());
    EXPECT_TRUE(c["a"][2]["b"].is_null());
    EXPECT_EQ(c["a"][0], 1.5);
    EXPECT_EQ(c["c"], "x");
}

TEST(Json, TekstJsonParsujeSieZPowrotem) {
    for (std::string t : {std::string("zwykły"), std::string("\"cytat\" \\ ukośnik"), std::string("tab\t nowa\nlinia \x01"),
                          std::string("emoji 🎧 i 坂本"), std::string("")}) {
        std::string w;
        dopisz_tekst_json(w, t);
        EXPECT_EQ(parsuj(w), json(t)) << w;
    }
    std::string zly;
    dopisz_tekst_json(zly, "a\xff\xc3" "b");
    EXPECT_EQ(parsuj(zly), json("a\uFFFD\uFFFDb"));
}

// A throw on a worker thread reaches the caller instead of ending the process.
TEST(Rownolegle, WyjatekWatkuDocieraDoWolajacego) {
    std::atomic<int> zrobione{0};
    EXPECT_THROW(rownolegle(1000, 4,
                            [&](std::size_t i) {
                                if (i == 3) throw std::runtime_error("zły rekord");
                                ++zrobione;
                            }),
                 std::runtime_error);
    EXPECT_LT(zrobione.load(), 1000);
}

TEST(Json, PolaZapisanychRekordowCzytaneWedlugTypu) {
    const json r = {{"n", 1.5}, {"b", false}, {"t", "x"}, {"z", nullptr}, {"l", {1}}};
    EXPECT_EQ(liczba_pola(r, "n"), 1.5);
    EXPECT_EQ(liczba_pola(r, "t"), std::nullopt);
    EXPECT_EQ(liczba_pola(r, "z"), std::nullopt);
    EXPECT_EQ(logiczne_pola(r, "b"), false);
    EXPECT_EQ(logiczne_pola(r, "n"), std::nullopt);
    EXPECT_EQ(tekst_pola(r, "t"), "x");
    EXPECT_EQ(tekst_pola(json::array(), "t"), std::nullopt);
    EXPECT_TRUE(ma_pola(r, {{"n", Typ::liczba, true}, {"z", Typ::liczba_lub_null}, {"l", Typ::tablica_lub_null},
                            {"brak", Typ::tekst}}));
    EXPECT_FALSE(ma_pola(r, {{"t", Typ::liczba}}));
    EXPECT_FALSE(ma_pola(r, {{"brak", Typ::liczba_lub_null, true}}));
    EXPECT_FALSE(ma_pola(json::array(), {}));
}

}  // namespace
}  // namespace korvana
