/*
 * Starts the real server on its own thread and hands tests an HTTP client for it. The member order
 * matters: dom_ changes HOME before kontekst_ is built.
 */
#include "tests/wsparcie/serwer_testowy.h"

#include <chrono>
#include <cstdlib>

#include "korvana/web/uslugi.h"


namespace korvana::testy {

SerwerTestowy::SerwerTestowy(OpcjeSerwera opcje)
    : dom_(opcje.wlasny_dom ? std::make_optional<DomTestowy>() : std::nullopt),
      dom_sciezka_(dom_ ? dom_->sciezka() : std::filesystem::path(std::getenv("HOME"))),
      uslugi_(opcje.uslugi),
      obserwator_(opcje.obserwator),
      kontekst_(opcje.zegar ? *opcje.zegar : zegar_systemowy()) {
    biblioteka_ = dom_sciezka_ / "Muzyka";
    std::filesystem::create_directories(biblioteka_);
    // The folder is set before services or requests can look for it.
    kontekst_.stan.set_folder(biblioteka_);
    if (uslugi_) web::uruchom_uslugi_tla(kontekst_, obserwator_);
    // Port 0 lets the system pick a free one.
    port_ = serwer_.zwiaz("127.0.0.1", 0);
    if (port_ <= 0) throw std::runtime_error("nie można związać portu");
    watek_ = std::thread([this] { serwer_.sluchaj(); });
    klient_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
    klient_->set_read_timeout(120, 0);
    // Waits for the first answer, pausing 10 ms after each of at most 200 failed tries.
    for (int i = 0; i < 200 && !klient_->Get("/api/status"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

SerwerTestowy::~SerwerTestowy() {
    serwer_.zatrzymaj();
    // The listening thread ends before the services it shares kontekst_ with.
    if (watek_.joinable()) watek_.join();
    if (uslugi_) web::zatrzymaj_uslugi_tla(kontekst_);
}

httplib::Result SerwerTestowy::post_json(const std::string& sciezka, const std::string& cialo) {
    return klient_->Post(sciezka, cialo, "application/json");
}

}  // namespace korvana::testy
