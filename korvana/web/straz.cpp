#include "korvana/web/straz.h"

#include <httplib.h>

#include <algorithm>
#include <string_view>

namespace korvana::web {
namespace {

const char* ODRZUCONE = "żądanie spoza panelu korvany zostało odrzucone";

bool _nasz_host(std::string_view host, int port) {
    const auto dwukropek = host.rfind(':');
    if (dwukropek == std::string_view::npos || host.substr(dwukropek + 1) != std::to_string(port)) return false;
    const auto nazwa = host.substr(0, dwukropek);
    return nazwa == "127.0.0.1" || nazwa == "localhost" || nazwa == "[::1]";
}

}  // namespace

std::optional<Odmowa> sprawdz_zadanie(const httplib::Request& req, int port, const std::vector<std::string>& wysylki) {
    if (!_nasz_host(req.get_header_value("Host"), port)) return Odmowa{403, ODRZUCONE};
    const bool odczyt = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
    if (!odczyt && req.has_header("Origin")) {
        const auto origin = req.get_header_value("Origin");
        if (!origin.starts_with("http://") || !_nasz_host(std::string_view(origin).substr(7), port)) return Odmowa{403, ODRZUCONE};
    }
    // The body is not read yet at this point: judge by its declared length.
    const bool ma_cialo = req.get_header_value<uint64_t>("Content-Length") > 0 || req.has_header("Transfer-Encoding");
    if (req.method == "POST" && ma_cialo) {
        const bool wysylka = std::find(wysylki.begin(), wysylki.end(), req.path) != wysylki.end();
        const auto typ = req.get_header_value("Content-Type");
        if (!wysylka && !typ.starts_with("application/json"))
            return Odmowa{415, "treść żądania musi być JSON-em (Content-Type: application/json)"};
    }
    return std::nullopt;
}

}  // namespace korvana::web
