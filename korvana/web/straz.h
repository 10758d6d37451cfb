#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace httplib {
struct Request;
}

namespace korvana::web {

struct Odmowa {
    int status;
    std::string detail;
};

// JSON bodies hold a few fields or a list of paths; anything bigger is refused unread.
inline constexpr std::uint64_t MAKS_CIALA_JSON = 4u << 20;

// Refuses requests that did not come from this dashboard: a Host other than
// the loopback names with our port, a non-GET with a foreign Origin, a non-GET
// not declared JSON (empty bodies included), a body without a declared length
// or longer than MAKS_CIALA_JSON. Uploads are left to their own checks.
std::optional<Odmowa> sprawdz_zadanie(const httplib::Request& req, int port,
                                      const std::vector<std::string>& wysylki);

}  // namespace korvana::web
