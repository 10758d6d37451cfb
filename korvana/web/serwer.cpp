/*
 * Runs the dashboard's HTTP service from binding a port to a bounded shutdown. Each routed request
 * meets the guard first, then the core pages, the API routes and last the catch-all 404s, since
 * httplib takes the first pattern that matches. Binding stores the port the guard compares Host
 * with, so it has to come before listening. Signals are blocked before the context is built,
 * background services start only once the port is ours, and a detached thread turns a signal into
 * a stop that lets the listening call return.
 */
#include "korvana/web/serwer.h"

#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "korvana/powloka/app.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/straz.h"
#include "korvana/web/trasy.h"
#include "korvana/web/uslugi.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/wersja.h"

namespace korvana::web {

namespace {

constexpr int WATKI_ROBOCZE = 32;  // ten slow analyses must never block a quick request
constexpr int LIMIT_ZAMYKANIA_S = 10;

// The extension is compared exactly, case included: "a.css" gets its type, while "a.CSS" falls
// through to the generic binary type.
std::string _typ_pliku(const std::filesystem::path& p) {
    static const std::pair<const char*, const char*> typy[] = {
        {".html", "text/html; charset=utf-8"}, {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"}, {".css", "text/css; charset=utf-8"},
        {".json", "application/json"}, {".png", "image/png"}, {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"}, {".woff2", "font/woff2"}, {".jpg", "image/jpeg"}};
    const auto ext = p.extension().string();
    for (auto [e, t] : typy)
        if (ext == e) return t;
    return "application/octet-stream";
}

// A file under the static root, or nothing: no `..`, no escape through symlinks.
std::optional<std::filesystem::path> _plik_statyczny(const std::string& wzgledna) {
    // Checked on the raw text, before it becomes a path. An empty name would otherwise resolve to
    // the static root itself.
    if (wzgledna.empty() || wzgledna.find('\0') != std::string::npos || wzgledna.find('\\') != std::string::npos)
        return std::nullopt;
    std::filesystem::path rel(wzgledna);
    if (rel.is_absolute()) return std::nullopt;
    for (const auto& czesc : rel)
        if (czesc == "..") return std::nullopt;
    std::error_code ec;
    // The root is resolved too, because the file is compared with it in resolved form: if the
    // static folder were itself a symlink, no file would match the unresolved prefix.
    auto korzen = std::filesystem::canonical(katalog_statyczny(), ec);
    if (ec) return std::nullopt;
    // canonical needs the path to exist, so a missing file ends here with ec set instead of
    // throwing.
    auto pelna = std::filesystem::canonical(korzen / rel, ec);
    if (ec || !std::filesystem::is_regular_file(pelna, ec)) return std::nullopt;
    // Compared component by component, not as text: with the root /a/static, the file /a/static2/x
    // stops matching at "static2" and is refused, although the string begins the same way.
    auto [k, p] = std::mismatch(korzen.begin(), korzen.end(), pelna.begin(), pelna.end());
    if (k != korzen.end()) return std::nullopt;
    return pelna;
}

void _strona(httplib::Response& res, const std::string& nazwa, bool ze_stemplem) {
    auto tresc = czytaj_plik(katalog_statyczny() / nazwa);
    if (!tresc) {
        odpowiedz_bledem(res, 500, "brak plików panelu (" + nazwa + ")");
        return;
    }
    if (ze_stemplem) {
        const std::string stempel = _wersja_statykow();
        // The 10 is the length of "__WERSJA__". Stepping on by the stamp's length skips the text
        // just put in, so the search cannot find a marker inside it and loop.
        for (size_t i = 0; (i = tresc->find("__WERSJA__", i)) != std::string::npos; i += stempel.size())
            tresc->replace(i, 10, stempel);
    }
    // The browser must ask again before reusing its copy, so a page holding an old stamp is not
    // kept after the screens change.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(*tresc, "text/html; charset=utf-8");
}

void _rejestruj_rdzen(httplib::Server& s) {
    s.Get("/", [](const httplib::Request&, httplib::Response& res) { _strona(res, "index.html", true); });
    s.Get("/stary", [](const httplib::Request&, httplib::Response& res) { _strona(res, "stary.html", false); });
    s.Get(R"(/static/(.*))", [](const httplib::Request& req, httplib::Response& res) {
        auto plik = _plik_statyczny(req.matches[1]);
        // A refused path and a file that could not be read give the same 404.
        auto tresc = plik ? czytaj_plik(*plik) : std::nullopt;
        if (!tresc) {
            odpowiedz_bledem(res, 404, "nie ma takiego pliku panelu");
            return;
        }
        res.set_content(std::move(*tresc), _typ_pliku(*plik));
    });
}

// Must be registered after the real API routes: the patterns cover everything under /api/, so
// placed earlier they would answer in place of the real handlers.
void _rejestruj_brakujace(httplib::Server& s) {
    auto brak = [](const httplib::Request&, httplib::Response& res) {
        odpowiedz_bledem(res, 404, "nie ma takiego adresu API");
    };
    s.Get(R"(/api/.*)", brak);
    s.Post(R"(/api/.*)", brak);
    s.Put(R"(/api/.*)", brak);
    s.Delete(R"(/api/.*)", brak);
    s.Patch(R"(/api/.*)", brak);
}

}  // namespace

// trasy keeps a reference to serwer, so serwer is declared first. The port is atomic because zwiaz
// writes it while the guard reads it on worker threads.
struct Serwer::Wnetrze {
    Kontekst& k;
    httplib::Server serwer;
    Trasy trasy{serwer};
    std::atomic<int> port{0};
};

Serwer::Serwer(Kontekst& k) : w_(std::make_unique<Wnetrze>(k)) {
    auto& s = w_->serwer;
    s.new_task_queue = [] { return new httplib::ThreadPool(WATKI_ROBOCZE); };
    // 512 MiB, the ceiling for any body. Ordinary JSON requests are held to the much lower
    // MAKS_CIALA_JSON by the guard, so in practice this bounds uploads.
    s.set_payload_max_length(512u << 20);
    s.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        auto odmowa = sprawdz_zadanie(req, w_->port.load(), w_->trasy.sciezki_wysylek());
        if (!odmowa) return httplib::Server::HandlerResponse::Unhandled;
        odpowiedz_bledem(res, odmowa->status, odmowa->detail);
        // The refused body stays unread on the connection: it must not be taken for the next request.
        res.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Reached by what Trasy::_chron does not catch: exceptions from the routes registered directly
    // on the server, and thrown values not derived from std::exception.
    s.set_exception_handler([](const httplib::Request& req, httplib::Response& res, std::exception_ptr) {
        std::cerr << "uwaga: nieobsłużony błąd w " << req.method << ' ' << req.path << '\n';
        odpowiedz_bledem(res, 500, "wewnętrzny błąd serwera — spróbuj ponownie");
    });
    s.set_error_handler(httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 416 && req.path == "/api/audio" && !res.has_header("Content-Range")) {
            // The library refused an unreadable Range header before routing.
            res.status = 200;
            // On this path the pre-routing handler has not run, so the guard is called here by
            // hand before any audio is served.
            if (auto odmowa = sprawdz_zadanie(req, w_->port.load(), w_->trasy.sciezki_wysylek()))
                odpowiedz_bledem(res, odmowa->status, odmowa->detail);
            else
                obsluz_audio(w_->k, req, res);
            return httplib::Server::HandlerResponse::Handled;
        }
        // A body written by a handler is kept; only a bare status gets a JSON detail. A response
        // with Content-Range is left as it is, even when its body is empty.
        if (res.body.empty() && !res.has_header("Content-Range"))
            odpowiedz_bledem(res, res.status, res.status == 404 ? "nie znaleziono" : "błąd żądania");
        return httplib::Server::HandlerResponse::Handled;
    }));
    _rejestruj_rdzen(s);
    rejestruj_wszystkie(w_->trasy, k);
    _rejestruj_brakujace(s);
}

Serwer::~Serwer() { zatrzymaj(); }

int Serwer::zwiaz(const std::string& host, int port) {
    int wynik = -1;
    if (port == 0) {
        wynik = w_->serwer.bind_to_any_port(host);
    } else if (w_->serwer.bind_to_port(host, port)) {
        wynik = port;
    }
    if (wynik > 0) w_->port = wynik;
    return wynik;
}

void Serwer::sluchaj() { w_->serwer.listen_after_bind(); }

void Serwer::zatrzymaj() { w_->serwer.stop(); }

std::filesystem::path katalog_statyczny() {
    // An empty variable counts as unset. It is looked up on each call, not remembered.
    if (const char* env = std::getenv("KORVANA_STATIC"); env && *env) return env;
    return KORVANA_STATIC_DOMYSLNY;
}

// Looks at the direct entries of "ekrany" only, not deeper. A folder that is missing or cannot be
// read ends the loop through ec without throwing; if it is missing, the stamp ends in "-0".
// Entries whose stat fails are skipped.
std::string _wersja_statykow() {
    long long najnowszy = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(katalog_statyczny() / "ekrany", ec), koniec; !ec && it != koniec;
         it.increment(ec)) {
        struct stat st {};
        if (::stat(it->path().c_str(), &st) == 0) najnowszy = std::max<long long>(najnowszy, st.st_mtim.tv_sec);
    }
    return std::string(WERSJA) + "-" + std::to_string(najnowszy);
}

