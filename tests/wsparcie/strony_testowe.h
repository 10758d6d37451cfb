#pragma once
// A local stand-in for the outside web pages the playlist readers read. Every
// request arrives as "/{real host}{path}" (see playlisty::Hosty), so one
// server plays every service. Answers are set per path, optionally with the
// query ("/host/p?x=1" is tried before "/host/p"); anything unset is a 404.
#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvana/playlisty/hosty.h"

namespace korvana::testy {

struct OdpowiedzStrony {
    int status = 200;
    std::string cialo;
    std::string typ = "text/html; charset=utf-8";
    std::vector<std::pair<std::string, std::string>> naglowki;
    enum class Awaria { brak, cisza, obciete } awaria = Awaria::brak;  // never answer / cut the body short
};

class StronyTestowe {
public:
    StronyTestowe();
    ~StronyTestowe();

    // Readers' sources pointed at this server, with a short time-out for the
    // never-answering pages.
    playlisty::Hosty hosty() const;

    void ustaw(const std::string& sciezka, OdpowiedzStrony odpowiedz);
    void ustaw(const std::string& sciezka, std::string cialo, std::string typ = "text/html; charset=utf-8");
    // An answer computed from the request (e.g. a POST body).
    void ustaw(const std::string& sciezka, std::function<OdpowiedzStrony(const httplib::Request&)> obsluga);
    // A committed fixture from tests/fixtures/strony.
    void ustaw_plik(const std::string& sciezka, const std::string& plik, std::string typ = "text/html; charset=utf-8");

    // Every request seen, as "METHOD /host/path?query", in order.
    std::vector<std::string> zadania() const;
    int port() const { return port_; }

private:
    void obsluz(const httplib::Request& req, httplib::Response& res);

    httplib::Server serwer_;
    int port_ = 0;
    std::thread watek_;
    mutable std::mutex mutex_;
    std::condition_variable koniec_;
    bool konczy_ = false;
    std::map<std::string, std::function<OdpowiedzStrony(const httplib::Request&)>> odpowiedzi_;
    std::vector<std::string> zadania_;
};

// The sentence of the import failure `czynnosc` throws, or "(bez błędu)".
std::string blad_importu(const std::function<void()>& czynnosc);

// Text of a committed fixture file under tests/fixtures/strony.
std::string strona_z_pliku(const std::string& plik);

}  // namespace korvana::testy
