#pragma once
#include <filesystem>
#include <memory>
#include <string>

namespace korvana::web {

struct Kontekst;

// The HTTP service: loopback only, request guard, static files, every route.
// The context must outlive the server.
class Serwer {
public:
    explicit Serwer(Kontekst& k);
    ~Serwer();
    // Binds host:port (0 = any free port); returns the bound port or -1.
    int zwiaz(const std::string& host, int port);
    void sluchaj();    // blocks until zatrzymaj()
    void zatrzymaj();

private:
    struct Wnetrze;
    std::unique_ptr<Wnetrze> w_;
};

// Static root (KORVANA_STATIC, else the dashboard folder of the source tree)
// and the stamp "{WERSJA}-{newest mtime in ekrany}".
std::filesystem::path katalog_statyczny();
std::string _wersja_statykow();

// Builds the context for the folder, starts background services, prints the
// start line and serves until SIGINT/SIGTERM. Returns the process exit code.
int serve(const std::filesystem::path& folder, const std::string& host = "127.0.0.1", int port = 8756);

}  // namespace korvana::web