int serve(const std::filesystem::path& folder, const std::string& host, int port) {
    // Signals are taken by one thread, so Ctrl+C stops the server cleanly.
    sigset_t sygnaly;
    sigemptyset(&sygnaly);
    sigaddset(&sygnaly, SIGINT);
    sigaddset(&sygnaly, SIGTERM);
    // Threads inherit this mask, so it is set before the context or anything else can start one. A
    // thread without it could take the signal and end the process before sigwait sees it.
    pthread_sigmask(SIG_BLOCK, &sygnaly, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    Kontekst k;
    k.stan.set_folder(folder);
    const auto biblioteka = k.stan._folder();
    Serwer serwer(k);
    // Bound before the background services are started, so a port already taken returns 1 without
    // resuming any queued downloads.
    if (serwer.zwiaz(host, port) < 0) {
        std::cerr << "korvana: nie mogę otworzyć portu " << port << " na " << host << '\n';
        return 1;
    }
    const int wznowione = uruchom_uslugi_tla(k);
    // Holds its own copy of the path. On return from serve the jthread is destroyed before the
    // server and the context: it requests a stop and waits for the cleanup to end.
    std::jthread sprzatanie([biblioteka](std::stop_token stop) { usun_porzucone_zapisy(biblioteka, stop); });
    std::cout << "korvana — dashboard: http://" << host << ':' << port << "  (folder: " << biblioteka.string() << ")"
              << std::endl;
    if (auto uwaga = app::uwaga_o_folderze(biblioteka)) std::cout << "  uwaga: " << *uwaga << std::endl;
    if (wznowione > 0) std::cout << "  wznawiam pobieranie: " << wznowione << " utworów czeka w kolejce" << std::endl;

    // Detached so that serve can return without waiting out the sleep below. When shutdown
    // finishes in time, the process exits and takes this thread with it.
    std::thread([&k, &serwer, sygnaly] {
        int sygnal = 0;
        sigwait(&sygnaly, &sygnal);
        // Work is interrupted before the server stops, because listening returns only after the
        // handlers already running have finished.
        przerwij_prace(k);
        serwer.zatrzymaj();
        // Work that does not stop by itself (one long decode, a stuck disk)
        // must not keep the process alive: every state file is written
        // atomically, so ending here loses nothing already saved.
        std::this_thread::sleep_for(std::chrono::seconds(LIMIT_ZAMYKANIA_S));
        std::cerr << "korvana: praca w toku nie skończyła się w " << LIMIT_ZAMYKANIA_S << " s — kończę mimo to\n";
        // _Exit runs no destructors or exit handlers, which could themselves wait for the stuck
        // work.
        std::_Exit(0);
    }).detach();
    serwer.sluchaj();
    // No handler is running any more here, and the context the services use is still alive.
    zatrzymaj_uslugi_tla(k);
    return 0;
}

}  // namespace korvana::web
