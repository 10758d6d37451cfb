#include "korvana/web/straz.h"

#include <httplib.h>

#include <algorithm>
#include <cctype>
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

// "application/json", with parameters such as charset allowed, in any case.
bool _typ_json(std::string_view typ) {
    typ = typ.substr(0, std::min(typ.find(';'), typ.size()));
    while (!typ.empty() && (typ.back() == ' ' || typ.back() == '\t')) typ.remove_suffix(1);
    while (!typ.empty() && (typ.front() == ' ' || typ.front() == '\t')) typ.remove_prefix(1);
    constexpr std::string_view JSON = "application/json";
    return typ.size() == JSON.size() && std::equal(typ.begin(), typ.end(), JSON.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

}  // namespace

std::optional<Odmowa> sprawdz_zadanie(const httplib::Request& req, int port, const std::vector<std::string>& wysylki) {
    if (!_nasz_host(req.get_header_value("Host"), port)) return Odmowa{403, ODRZUCONE};
    const bool odczyt = req.method == "GET" || req.method == "HEAD" || req.method == "OPTIONS";
    if (!odczyt && req.has_header("Origin")) {
        const auto origin = req.get_header_value("Origin");
        if (!origin.starts_with("http://") || !_nasz_host(std::string_view(origin).substr(7), port)) return Odmowa{403, ODRZUCONE};
    }
    // Uploads check their own type and size while they read.
    if (std::find(wysylki.begin(), wysylki.end(), req.path) != wysylki.end()) return std::nullopt;
    // The body is not read yet at this point: judge it by its headers, before
    // a single byte of it is held in memory.
    if (req.has_header("Transfer-Encoding"))
        return Odmowa{411, "treść żądania musi mieć podaną długość (Content-Length)"};
    if (req.get_header_value<uint64_t>("Content-Length") > MAKS_CIALA_JSON)
        return Odmowa{413, "treść żądania jest za duża (najwyżej " + std::to_string(MAKS_CIALA_JSON >> 20) + " MB)"};
    // Every change is asked for with a JSON object, an empty body included, so
    // a plain form or a bare POST from elsewhere cannot trigger one.
    if (!odczyt && !_typ_json(req.get_header_value("Content-Type")))
        return Odmowa{415, "treść żądania musi być JSON-em (Content-Type: application/json)"};
    return std::nullopt;
}

}  // namespace korvana::web
