// The watch folder on a clock the test moves: every scan is one move of 12 s,
// so settling, skipping and retrying are checked scan by scan with real audio.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "korvana/analiza/na_zadanie.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/odkrywanie/obserwator.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/zegar_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using obserwator::Obserwator;

// A short tagged tone; the frequency keeps the contents (and so the cache keys) apart.
void _utwor(const fs::path& plik, int hz, double sekundy = 6.0) {
    auto opcje = testy::metadane("Wykonawca", "Tytuł " + std::to_string(hz));
    testy::ffmpeg(plik, opcje, sekundy, {"sine=frequency=" + std::to_string(hz) + ":duration=" + std::to_string(sekundy)});
}

void _smieci(const fs::path& plik, std::size_t bajtow) {
    std::ofstream o(plik, std::ios::binary);
    for (std::size_t i = 0; i < bajtow; ++i) o.put(static_cast<char>((i * 7919) % 251));
}

void _dopisz(const fs::path& plik) {
    std::ofstream o(plik, std::ios::binary | std::ios::app);
    o << std::string(4096, '\0');
}

// The watcher's thread, one scan per step: the test acts between scans.
class Petla {
public:
    Petla(testy::ZegarTestowy& zegar, Obserwator& o) : zegar_(zegar), o_(o) {}
    // The first scan after a start, a wake-up or a move of the clock has ended.
    void czekaj_na_skan() { zegar_.poczekaj_na_czekania(++czekan_); }
    void nastepny_skan() {
        zegar_.przesun(obserwator::ODSTEP_S);
        czekaj_na_skan();
    }
    obserwator::Status stan() const { return o_.zavu(); }

private:
    testy::ZegarTestowy& zegar_;
    Obserwator& o_;
    int czekan_ = 0;
};

struct Liczniki {
    long long przeanalizowane, nieudane;
    int pominiete;
    bool operator==(const Liczniki&) const = default;
};
void PrintTo(const Liczniki& l, std::ostream* os) {
    *os << "{" << l.przeanalizowane << ", " << l.nieudane << ", " << l.pominiete << "}";
}

struct Przypadek {
    const char* opis;
    std::function<void(const fs::path& folder)> przygotuj;
    // Runs before scan `n` (1-based; the first scan sees what przygotuj left).
    std::function<void(const fs::path& folder, int n)> przed_skanem;
    std::vector<Liczniki> po_skanach;  // {analysed, failed, skipped} after each scan
};

