#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "korvana/web/serwer.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

using testy::SerwerTestowy;

TEST(WebRdzen, StronaGlownaMaStempelWersji) {
    SerwerTestowy s;
    auto r = s.klient().Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.find("__WERSJA__"), std::string::npos);
    EXPECT_NE(r->body.find("0.5.0-"), std::string::npos);
    EXPECT_NE(r->body.find(web::_wersja_statykow()), std::string::npos);
}

TEST(WebRdzen, StempelToNajnowszyCzasEkranow) {
    testy::KatalogTestowy kat;
    testy::ZmiennaTestowa env("KORVANA_STATIC", kat.sciezka().string());
    EXPECT_EQ(web::_wersja_statykow(), "0.5.0-0");  // no ekrany folder
    testy::zapisz_tekst(kat / "ekrany" / "a.js", "");
    testy::zapisz_tekst(kat / "ekrany" / "b.js", "");
    struct timespec czasy[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, (kat / "ekrany" / "a.js").c_str(), czasy, 0);
    czasy[0].tv_sec = czasy[1].tv_sec = 1700000000;
    ::utimensat(AT_FDCWD, (kat / "ekrany" / "b.js").c_str(), czasy, 0);
    EXPECT_EQ(web::_wersja_statykow(), "0.5.0-1700000000");
}

// What the dashboard's warning strip shows: the folder asked for that is not
// there, and every state file found damaged, each in one Polish sentence.
TEST(WebRdzen, StatusNiesieOstrzezenia) {
    SerwerTestowy s;
    testy::ZmiennaTestowa bez_folderu("KORVANA_LIBRARY_FOLDER", "");
    auto ostrzezenia = [&] {
        auto r = s.klient().Get("/api/status");
        return r && r->status == 200 ? parsuj(r->body)["ostrzezenia"] : json();
    };
    EXPECT_EQ(ostrzezenia(), json::array());

    testy::zapisz_tekst(s.dom() / ".korvana" / "config.json", "{\"library_folder\": ");
    auto lista = ostrzezenia();
    ASSERT_EQ(lista.size(), 1u) << lista;
    EXPECT_TRUE(lista[0].get<std::string>().starts_with("plik stanu " +
                                                        (s.dom() / ".korvana" / "config.json").string() +
                                                        " — plik uszkodzony, odłożono jako config.json.uszkodzony-"))
        << lista;

    testy::ZmiennaTestowa brak("KORVANA_LIBRARY_FOLDER", (s.dom() / "Dysk").string());
    lista = ostrzezenia();
    ASSERT_EQ(lista.size(), 2u) << lista;
    EXPECT_EQ(lista[0], "ustawiony folder biblioteki " + (s.dom() / "Dysk").string() +
                            " nie istnieje — używam folderu " + s.biblioteka().string());
}

TEST(WebRdzen, StrazOdrzucaObceZadania) {
    SerwerTestowy s;
    auto& k = s.klient();
    auto obcy_host = k.Get("/api/status", {{"Host", "evil.example"}});
    ASSERT_TRUE(obcy_host);
    EXPECT_EQ(obcy_host->status, 403);
    EXPECT_EQ(parsuj(obcy_host->body)["detail"], "żądanie spoza panelu korvany zostało odrzucone");

    auto obcy_origin = k.Post("/api/status", {{"Origin", "http://evil.example"}}, "{}", "application/json");
    ASSERT_TRUE(obcy_origin);
    EXPECT_EQ(obcy_origin->status, 403);

    auto nasz_origin = k.Post("/api/nie-ma", {{"Origin", "http://127.0.0.1:" + std::to_string(s.port())}}, "{}",
                              "application/json");
    ASSERT_TRUE(nasz_origin);
    EXPECT_EQ(nasz_origin->status, 404);

    auto nie_json = k.Post("/api/nie-ma", "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(nie_json);
    EXPECT_EQ(nie_json->status, 415);

    for (const char* host : {"localhost", "[::1]"}) {
        auto r = k.Get("/api/status", {{"Host", std::string(host) + ":" + std::to_string(s.port())}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << host;
    }
}

TEST(WebRdzen, PlikiStatyczneNieWychodzaPozaFolder) {
    SerwerTestowy s;
    for (const char* sciezka : {"/static/..%2f..%2fetc%2fpasswd", "/static/../../etc/passwd",
                                "/static/%2e%2e/%2e%2e/etc/passwd", "/static/ekrany/..%2f..%2f..%2fCMakeLists.txt"}) {
        auto r = s.klient().Get(sciezka);
        ASSERT_TRUE(r) << sciezka;
        EXPECT_NE(r->status, 200) << sciezka;
        EXPECT_EQ(r->body.find("root:"), std::string::npos);
    }
}

TEST(WebRdzen, NieznaneApiTo404ZPolskimOpisem) {
    SerwerTestowy s;
    auto r = s.klient().Get("/api/nie-ma-takiego");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 404);
    EXPECT_EQ(parsuj(r->body)["detail"], "nie ma takiego adresu API");
}

TEST(WebRdzen, FieldPrzycinaIZamieniaNaTekst) {
    json cialo = {{"a", "  x \u00a0"}, {"b", nullptr}, {"c", 12}, {"d", 1.5}};
    EXPECT_EQ(web::_field(cialo, "a"), "x");
    EXPECT_EQ(web::_field(cialo, "b"), "");
    EXPECT_EQ(web::_field(cialo, "c"), "12");
    EXPECT_EQ(web::_field(cialo, "d"), "1.5");
    EXPECT_EQ(web::_field(cialo, "brak"), "");
    EXPECT_EQ(web::_field(nullptr, "a"), "");
}

}  // namespace
}  // namespace korvana
