/*
 * Tests the shared helpers everything else leans on: atomic writes and JSON state files, child
 * processes, text and file-name handling, JSON cleaning and parsing, and the parallel loop. The
 * file tests work in a temporary folder of their own and check what is left on disk as well as
 * what the calls return. The process tests run real shell commands with outputs larger than a pipe
 * holds, so a wrong reading order would hang instead of failing. The text and JSON tests are
 * mostly tables of input and expected result, with malformed bytes among the inputs.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

#include "korvana/wspolne/bledy.h"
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
    // The target must be the only entry left: a second one would be a temporary file that was not
    // renamed or removed.
    int plikow = 0;
    for (auto& e : std::filesystem::directory_iterator(kat.sciezka())) ++plikow, (void)e;
    EXPECT_EQ(plikow, 1);
}

// The parent folder is not created on demand; its absence surfaces as std::system_error.
TEST(ZapisAtomowy, BladFolderuRzucaWyjatek) {
    KatalogTestowy kat;
    EXPECT_THROW(zapisz_atomowo(kat / "brak" / "x.json", "x"), std::system_error);
}

// Two uploads of the same kind at once each get a file of their own, and
// neither leaves anything behind.
TEST(PlikChwilowy, WlasnaNazwaIZnikaPoUzyciu) {
    KatalogTestowy kat;
    {
        const PlikChwilowy a(kat.sciezka(), "_wysylka.xml", "pierwsza");
        const PlikChwilowy b(kat.sciezka(), "_wysylka.xml", "druga");
        EXPECT_NE(a.sciezka(), b.sciezka());
        EXPECT_EQ(*czytaj_plik(a.sciezka()), "pierwsza");
        EXPECT_EQ(*czytaj_plik(b.sciezka()), "druga");
        // The name also has the shape that the clean-up of abandoned temporaries recognises, so a
        // copy left by a killed process can be swept later.
        EXPECT_TRUE(plik_tymczasowy_zapisu(a.sciezka().filename().string()));
    }
    // Both objects went out of scope above, and their destructors removed the files.
    EXPECT_TRUE(std::filesystem::is_empty(kat.sciezka()));
    EXPECT_THROW(PlikChwilowy(kat / "brak", "x", "x"), std::system_error);
}

TEST(PlikStanu, UszkodzonyPlikOdkladaIZwracaPusty) {
    KatalogTestowy kat;
    auto sciezka = kat / "kolejka.json";
    // The default value also sets the expected type: with an array here, the second text below is
    // valid JSON yet counts as damaged because it is an object.
    PlikStanu plik(sciezka, json::array());
    // Damaged twice within one second: both copies are kept, and the user is told of each.
    for (const char* tresc : {"{nie json", "{\"obiekt\": 1}"}) {
        testy::zapisz_tekst(sciezka, tresc);
        EXPECT_EQ(plik.czytaj(), json::array());
    }
    // The names of the set-aside copies vary, so the copies are told apart by content; if the
    // second had overwritten the first, the set would hold one text.
    std::set<std::string> odlozone;
    for (auto& e : std::filesystem::directory_iterator(kat.sciezka())) {
        const auto nazwa = e.path().filename().string();
        EXPECT_TRUE(nazwa.starts_with("kolejka.json.uszkodzony-")) << nazwa;
        odlozone.insert(*czytaj_plik(e.path()));
    }
    EXPECT_EQ(odlozone, (std::set<std::string>{"{nie json", "{\"obiekt\": 1}"}));
    const auto ostrzezenia = ostrzezenia_plikow({kat.sciezka()});
    ASSERT_EQ(ostrzezenia.size(), 2u);
    EXPECT_NE(ostrzezenia[0].find(sciezka.string() + " — plik uszkodzony, odłożono jako kolejka.json.uszkodzony-"),
              std::string::npos)
        << ostrzezenia[0];
    // Warnings are chosen by folder: asking about another one returns none of those above.
    EXPECT_TRUE(ostrzezenia_plikow({kat / "inny"}).empty());
}

// A file that is there but cannot be read is not empty: writing over it would
// lose what it holds, so every write is refused until it reads again.
TEST(PlikStanu, NieczytelnegoPlikuNieNadpisuje) {
    KatalogTestowy kat;
    std::filesystem::permissions(kat.sciezka(), std::filesystem::perms::all);
    const auto sciezka = kat / "eksporty.json";
    testy::zapisz_tekst(sciezka, R"({"a": 1})");
    const PlikStanu plik(sciezka);
    {
        testy::NieczytelnyPlik nieczytelny(sciezka);
        // Taking away the read permission does not work everywhere; root, for one, reads a file
        // whatever its mode bits say.
        if (!nieczytelny.dziala()) GTEST_SKIP() << "nie da się tu odebrać prawa odczytu";
        // Reading does not throw here but gives the default, an empty object. That is why a write
        // must be refused: it would save this default over the real content.
        EXPECT_EQ(plik.czytaj(), json::object());
        try {
            plik.zmien([](json& j) { j["b"] = 2; });
            ADD_FAILURE() << "zmien nadpisał nieczytelny plik";
        } catch (const Blad& e) {
            EXPECT_EQ(e.rodzaj, RodzajBledu::wewnetrzny);
            EXPECT_EQ(e.detail, "nie można odczytać pliku " + sciezka.string() +
                                    " (brak uprawnień) — korvana go nie nadpisze; sprawdź jego uprawnienia");
        }
        EXPECT_THROW(plik.zapisz(json::object()), Blad);
        // A read and two refused writes have touched the file by now, yet it is reported once.
        EXPECT_EQ(ostrzezenia_plikow({kat.sciezka()}).size(), 1u);
    }
    EXPECT_EQ(*czytaj_plik(sciezka), R"({"a": 1})");
    EXPECT_EQ(plik.czytaj(), json({{"a", 1}}));
    EXPECT_TRUE(ostrzezenia_plikow({kat.sciezka()}).empty());  // readable again: nothing to warn about
}

TEST(ZapisAtomowy, PorzuconeTymczasoweUsuwaTylkoNaszeIStare) {
    // A name is ours when it is a dot, a non-empty base, a dot, exactly ten lowercase letters or
    // digits, and ".tmp". So ".x.a1b2c3d4e.tmp" fails with nine characters, and ".a1b2c3d4e5.tmp"
    // fails because no base is left before the random part.
    const std::pair<const char*, bool> nazwy[] = {
        {".config.json.a1b2c3d4e5.tmp", true},
        {"..korvana_kosz.json.0123456789.tmp", true},
        {".kt.xml.zzzzzzzzzz.tmp", true},
        {"config.json.a1b2c3d4e5.tmp", false},
        {".a1b2c3d4e5.tmp", false},
        {".x.A1B2C3D4E5.tmp", false},
        {".x.a1b2c3d4e.tmp", false},
        {".x.a1b2c3d4e5.temp", false},
        {".x_a1b2c3d4e5.tmp", false},
        {".notatki.tmp", false},
    };
    for (const auto& [nazwa, nasza] : nazwy) EXPECT_EQ(plik_tymczasowy_zapisu(nazwa), nasza) << nazwa;

    KatalogTestowy kat;
    const auto kosz = kat / "Album" / "_korvana_kosz";
    // Eleven minutes is old enough to count as abandoned. Two of the files aged below have our
    // name shape and two do not, so age alone must not be enough to delete.
    const auto stary = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(11);
    for (const auto& p : {kat / ".kt.xml.a1b2c3d4e5.tmp", kosz / "..korvana_kosz.json.0123456789.tmp",
                          kat / ".notatki.tmp", kat / "Album" / "utwor.a1b2c3d4e5.tmp"}) {
        testy::zapisz_tekst(p, "x");
        std::filesystem::last_write_time(p, stary);
    }
    testy::zapisz_tekst(kat / ".m.m3u8.a1b2c3d4e5.tmp", "zapis w toku");  // fresh: someone may be writing it
    // The link's name matches and its target is old, yet it must survive: only regular files are
    // removed.
    std::filesystem::create_symlink(kat / ".notatki.tmp", kat / ".link.json.a1b2c3d4e5.tmp");

    // Removes .kt.xml.a1b2c3d4e5.tmp; the other old match lies two folders down and waits for the
    // recursive call.
    EXPECT_EQ(usun_porzucone_tymczasowe(kat.sciezka(), false), 1u);  // the top folder only
    EXPECT_TRUE(std::filesystem::exists(kosz / "..korvana_kosz.json.0123456789.tmp"));
    EXPECT_EQ(usun_porzucone_tymczasowe(kat.sciezka(), true), 1u);
    std::set<std::string> zostaly;
    for (auto& e : std::filesystem::recursive_directory_iterator(kat.sciezka()))
        if (!e.is_directory()) zostaly.insert(e.path().filename().string());
    EXPECT_EQ(zostaly, (std::set<std::string>{".notatki.tmp", "utwor.a1b2c3d4e5.tmp", ".m.m3u8.a1b2c3d4e5.tmp",
                                              ".link.json.a1b2c3d4e5.tmp"}));
}

// Four threads add 1 to the same number 25 times each. The total is 100 only if zmien holds its
// lock over the whole read, change and write; two threads reading the same value would lose a
// step.
TEST(PlikStanu, ZmianyZWieluWatkowNieGinia) {
    KatalogTestowy kat;
    PlikStanu plik(kat / "licznik.json");
    std::vector<std::thread> watki;
    for (int w = 0; w < 4; ++w)
        watki.emplace_back([&] {
            for (int i = 0; i < 25; ++i) plik.zmien([](json& j) { j["n"] = j.value("n", 0) + 1; });
        });
    for (auto& t : watki) t.join();
    // A new object reads the file, so the total is checked on disk and not in the state of the
    // object the threads shared.
    EXPECT_EQ(PlikStanu(kat / "licznik.json").czytaj()["n"], 100);
}

// A non-zero exit still counts as started: uruchomiony tells whether the program ran, ok() whether
// it succeeded.
TEST(Proces, KodWyjsciaIObaStrumienie) {
    auto w = uruchom_proces({"sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(w.uruchomiony);
    EXPECT_EQ(w.kod, 3);
    EXPECT_EQ(w.wyjscie, "out\n");
    EXPECT_EQ(w.bledy, "err\n");
    EXPECT_FALSE(w.ok());
}

// The shell fills stdout first and then stderr. A parent reading stdout to its end before touching
// stderr would wait forever, because the shell blocks on the full stderr pipe and never closes
// stdout.
TEST(Proces, DuzeWyjscieNaObuStrumieniachNieZakleszcza) {
    auto w = uruchom_proces({"sh", "-c", "head -c 3000000 /dev/zero; head -c 3000000 /dev/zero >&2"});
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.wyjscie.size(), 3000000u);
}

// The background sleep inherits the output pipes. Were only the shell killed, those pipes would
// stay open and reading them to the end could take the full 30 seconds.
TEST(Proces, PrzekroczenieCzasuZabijaCalaGrupe) {
    OpcjeProcesu opcje;
    opcje.limit_s = 0.3;
    auto w = uruchom_proces({"sh", "-c", "sleep 30 & sleep 30"}, opcje);
    EXPECT_TRUE(w.przekroczono_czas);
    EXPECT_FALSE(w.ok());
}

// Large outputs on several descriptors at once, in any order, never deadlock.
TEST(Proces, DalszeWyjsciaTrafiajaDoSwoichCzytelnikow) {
    OpcjeProcesu opcje;
    std::string trzy, cztery;
    // The position in the list gives the descriptor: the first reader gets 3, the second 4.
    opcje.dalsze_wyjscia = {[&](std::string_view d) { trzy.append(d); }, [&](std::string_view d) { cztery.append(d); }};
    auto w = uruchom_proces(
        {"sh", "-c", "head -c 3000000 /dev/zero >&4; printf abc >&3; echo out; head -c 2000000 /dev/zero >&3"}, opcje);
    EXPECT_TRUE(w.ok());
    EXPECT_EQ(w.wyjscie, "out\n");
    // The 3 bytes of "abc" plus the 2000000 zeros written after them, in the order they were sent.
    EXPECT_EQ(trzy.size(), 2000003u);
    EXPECT_EQ(trzy.substr(0, 3), "abc");
    EXPECT_EQ(cztery.size(), 3000000u);
}

// A program that cannot be started is reported in the result, with a reason in blad, and not by an
// exception.
TEST(Proces, BrakProgramuToNieUruchomiony) {
    auto w = uruchom_proces({"/nie/ma/takiego/programu"});
    EXPECT_FALSE(w.uruchomiony);
    EXPECT_FALSE(w.blad.empty());
}

TEST(Proces, WejscieTrafiaNaStdin) {
    OpcjeProcesu opcje;
    // More than a Linux pipe holds by default, so the input has to be fed while the child reads.
    // wc prints its count only at end of input, so stdin must also be closed.
    opcje.wejscie = std::string(200000, 'a');
    auto w = uruchom_proces({"wc", "-c"}, opcje);
    // Some versions of wc pad the number with spaces, which stoi skips.
    EXPECT_EQ(std::stoi(w.wyjscie), 200000);
}

TEST(Tekst, PrzycinaBialeZnakiUnicode) {
    EXPECT_EQ(przytnij("\u00a0 \t Kraków\u2003\n"), "Kraków");
    EXPECT_EQ(przytnij("   "), "");
    // Bytes that are not valid UTF-8 are neither trimmed nor dropped, and the counting functions
    // take each as one character: three from the start of the next text are "ą", the stray byte
    // and "ę".
    EXPECT_EQ(przytnij("\u2003\xFF a\xC5 \u00a0"), "\xFF a\xC5");
    EXPECT_EQ(pierwsze_znaki("ą\xFFęś", 3), "ą\xFFę");
    EXPECT_EQ(pierwsze_znaki("ab", 5), "ab");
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
            // Only escaped names make the round trip. The valid name "100%E9.mp3" is passed on
            // unchanged, but decoding it would turn %E9 into a raw byte and give a different name.
            EXPECT_EQ(nazwa_z_api(tekst), nazwa) << tekst;
        }
    }
    // Back only to bytes that cannot stand alone in UTF-8 (and '%'): nothing else is decoded.
    for (std::string t : {"%41%2F..%2F", "%zz %4 %", "%E", "%7F"}) EXPECT_EQ(nazwa_z_api(t), t);
    // Lowercase hex digits are accepted too, although the encoder writes uppercase.
    EXPECT_EQ(nazwa_z_api("%e9%25"), "\xe9%");
}

TEST(Tekst, ZnakiSterujace) {
    // The explicit length keeps the NUL inside the string; built from the literal alone, it would
    // end after "a".
    for (std::string t : {std::string("a\0b", 3), std::string("a\nb"), std::string("\x1f"), std::string("\x7f")})
        EXPECT_TRUE(ma_znak_sterujacy(t));
    // Only bytes below 0x20 and 0x7F count. U+0085, the bytes C2 85, is a control character in
    // Unicode but passes here.
    for (std::string t : {"zwykła nazwa.mp3", "Caf\xe9", "\xc2\x85", "\u00a0"}) EXPECT_FALSE(ma_znak_sterujacy(t));
}

// Only ASCII letters fold: an extension is compared with ASCII lists, and a
// folded non-ASCII name must stay the name it is.
TEST(Tekst, RozszerzenieMalymiLiterami) {
    // Only the part after the last dot counts, and a leading dot marks a hidden file, not an
    // extension.
    const std::pair<const char*, const char*> przypadki[] = {
        {"/m/A.MP3", ".mp3"}, {"b.Flac", ".flac"}, {"bez", ""}, {".ukryty", ""}, {"c.tar.GZ", ".gz"}, {"d.ÄIF", ".Äif"},
    };
    for (auto [plik, ext] : przypadki) EXPECT_EQ(rozszerzenie(plik), ext) << plik;
}

// With caly set, the number must reach the end of the text: "12abc" gives nothing, without it 12.
// Leading spaces are accepted either way, trailing ones only when caly is off.
TEST(Tekst, LiczbaZTekstu) {
    struct {
        const char* tekst;
        bool caly;
        std::optional<double> wynik;
    } przypadki[] = {
        {"128.5", true, 128.5},    {"1e3", true, 1000.0},         {" 7", true, 7.0},      {"7 ", true, std::nullopt},
        {"7 ", false, 7.0},        {"12abc", true, std::nullopt}, {"12abc", false, 12.0}, {"", true, std::nullopt},
        {"", false, std::nullopt}, {"abc", false, std::nullopt},  {"-0.5", true, -0.5},
    };
    for (const auto& p : przypadki) EXPECT_EQ(parsuj_liczbe(p.tekst, p.caly), p.wynik) << p.tekst << " " << p.caly;
    EXPECT_TRUE(std::isinf(parsuj_liczbe("inf").value()));  // callers decide about infinities
}

TEST(Tekst, ArtystaITytulZNazwy) {
    using Para = std::pair<std::string, std::string>;
    EXPECT_EQ(artysta_i_tytul("Ania - Dróga - Remix"), (Para{"Ania", "Dróga - Remix"}));  // the first separator
    // The separator is one space, a hyphen and one space, so of the two spaces on each side one
    // stays with its part.
    EXPECT_EQ(artysta_i_tytul(" A  -  B "), (Para{" A ", " B "}));                        // parts untrimmed
    EXPECT_EQ(artysta_i_tytul("Ania-Droga"), std::nullopt);
    EXPECT_EQ(artysta_i_tytul(" - "), (Para{"", ""}));
}

TEST(Json, CleanZamieniaNieskonczonosciNaNullNaKazdejGlebokosci) {
    // JSON has no NaN or infinity, so both must become null, here inside an array and in an object
    // within that array.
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
    // The literal is split because "\xc3b" would be read as a single hex escape. Each of the two
    // invalid bytes becomes its own U+FFFD.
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
    // Index 3 throws before it is counted, so the total stays at 999 or less however far the other
    // threads got.
    EXPECT_LT(zrobione.load(), 1000);
}

// Depth 200 parses and 301 is refused, so the limit lies between them. The very deep input must
// come back as discarded and not exhaust the stack through recursion.
TEST(Json, ZbytGlebokieZagniezdzenieOdrzucone) {
    const auto zagniezdz = [](int n) { return std::string(n, '[') + std::string(n, ']'); };
    EXPECT_FALSE(parsuj(zagniezdz(200)).is_discarded());
    EXPECT_TRUE(parsuj(zagniezdz(100000)).is_discarded());
    EXPECT_TRUE(parsuj("{\"a\": " + zagniezdz(300) + "}").is_discarded());
    // Brackets inside strings are text, escaped quotes included.
    EXPECT_EQ(parsuj(R"({"a": "\"[[[[", "b": 1})")["b"], 1);
    EXPECT_FALSE(parsuj("[\"" + std::string(1000, '[') + "\"]").is_discarded());
}

TEST(Json, PolaZapisanychRekordowCzytaneWedlugTypu) {
    const json r = {{"n", 1.5}, {"b", false}, {"t", "x"}, {"z", nullptr}, {"l", {1}}};
    EXPECT_EQ(liczba_pola(r, "n"), 1.5);
    EXPECT_EQ(liczba_pola(r, "t"), std::nullopt);
    EXPECT_EQ(liczba_pola(r, "z"), std::nullopt);
    // The result is an optional: a stored false is a value, distinct from the nullopt given for a
    // field of another type.
    EXPECT_EQ(logiczne_pola(r, "b"), false);
    EXPECT_EQ(logiczne_pola(r, "n"), std::nullopt);
    EXPECT_EQ(tekst_pola(r, "t"), "x");
    EXPECT_EQ(tekst_pola(json::array(), "t"), std::nullopt);
    // The third member marks a field as required. Without it the absent "brak" is accepted, while
    // a field that is present must still have the stated type.
    EXPECT_TRUE(ma_pola(r, {{"n", Typ::liczba, true}, {"z", Typ::liczba_lub_null}, {"l", Typ::tablica_lub_null},
                            {"brak", Typ::tekst}}));
    EXPECT_FALSE(ma_pola(r, {{"t", Typ::liczba}}));
    EXPECT_FALSE(ma_pola(r, {{"brak", Typ::liczba_lub_null, true}}));
    // A value that is not an object fails even when no fields are asked for.
    EXPECT_FALSE(ma_pola(json::array(), {}));
}

}  // namespace
}  // namespace korvana