TEST(Obserwator, SkanPoSkanie) {
    const Przypadek przypadki[] = {
        {"copied in one step: analysed on the third scan that sees it, never before",
         [](const fs::path& f) { _utwor(f / "a.mp3", 440); }, nullptr,
         {{0, 0, 0}, {0, 0, 0}, {1, 0, 0}, {1, 0, 0}}},
        {"keeps growing: never analysed while it grows, then like a fresh copy",
         [](const fs::path& f) { _utwor(f / "rosnie.wav", 550); },
         [](const fs::path& f, int n) {
             if (n >= 2 && n <= 5) _dopisz(f / "rosnie.wav");
         },
         {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {1, 0, 0}}},
        {"fully analysed before: never in a pass",
         [](const fs::path& f) {
             _utwor(f / "gotowy.mp3", 660);
             na_zadanie::biblioteczne(f / "gotowy.mp3", false);
         },
         nullptr, {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"damaged: tried once, skipped while unchanged, retried once replaced by another size",
         [](const fs::path& f) { _smieci(f / "zly.mp3", 20000); },
         [](const fs::path& f, int n) {
             if (n == 6) _utwor(f / "zly.mp3", 770);
         },
         {{0, 0, 0}, {0, 0, 0}, {0, 1, 1}, {0, 1, 1}, {0, 1, 1}, {0, 1, 0}, {0, 1, 0}, {1, 1, 0}}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        testy::DomTestowy dom;
        testy::KatalogTestowy folder;
        cache::zapomnij();
        p.przygotuj(folder.sciezka());
        testy::ZegarTestowy zegar;
        PamieciBiblioteki pamieci;
        Obserwator o(pamieci, zegar);
        Petla petla(zegar, o);
        for (int n = 1; n <= static_cast<int>(p.po_skanach.size()); ++n) {
            if (p.przed_skanem) p.przed_skanem(folder.sciezka(), n);
            if (n == 1) {
                o.start(folder.sciezka());
                petla.czekaj_na_skan();
            } else {
                petla.nastepny_skan();
            }
            const auto s = petla.stan();
            EXPECT_EQ((Liczniki{s.przeanalizowane, s.nieudane, s.pominiete_uszkodzone}), p.po_skanach[n - 1])
                << "after scan " << n;
            EXPECT_EQ(s.w_toku, "");
        }
        if (petla.stan().przeanalizowane > 0) {
            for (const auto& plik : fs::directory_iterator(folder.sciezka()))
                EXPECT_FALSE(na_zadanie::brakuje_bibliotecznych(plik.path())) << plik.path();
        }
    }
}

// What the dashboard reads: names, the place in the pass, the scan's age.
TEST(Obserwator, StatusPrzebiegu) {
    testy::DomTestowy dom;
    testy::KatalogTestowy folder;
    _utwor(folder / "pierwszy.mp3", 440);
    _utwor(folder / "drugi.mp3", 880);
    testy::ZegarTestowy zegar;
    PamieciBiblioteki pamieci;
    Obserwator o(pamieci, zegar);
    Petla petla(zegar, o);
    EXPECT_FALSE(o.zavu().ostatni_skan_s_temu);
    o.start(folder.sciezka());
    petla.czekaj_na_skan();
    EXPECT_TRUE(o.zavu().dziala);
    EXPECT_EQ(o.zavu().ostatni_skan_s_temu, 0.0);
    zegar.przesun(5);
    EXPECT_EQ(o.zavu().ostatni_skan_s_temu, 5.0);
    zegar.przesun(obserwator::ODSTEP_S - 5);
    petla.czekaj_na_skan();

    // Switched off while the first file is analysed: the pass ends after that file.
    zegar.przesun(obserwator::ODSTEP_S);
    obserwator::Status w_trakcie;
    while ((w_trakcie = o.zavu()).w_toku.empty() && w_trakcie.przeanalizowane == 0) std::this_thread::yield();
    o.wlacz(false);
    petla.czekaj_na_skan();
    EXPECT_EQ(w_trakcie.w_toku, "drugi.mp3");  // index order: "drugi" sorts first
    EXPECT_EQ(w_trakcie.w_toku_utwor, "Wykonawca - Tytuł 880");
    EXPECT_EQ(w_trakcie.pozycja, 1);
    EXPECT_EQ(w_trakcie.w_przebiegu, 2);

    const auto s = o.zavu();
    EXPECT_EQ(s.przeanalizowane, 1);
    EXPECT_EQ(s.ostatni, "drugi.mp3");
    EXPECT_EQ(s.w_toku, "");
    EXPECT_EQ(s.w_przebiegu, 2);
    EXPECT_EQ(s.pozycja, 1);
    EXPECT_EQ(s.czeka, 1);
    EXPECT_FALSE(s.wlaczony);
    EXPECT_EQ(s.folder, folder.sciezka().string());

    // Off: scans do nothing, not even note their time.
    petla.nastepny_skan();
    EXPECT_EQ(o.zavu().przeanalizowane, 1);
    EXPECT_EQ(o.zavu().ostatni_skan_s_temu, obserwator::ODSTEP_S);
}

// The library moves: the new folder is watched at once, and what was learnt
// of the old folder's files is forgotten (a damaged file there is tried again).
TEST(Obserwator, ZmianaFolderu) {
    testy::DomTestowy dom;
    testy::KatalogTestowy stary, nowy;
    _smieci(stary / "zly.mp3", 30000);
    _utwor(nowy / "dobry.mp3", 500);
    testy::ZegarTestowy zegar;
    PamieciBiblioteki pamieci;
    Obserwator o(pamieci, zegar);
    Petla petla(zegar, o);
    o.start(stary.sciezka());
    petla.czekaj_na_skan();
    for (int i = 0; i < 3; ++i) petla.nastepny_skan();
    EXPECT_EQ(o.zavu().nieudane, 1);
    EXPECT_EQ(o.zavu().pominiete_uszkodzone, 1);

    o.przenies(nowy.sciezka());
    petla.czekaj_na_skan();  // the wake-up: a scan of the new folder now
    EXPECT_EQ(o.zavu().folder, nowy.sciezka().string());
    EXPECT_EQ(o.zavu().pominiete_uszkodzone, 0);
    petla.nastepny_skan();
    petla.nastepny_skan();
    EXPECT_EQ(o.zavu().przeanalizowane, 1);
    EXPECT_EQ(o.zavu().ostatni, "dobry.mp3");

    o.przenies(stary.sciezka());
    petla.czekaj_na_skan();
    petla.nastepny_skan();
    petla.nastepny_skan();
    EXPECT_EQ(o.zavu().nieudane, 2);
}

}  // namespace
}  // namespace korvana

