#pragma once
#include <stdexcept>
#include <string>

namespace korvana {

// The one error type that reaches the user: an HTTP status and a Polish
// sentence. The web core turns it into {"detail": ...}.
struct BladHttp : std::runtime_error {
    int status;
    std::string detail;
    BladHttp(int status_, std::string detail_)
        : std::runtime_error(detail_), status(status_), detail(std::move(detail_)) {}
};

}  // namespace korvana
