#pragma once
#include <httplib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "korvana/web/kontekst.h"
#include "korvana/web/serwer.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::testy {

struct OpcjeSerwera {
    Zegar* zegar = nullptr;  // the context's clock; the system clock when unset
    // false: the HOME the test has already set, so a second server finds the
    // first one's state (a restart).
    bool wlasny_dom = true;
    bool uslugi = false;  // start the background services as the real start-up does
    // With `uslugi`, the watch folder too (its waits would count among the other services' on a test clock).
    bool obserwator = false;
};

// The real server on a free port, with a temporary HOME and library folder and
// a context of its own (fresh memos and jobs), spoken to over HTTP by
// `klient()` (Host header of the loopback address).
class SerwerTestowy {
public:
    explicit SerwerTestowy(OpcjeSerwera opcje = {});
    ~SerwerTestowy();

    int port() const { return port_; }
    const std::filesystem::path& biblioteka() const { return biblioteka_; }
    const std::filesystem::path& dom() const { return dom_sciezka_; }
    httplib::Client& klient() { return *klient_; }
    web::Kontekst& kontekst() { return kontekst_; }

    // JSON POST with the right content type.
    httplib::Result post_json(const std::string& sciezka, const std::string& cialo);

private:
    std::optional<DomTestowy> dom_;
    std::filesystem::path dom_sciezka_, biblioteka_;
    bool uslugi_ = false, obserwator_ = false;
    web::Kontekst kontekst_;
    web::Serwer serwer_{kontekst_};
    int port_ = 0;
    std::thread watek_;
    std::unique_ptr<httplib::Client> klient_;
};

}  // namespace korvana::testy
