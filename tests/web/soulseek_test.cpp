// Soulseek over real HTTP against the fake daemon: the connection light, the
// wishlist and its seeker on a clock the test moves, one-off downloads, and
// the queue and wishlist surviving a restart. The API key never leaves.
#include <gtest/gtest.h>

#include "korvana/soulseek/wishlist.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"
#include "tests/wsparcie/zegar_testowy.h"

namespace korvana {
namespace {

using testy::OpcjeSerwera;
using testy::SerwerTestowy;

const std::string KLUCZ = "tajny-klucz-korvany-0123456789";
const std::string PEER = "dj/../50%ó";  // a stranger's name: never a path of ours

testy::OdpowiedzSlskd _odpowiedz(const std::string& plik, int dlugosc) {
    return {.username = PEER, .files = {{.filename = plik, .size = 9'000'000, .bitRate = 320, .length = dlugosc}}};
}

// Every answer passes here, so the test can say the key never left.
struct Rozmowa {
    SerwerTestowy& s;
    std::string slyszane;

    json get(const std::string& sciezka, int status = 200) { return _odp(s.klient().Get(sciezka), sciezka, status); }
    json post(const std::string& sciezka, const json& cialo, int status = 200) {
        return _odp(s.post_json(sciezka, zrzut(cialo)), sciezka, status);
    }
    json _odp(const httplib::Result& r, const std::string& sciezka, int status) {
        EXPECT_TRUE(r) << sciezka;
        if (!r) return {};
        EXPECT_EQ(r->status, status) << sciezka << ": " << r->body;
        slyszane += r->body;
        return parsuj(r->body);
    }
};

TEST(Soulseek, SwiatloPolaczenia) {
    struct Przypadek {
        const char* opis;
        bool jest, zalogowany;
        std::string klucz_demona;
        const char* level;
        const char* label;
    };
    const Przypadek przypadki[] = {
        {"logged in", true, true, KLUCZ, "green", "Soulseek: połączony"},
        {"not logged in", true, false, KLUCZ, "amber", "Soulseek: rozłączony"},
        {"key rejected", true, true, "inny-klucz-demona-0123456789", "red", "slskd: zły klucz API"},
        {"not running", false, true, KLUCZ, "red", "slskd nie działa"},
    };
    testy::ZmiennaTestowa klucz("KORVANA_SLSKD_API_KEY", KLUCZ);
    for (const auto& p : przypadki) {
        testy::SlskdTestowy slskd({.api_key = p.klucz_demona, .zalogowany = p.zalogowany});
        testy::ZmiennaTestowa url("KORVANA_SLSKD_URL", p.jest ? slskd.url() : "http://127.0.0.1:1");
        testy::ZegarTestowy zegar;
        SerwerTestowy s({.zegar = &zegar});
        Rozmowa r{s};
        const auto stan = r.get("/api/status");
        // Tabs poll the status often: polls within a few seconds are answered
        // without asking slskd again; a later one asks afresh.
        const auto zapytan = slskd.log().size();
        zegar.przesun(2.9);
        EXPECT_EQ(r.get("/api/status"), stan) << p.opis;
        EXPECT_EQ(slskd.log().size(), zapytan) << p.opis;
        zegar.przesun(0.1);
        EXPECT_EQ(r.get("/api/status"), stan) << p.opis;
        if (p.jest) EXPECT_GT(slskd.log().size(), zapytan) << p.opis;
        EXPECT_EQ(stan["level"], p.level) << p.opis;
        EXPECT_EQ(stan["label"], p.label) << p.opis;
        EXPECT_EQ(r.get("/api/slskd")["available"], p.jest && p.klucz_demona == KLUCZ) << p.opis;
        r.get("/api/transfers");
        r.get("/api/wishlist");
        EXPECT_EQ(r.slyszane.find(KLUCZ), std::string::npos) << p.opis;
        if (p.jest && p.klucz_demona == KLUCZ) {
            for (const auto& w : slskd.log()) EXPECT_EQ(w.klucz, KLUCZ) << w.cel;
        }
    }
}

// The seeker in the server: nothing on the first cycle, not searched again
// within six hours, found and fetched on a later cycle.
TEST(Soulseek, PoszukiwaczZnajdujeWKolejnymCyklu) {
    testy::ZegarTestowy zegar;
    testy::SlskdTestowy slskd({.api_key = KLUCZ});
    testy::ZmiennaTestowa url("KORVANA_SLSKD_URL", slskd.url());
    testy::ZmiennaTestowa klucz("KORVANA_SLSKD_API_KEY", KLUCZ);
    SerwerTestowy s({.zegar = &zegar, .uslugi = true});
    Rozmowa r{s};
    int czekania = 1;
    zegar.poczekaj_na_czekania(czekania);  // the seeker waits for its first cycle

    const auto dodane = r.post("/api/wishlist", {{"artist", "Da Hool"}, {"title", "Meet Her"}, {"duration", 240}});
    ASSERT_EQ(dodane["items"].size(), 1u);
    const auto pozycja = [&] { return r.get("/api/wishlist")["items"][0]; };
    // Each wait the seeker begins is a point where nothing moves: look, then let time pass.
    const auto do_ = [&](const std::function<bool()>& dosc) {
        for (;;) {
            zegar.poczekaj_na_czekania(++czekania);
            if (dosc()) return;
            zegar.przesun(soulseek::MIN_SEARCH_GAP_S);
        }
    };
    do_([&] { return pozycja().value("zavu", "") == "szukam"; });
    EXPECT_EQ(pozycja()["opis"], "jeszcze nie ma na Soulseeku");
    EXPECT_EQ(pozycja()["proby"], 1);
    const auto szukan = slskd.log("POST", "/api/v0/searches").size();

    slskd.szukanie("Da Hool Meet Her", {.responses = {_odpowiedz("Music\\Da Hool\\Da Hool - Meet Her.mp3", 241)}});
    zegar.przesun(5 * 3600);
    zegar.poczekaj_na_czekania(++czekania);
    EXPECT_EQ(slskd.log("POST", "/api/v0/searches").size(), szukan) << "searched again within six hours";

    zegar.przesun(3600);
    do_([&] { return pozycja()["found"] == true; });
    const auto p = pozycja();
    EXPECT_EQ(p["zavu"], "zlecone");
    EXPECT_EQ(p["opis"], "pobieranie zlecone: Da Hool - Meet Her.mp3");
    EXPECT_EQ(p["found_hit"]["username"], PEER);
    const auto zlecenia = slskd.log("POST", "/api/v0/transfers/downloads/");
    ASSERT_EQ(zlecenia.size(), 1u);
    // The peer's name is one escaped path segment: no "/", ".." or raw byte of it reaches the path.
    const std::string cel = zlecenia[0].cel.substr(std::string("/api/v0/transfers/downloads/").size());
    EXPECT_EQ(cel.find('/'), std::string::npos) << cel;
    EXPECT_EQ(cel.find(".."), std::string::npos) << cel;
    EXPECT_EQ(cel.find("ó"), std::string::npos) << cel;
    EXPECT_EQ(zlecenia[0].sciezka, "/api/v0/transfers/downloads/" + PEER);
    const auto stan = r.get("/api/wishlist")["poszukiwacz"];
    EXPECT_EQ(stan["dziala"], true);
    EXPECT_EQ(stan["zleconych"], 1);
}

// One-off downloads and confirmations; searches pace themselves on a clock that runs at once.
struct Pobieranie : ::testing::Test {
    testy::ZegarTestowy zegar;
    testy::SlskdTestowy slskd{{.api_key = KLUCZ}};
    testy::ZmiennaTestowa url{"KORVANA_SLSKD_URL", slskd.url()};
    testy::ZmiennaTestowa klucz{"KORVANA_SLSKD_API_KEY", KLUCZ};
    SerwerTestowy s{{.zegar = &zegar}};
    Rozmowa r{s};

