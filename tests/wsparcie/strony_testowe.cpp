/*
 * Runs an HTTP server on its own thread that answers each request from a map of handlers, and
 * gives tests the base address that leads readers to it. Every form of ustaw ends in storing one
 * function under a path, which obsluz later copies and calls. One mutex guards the map, the
 * request log and the closing flag, because the test's thread and the server's threads both use
 * them.
 */
#include "tests/wsparcie/strony_testowe.h"

#include "korvana/playlisty/track.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korvana::testy {

StronyTestowe::StronyTestowe() {
    auto obsluga = [this](const httplib::Request& req, httplib::Response& res) { obsluz(req, res); };
    serwer_.Get(".*", obsluga);
    serwer_.Post(".*", obsluga);
    // The port is bound before the thread starts, so hosty() and port() have their final value
    // once the constructor returns.
    port_ = serwer_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("nie można związać portu");
    watek_ = std::thread([this] { serwer_.listen_after_bind(); });
    // stop() does nothing to a server that has not started listening yet, so a
    // test that asks nothing would otherwise hang in the destructor's join.
    while (!serwer_.is_running()) std::this_thread::yield();
}

StronyTestowe::~StronyTestowe() {
    {
        // Setting the flag under the mutex means a handler waiting in obsluz can't miss the
        // wake-up; without it the join could last until that wait runs out.
        std::lock_guard lock(mutex_);
        konczy_ = true;
    }
    koniec_.notify_all();
    serwer_.stop();
    if (watek_.joinable()) watek_.join();
}

playlisty::Hosty StronyTestowe::hosty() const {
    playlisty::Hosty h;
    h.podmiana = "http://127.0.0.1:" + std::to_string(port_);
    h.limit_s_maks = 1.0;
    return h;
}

void StronyTestowe::ustaw(const std::string& sciezka, OdpowiedzStrony odpowiedz) {
    ustaw(sciezka, [odpowiedz](const httplib::Request&) { return odpowiedz; });
}

void StronyTestowe::ustaw(const std::string& sciezka, std::string cialo, std::string typ) {
    ustaw(sciezka, OdpowiedzStrony{200, std::move(cialo), std::move(typ)});
}

void StronyTestowe::ustaw(const std::string& sciezka, std::function<OdpowiedzStrony(const httplib::Request&)> obsluga) {
    std::lock_guard lock(mutex_);
    odpowiedzi_[sciezka] = std::move(obsluga);
}

void StronyTestowe::ustaw_plik(const std::string& sciezka, const std::string& plik, std::string typ) {
    ustaw(sciezka, strona_z_pliku(plik), std::move(typ));
}

std::vector<std::string> StronyTestowe::zadania() const {
    std::lock_guard lock(mutex_);
    return zadania_;
}

void StronyTestowe::obsluz(const httplib::Request& req, httplib::Response& res) {
    std::function<OdpowiedzStrony(const httplib::Request&)> obsluga;
    {
        std::lock_guard lock(mutex_);
        zadania_.push_back(req.method + " " + req.target);
        // The target is compared as sent, still percent-encoded and with its query; the fallback
        // path is decoded and has no query.
        auto it = odpowiedzi_.find(req.target);
        if (it == odpowiedzi_.end()) it = odpowiedzi_.find(req.path);
        // The handler is copied out and called after the lock is released, so it may itself call
        // ustaw or zadania without a deadlock.
        if (it != odpowiedzi_.end()) obsluga = it->second;
    }
    OdpowiedzStrony o = obsluga ? obsluga(req) : OdpowiedzStrony{404, "not found", "text/plain"};
    if (o.awaria == OdpowiedzStrony::Awaria::cisza) {
        std::unique_lock lock(mutex_);
        // Two seconds is twice the limit hosty() sets, so the reader gives up first.
        koniec_.wait_for(lock, std::chrono::seconds(2), [this] { return konczy_; });
        return;
    }
    res.status = o.status;
    for (const auto& [nazwa, wartosc] : o.naglowki) res.set_header(nazwa, wartosc);
    if (o.awaria == OdpowiedzStrony::Awaria::obciete) {
        // Announce the whole body, send half, then drop the connection.
        auto cialo = std::make_shared<std::string>(std::move(o.cialo));
        // For a body of 1000 bytes the first call sends 500; the next comes with offset 500 and
        // its false ends the response early. The shared pointer keeps the body alive after obsluz
        // returns.
        res.set_content_provider(cialo->size(), o.typ, [cialo](size_t offset, size_t, httplib::DataSink& sink) {
            if (offset > 0) return false;
            sink.write(cialo->data(), cialo->size() / 2);
            return true;
        });
        return;
    }
    res.set_content(o.cialo, o.typ);
}

// Exceptions of other types pass through to the test.
std::string blad_importu(const std::function<void()>& czynnosc) {
    try {
        czynnosc();
    } catch (const playlisty::BladImportu& b) {
        return b.detail;
    }
    return "(bez błędu)";
}

std::string strona_z_pliku(const std::string& plik) {
    // Without the variable the path is relative to the working directory.
    const char* fixtures = std::getenv("KORVANA_FIXTURES");
    std::string sciezka = std::string(fixtures ? fixtures : "tests/fixtures") + "/strony/" + plik;
    std::ifstream we(sciezka, std::ios::binary);
    if (!we) throw std::runtime_error("brak pliku testowego " + sciezka);
    std::ostringstream s;
    s << we.rdbuf();
    return s.str();
}

}  // namespace korvana::testy