namespace korvana {
namespace {

json _odp(const httplib::Result& r, int status = 200) {
    EXPECT_TRUE(r);
    if (!r) return {};
    EXPECT_EQ(r->status, status) << r->body;
    return parsuj(r->body);
}

// The endpoint: the status as the dashboard reads it, and the switch.
TEST(ApiObserwator, StatusIPrzelacznik) {
    testy::ZegarTestowy zegar;
    testy::SerwerTestowy s({.zegar = &zegar});
    auto get = [&] { return _odp(s.klient().Get("/api/obserwator")); };
    auto post = [&](const std::string& cialo, int status = 200) { return _odp(s.post_json("/api/obserwator", cialo), status); };
    Petla petla(zegar, s.kontekst().obserwator);

    auto st = get();
    EXPECT_EQ(st["wlaczony"], true);
    EXPECT_EQ(st["dziala"], false);
    EXPECT_TRUE(st["ostatni_skan_s_temu"].is_null());
    for (const char* pole : {"folder", "przeanalizowane", "ostatni", "w_toku", "w_toku_utwor", "pominiete_uszkodzone",
                             "w_przebiegu", "pozycja", "czeka", "nieudane"})
        EXPECT_TRUE(st.contains(pole)) << pole;
    EXPECT_NE(post(R"({"wlaczony": "tak"})", 400)["detail"].get<std::string>().find("wlaczony"), std::string::npos);
    st = post(R"({"wlaczony": false})");
    EXPECT_EQ(st["wlaczony"], false);
    EXPECT_EQ(st["dziala"], false);

    // On (the default) starts the watcher on the library folder.
    st = post("{}");
    EXPECT_EQ(st["wlaczony"], true);
    EXPECT_EQ(st["dziala"], true);
    EXPECT_EQ(st["folder"], s.biblioteka().string());
    petla.czekaj_na_skan();
    EXPECT_EQ(get()["ostatni_skan_s_temu"], 0);

    _utwor(s.biblioteka() / "nowy.mp3", 330);
    post(R"({"wlaczony": false})");
    for (int i = 0; i < 3; ++i) petla.nastepny_skan();
    st = get();
    EXPECT_EQ(st["przeanalizowane"], 0);
    EXPECT_EQ(st["ostatni_skan_s_temu"], 3 * obserwator::ODSTEP_S);

    post(R"({"wlaczony": true})");
    petla.czekaj_na_skan();  // switching on scans at once
    petla.nastepny_skan();
    petla.nastepny_skan();
    st = get();
    EXPECT_EQ(st["przeanalizowane"], 1);
    EXPECT_EQ(st["ostatni"], "nowy.mp3");
    EXPECT_EQ(st["czeka"], 0);
}

// The server's start-up starts the watcher on the library folder.
TEST(ApiObserwator, StartujeZSerwerem) {
    testy::SerwerTestowy s({.uslugi = true, .obserwator = true});
    const auto st = _odp(s.klient().Get("/api/obserwator"));
    EXPECT_EQ(st["dziala"], true);
    EXPECT_EQ(st["folder"], s.biblioteka().string());
}

}  // namespace
}  // namespace korvana