    void SetUp() override { zegar.plyn_sam(); }
    void TearDown() override { EXPECT_EQ(r.slyszane.find(KLUCZ), std::string::npos); }
    std::size_t zlecen() { return slskd.log("POST", "/api/v0/transfers/downloads/").size(); }
};

TEST_F(Pobieranie, TylkoPewnyAlboWskazanyPlik) {
    // No proof (another version): refused, nothing fetched.
    slskd.szukanie("Da Hool Meet Her",
                   {.responses = {_odpowiedz("Music\\Da Hool\\Da Hool - Meet Her (Radio Edit).mp3", 200)}});
    r.post("/api/download", {{"artist", "Da Hool"}, {"title", "Meet Her"}, {"duration", 240}}, 400);
    EXPECT_EQ(zlecen(), 0u);

    // Nothing at all: the track goes on the wishlist.
    const auto brak = r.post("/api/download", {{"artist", "Nikt"}, {"title", "Nigdzie"}}, 404);
    EXPECT_EQ(brak["detail"], "brak wyników na Soulseeku — dodano do życzeń");
    ASSERT_EQ(wishlist::items().size(), 1u);
    EXPECT_EQ(wishlist::items()[0].title, "Nigdzie");

    // The user's own pick goes as it is.
    const auto wskazany = r.post("/api/download", {{"artist", "Da Hool"},
                                                   {"title", "Meet Her"},
                                                   {"path", "Music\\Da Hool\\Da Hool - Meet Her (Radio Edit).mp3"},
                                                   {"user", PEER},
                                                   {"size", 9000000}});
    EXPECT_EQ(wskazany["queued"], "Da Hool - Meet Her (Radio Edit).mp3");
    EXPECT_EQ(zlecen(), 1u);
}

TEST_F(Pobieranie, KandydatPotwierdzonyOdrzuconyUsuniety) {
    r.post("/api/wishlist/pobierz", json::object(), 400);
    const auto p = wishlist::add("Da Hool", "Meet Her", 240);
    r.post("/api/wishlist/pobierz", {{"id", p.id}}, 404);  // no candidate yet

    const json kandydat = {{"username", PEER},          {"filename", "Music\\Da Hool - Meet Her.flac"},
                           {"size", 30000000},          {"bitrate", nullptr},
                           {"length_s", 243},           {"is_lossless", true}};
    const auto z_kandydatem = [&] {
        wishlist::aktualizuj(p.id, [&](wishlist::Pozycja& e) {
            e.kandydat = kandydat;
            e.zavu = "do-potwierdzenia";
        });
    };
    z_kandydatem();
    const auto odrzucony = r.post("/api/wishlist/odrzuc", {{"id", p.id}});
    EXPECT_TRUE(odrzucony["item"].value("kandydat", json()).is_null());
    EXPECT_EQ(odrzucony["item"]["odrzucone"], json::array({"Music\\Da Hool - Meet Her.flac"}));
    EXPECT_EQ(zlecen(), 0u);

    z_kandydatem();
    const auto potwierdzony = r.post("/api/wishlist/pobierz", {{"id", p.id}});
    EXPECT_EQ(potwierdzony["ok"], true);
    EXPECT_EQ(potwierdzony["item"]["found"], true);
    EXPECT_EQ(potwierdzony["item"]["opis"], "pobranie zlecone po Twoim potwierdzeniu");
    EXPECT_EQ(zlecen(), 1u);

    EXPECT_TRUE(r.post("/api/wishlist/usun", {{"id", p.id}})["items"].empty());
    r.post("/api/wishlist/usun", {{"id", p.id}}, 404);
}

// A damaged library track wanted again: named from its tags, listed once,
// and started over when it was already fetched.
TEST_F(Pobieranie, PonownePobranieZBiblioteki) {
    testy::ffmpeg(s.biblioteka() / "zepsuty.mp3", testy::metadane("Da Hool", "Meet Her"), 2.0);
    testy::ffmpeg(s.biblioteka() / "x.mp3", {}, 2.0);
    r.post("/api/redownload", {{"file", "x.mp3"}}, 400);

    const auto pierwszy = r.post("/api/redownload", {{"file", "zepsuty.mp3"}});
    EXPECT_EQ(pierwszy["queued"], "Da Hool — Meet Her");
    EXPECT_EQ(pierwszy["juz_byl"], false);
    ASSERT_EQ(wishlist::items().size(), 1u);
    const auto id = wishlist::items()[0].id;
    wishlist::aktualizuj(id, [](wishlist::Pozycja& p) {
        p.found = true;
        p.zavu = "zlecone";
        p.szukano_ts = 1.0;
    });

    EXPECT_EQ(r.post("/api/redownload", {{"file", "zepsuty.mp3"}})["juz_byl"], true);
    ASSERT_EQ(wishlist::items().size(), 1u);
    const auto p = wishlist::items()[0];
    EXPECT_FALSE(p.found);
    EXPECT_TRUE(p.zavu.empty());
    EXPECT_FALSE(p.szukano_ts) << "due for the next search";
}

// The queue and the wishlist live in files: a new server over the same HOME carries on.
TEST(Soulseek, KolejkaIListaPrzetrwajaRestart) {
    testy::DomTestowy dom;
    testy::ZegarTestowy zegar;
    testy::ZmiennaTestowa url("KORVANA_SLSKD_URL", "http://127.0.0.1:1");
    {
        SerwerTestowy s({.zegar = &zegar, .wlasny_dom = false, .uslugi = true});
        Rozmowa r{s};
        EXPECT_EQ(r.post("/api/queue", {{"items", {{{"artist", "Da Hool"}, {"title", "Meet Her"}}}}})["added"], 1);
        r.post("/api/wishlist", {{"artist", "Nikt"}, {"title", "Nigdzie"}});
        r.post("/api/queue", {{"items", json::array()}}, 400);
    }
    SerwerTestowy s({.zegar = &zegar, .wlasny_dom = false, .uslugi = true});
    Rozmowa r{s};
    const auto kolejka = r.get("/api/queue");
    ASSERT_EQ(kolejka["jobs"].size(), 1u);
    EXPECT_EQ(kolejka["jobs"][0]["title"], "Meet Her");
    EXPECT_EQ(kolejka["jobs"][0]["status"], "waiting");
    EXPECT_EQ(kolejka["running"], true);
    const auto lista = r.get("/api/wishlist");
    ASSERT_EQ(lista["items"].size(), 1u);
    EXPECT_EQ(lista["items"][0]["title"], "Nigdzie");
}

}  // namespace
}  // namespace korvana
