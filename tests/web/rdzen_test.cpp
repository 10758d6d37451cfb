/*
 * Checks the web layer's ground rules: the version stamp, the warnings in the status, which
 * requests are turned away, and how errors become answers. Most tests start a SerwerTestowy and
 * send it real HTTP through klient(); _surowe_zadanie goes below that client, to a plain socket,
 * for requests whose body is announced but not sent. The error test runs its own httplib server on
 * a thread, so it must stop the server before joining. The stamp and field tests call web
 * functions directly, with no server at all.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>
#include <thread>

#include "korvana/biblioteka/cache.h"
#include "korvana/web/serwer.h"
#include "korvana/web/straz.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

using testy::SerwerTestowy;

// Sends `zadanie` as it stands and returns what the server answers.
std::string _surowe_zadanie(int port, const std::string& zadanie) {
    const int gniazdo = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in adres{};
    adres.sin_family = AF_INET;
    adres.sin_port = htons(static_cast<uint16_t>(port));
    adres.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string wynik;
    // A failed connect or a short send leaves the result empty, so a caller checking the status
    // line fails instead of waiting.
    if (::connect(gniazdo, reinterpret_cast<sockaddr*>(&adres), sizeof adres) == 0 &&
        ::send(gniazdo, zadanie.data(), zadanie.size(), 0) == static_cast<ssize_t>(zadanie.size())) {
        char bufor[4096];
        // recv gives 0 when the server closes and -1 on an error; either ends the loop with what
        // has arrived so far.
        for (ssize_t n; (n = ::recv(gniazdo, bufor, sizeof bufor, 0)) > 0;) {
            wynik.append(bufor, static_cast<std::size_t>(n));
            // A kept-alive connection may stay open after the answer, so waiting for the close
            // could stall. The end of the headers plus one closing brace is enough for a flat JSON
            // error; a nested object could be cut at its first brace.
            if (wynik.find("\r\n\r\n") != std::string::npos && wynik.find('}') != std::string::npos) break;
        }
    }
    ::close(gniazdo);
    return wynik;
}

TEST(WebRdzen, StronaGlownaMaStempelWersji) {
    SerwerTestowy s;
    auto r = s.klient().Get("/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // The placeholder must be replaced on the way out, not served as it lies in the page.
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
    // The pair holds the access time and the modification time, in that order; both are set so the
    // files' real creation time plays no part.
    struct timespec czasy[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, (kat / "ekrany" / "a.js").c_str(), czasy, 0);
    czasy[0].tv_sec = czasy[1].tv_sec = 1700000000;
    ::utimensat(AT_FDCWD, (kat / "ekrany" / "b.js").c_str(), czasy, 0);
    // With a.js at 1000 and b.js at 1700000000 the stamp ends in 1700000000: the newest time, not
    // a sum or the first file found.
    EXPECT_EQ(web::_wersja_statykow(), "0.5.0-1700000000");
}

// What the dashboard's warning strip shows: the folder asked for that is not
// there, and every state file found damaged, each in one Polish sentence.
TEST(WebRdzen, StatusNiesieOstrzezenia) {
    SerwerTestowy s;
    testy::ZmiennaTestowa bez_folderu("KORVANA_LIBRARY_FOLDER", "");
    // A failed request yields null, which equals no array and has size 0, so it cannot pass for an
    // empty list of warnings.
    auto ostrzezenia = [&] {
        auto r = s.klient().Get("/api/status");
        return r && r->status == 200 ? parsuj(r->body)["ostrzezenia"] : json();
    };
    EXPECT_EQ(ostrzezenia(), json::array());

    // The object breaks off after the colon, so the settings file cannot be parsed.
    testy::zapisz_tekst(s.dom() / ".korvana" / "config.json", "{\"library_folder\": ");
    auto lista = ostrzezenia();
    ASSERT_EQ(lista.size(), 1u) << lista;
    // Only the beginning is compared, because the set-aside copy's name goes on after the last
    // dash.
    EXPECT_TRUE(lista[0].get<std::string>().starts_with("plik stanu " +
                                                        (s.dom() / ".korvana" / "config.json").string() +
                                                        " — plik uszkodzony, odłożono jako config.json.uszkodzony-"))
        << lista;

    // This folder is never created, so the server falls back to the library it already has.
    testy::ZmiennaTestowa brak("KORVANA_LIBRARY_FOLDER", (s.dom() / "Dysk").string());
    lista = ostrzezenia();
    // The damaged file was reported by the earlier request and is still listed beside the new
    // warning, which comes first.
    ASSERT_EQ(lista.size(), 2u) << lista;
    EXPECT_EQ(lista[0], "ustawiony folder biblioteki " + (s.dom() / "Dysk").string() +
                            " nie istnieje — używam folderu " + s.biblioteka().string());
}

TEST(WebRdzen, StrazOdrzucaObceZadania) {
    SerwerTestowy s;
    auto& k = s.klient();
    // The connection still goes to the test server; only the Host header claims another name.
    auto obcy_host = k.Get("/api/status", {{"Host", "evil.example"}});
    ASSERT_TRUE(obcy_host);
    EXPECT_EQ(obcy_host->status, 403);
    EXPECT_EQ(parsuj(obcy_host->body)["detail"], "żądanie spoza panelu korvany zostało odrzucone");

    auto obcy_origin = k.Post("/api/status", {{"Origin", "http://evil.example"}}, "{}", "application/json");
    ASSERT_TRUE(obcy_origin);
    EXPECT_EQ(obcy_origin->status, 403);

    // The panel's own origin gets past the guard: 404 instead of 403 shows that the request went
    // on to the search for a route.
    auto nasz_origin = k.Post("/api/nie-ma", {{"Origin", "http://127.0.0.1:" + std::to_string(s.port())}}, "{}",
                              "application/json");
    ASSERT_TRUE(nasz_origin);
    EXPECT_EQ(nasz_origin->status, 404);

    // This address does not exist either, yet the answer is 415, so the body's type is judged
    // before the missing route.
    auto nie_json = k.Post("/api/nie-ma", "a=1", "application/x-www-form-urlencoded");
    ASSERT_TRUE(nie_json);
    EXPECT_EQ(nie_json->status, 415);

    // Other loopback names are accepted along with the port. The IPv6 address needs brackets,
    // since a colon also separates the port.
    for (const char* host : {"localhost", "[::1]"}) {
        auto r = k.Get("/api/status", {{"Host", std::string(host) + ":" + std::to_string(s.port())}});
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 200) << host;
    }
}

TEST(WebRdzen, ZmianaWymagaObiektuJsonZTypemJson) {
    SerwerTestowy s;
    const auto plik = s.biblioteka() / "a.flac";
    testy::zapisz_tekst(plik, "bajty");
    // This entry is the witness: it must outlive each refused request and vanish after the
    // accepted one.
    cache::put(plik, "quality", {{"grade", "A"}});
    auto& k = s.klient();
    struct Przypadek {
        const char* opis;
        std::string cialo, typ;
        int status;
    };
    // A wrong or absent type gives 415 and a right type with a wrong body gives 400. The jsonp
    // case catches a check that compares only the beginning of the type.
    const Przypadek przypadki[] = {
        {"empty form post", "", "application/x-www-form-urlencoded", 415},
        {"empty post without a type", "", "", 415},
        {"text/plain json", "{}", "text/plain", 415},
        {"look-alike type", "{}", "application/jsonp", 415},
        {"empty json body", "", "application/json", 400},
        {"list", R"([["harmonic"]])", "application/json", 400},
        {"string", R"("x")", "application/json", 400},
        {"null", "null", "application/json", 400},
        {"not json", "{", "application/json", 400},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        auto r = p.typ.empty() ? k.Post("/api/cache/wyczysc") : k.Post("/api/cache/wyczysc", p.cialo, p.typ);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status);
        EXPECT_TRUE(parsuj(r->body)["detail"].is_string());
        EXPECT_TRUE(cache::get(plik, "quality"));
    }
    // A body over the limit, or of unknown length, is refused from the headers
    // alone, before one byte of it is sent.
    const std::string poczatek = "POST /api/cache/wyczysc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(s.port()) +
                                 "\r\nContent-Type: application/json\r\n";
    // The first case announces 100 MiB (104857600 bytes); chunked encoding gives no total in
    // advance, hence 411 instead of 413.
    for (auto [naglowek, status] : {std::pair{"Content-Length: 104857600", "413"}, {"Transfer-Encoding: chunked", "411"}}) {
        const std::string odpowiedz = _surowe_zadanie(s.port(), poczatek + naglowek + "\r\n\r\n");
        EXPECT_TRUE(odpowiedz.starts_with(std::string("HTTP/1.1 ") + status)) << odpowiedz;
        EXPECT_NE(odpowiedz.find("\"detail\""), std::string::npos);
        EXPECT_TRUE(cache::get(plik, "quality"));
    }

    // A charset parameter after the type is allowed, and an empty object is a sufficient body.
    auto r = k.Post("/api/cache/wyczysc", "{}", "application/json; charset=UTF-8");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(cache::get(plik, "quality"));
}

TEST(WebRdzen, PlikiStatyczneNieWychodzaPozaFolder) {
    SerwerTestowy s;
    // The paths climb out with encoded slashes, plain dots and encoded dots, because each form is
    // decoded or normalised at a different point.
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

// Every error kind a feature raises reaches the user with its status and its own sentence.
TEST(WebRdzen, RodzajBleduWyznaczaStatusIZachowujeZdanie) {
    // A bare server with a single route, which throws whichever error the query asks for.
    httplib::Server serwer;
    web::Trasy trasy(serwer);
    trasy.get("/api/blad", [](const web::Zadanie& z) -> json {
        const int numer = std::stoi(z.param("rodzaj"));
        if (numer < 0) throw std::runtime_error("szczegóły, których użytkownik nie widzi");
        // The quotes, the dash and the Polish letter show that the sentence survives JSON escaping
        // and UTF-8 unchanged.
        throw Blad(static_cast<RodzajBledu>(numer), "zdanie nr " + z.param("rodzaj") + " — „ż”");
    });
    // Binding comes before the thread starts, so the port is already known when the client is
    // built.
    const int port = serwer.bind_to_any_port("127.0.0.1");
    std::thread watek([&] { serwer.listen_after_bind(); });
    httplib::Client klient("127.0.0.1", port);
    const std::pair<RodzajBledu, int> przypadki[] = {
        {RodzajBledu::niepoprawne, 400},        {RodzajBledu::nie_znaleziono, 404}, {RodzajBledu::konflikt, 409},
        {RodzajBledu::brak_narzedzia, 503},     {RodzajBledu::zajety, 503},         {RodzajBledu::wewnetrzny, 500},
        {RodzajBledu::narzedzie_zawiodlo, 500},
    };
    for (const auto& [rodzaj, status] : przypadki) {
        const auto numer = std::to_string(static_cast<int>(rodzaj));
        SCOPED_TRACE(numer);
        auto r = klient.Get("/api/blad?rodzaj=" + numer);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, status);
        // The whole object is compared, so an extra field beside detail would fail too.
        EXPECT_EQ(parsuj(r->body), json({{"detail", "zdanie nr " + numer + " — „ż”"}}));
    }
    // -1 takes the runtime_error branch: the user gets a general sentence, and the exception's own
    // text stays inside.
    auto r = klient.Get("/api/blad?rodzaj=-1");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_EQ(parsuj(r->body)["detail"], "wewnętrzny błąd serwera — spróbuj ponownie");
    // listen_after_bind blocks its thread until the server is stopped, so join would never return
    // if it came first.
    serwer.stop();
    watek.join();
}

TEST(WebRdzen, FieldPrzycinaIZamieniaNaTekst) {
    // The value ends in a no-break space, which trimming by ASCII whitespace alone would leave
    // behind.
    json cialo = {{"a", "  x \u00a0"}, {"b", nullptr}, {"c", 12}, {"d", 1.5}};
    EXPECT_EQ(web::_field(cialo, "a"), "x");
    EXPECT_EQ(web::_field(cialo, "b"), "");
    EXPECT_EQ(web::_field(cialo, "c"), "12");
    EXPECT_EQ(web::_field(cialo, "d"), "1.5");
    EXPECT_EQ(web::_field(cialo, "brak"), "");
    // A body that is null instead of an object reads like one without the field.
    EXPECT_EQ(web::_field(nullptr, "a"), "");
}

}  // namespace
}  // namespace korvana
