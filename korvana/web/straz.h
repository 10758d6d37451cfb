#pragma once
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

// Refuses requests that did not come from this dashboard: a Host other than
// the loopback names with our port, a non-GET with a foreign Origin, a POST
// body that is not declared JSON (uploads excepted).
std::optional<Odmowa> sprawdz_zadanie(const httplib::Request& req, int port,
                                      const std::vector<std::string>& wysylki);

}  // namespace korvana::web
