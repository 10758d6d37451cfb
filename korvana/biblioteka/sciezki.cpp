/*
 * Tells whether one path lies inside another: both are resolved the same way, and every component
 * of the root must then open the other path.
 */
#include "korvana/biblioteka/sciezki.h"

#include <algorithm>

namespace korvana {
namespace {

std::filesystem::path _rozwiaz(const std::filesystem::path& sciezka) {
    std::error_code ec;
    auto wynik = std::filesystem::weakly_canonical(std::filesystem::absolute(sciezka, ec), ec);
    // If links cannot be resolved, for instance in a loop, the path is compared as written.
    if (ec) wynik = std::filesystem::absolute(sciezka, ec).lexically_normal();
    // "/a/b/" and "/a/b" must compare equal component by component.
    if (wynik.has_relative_path() && wynik.filename().empty()) wynik = wynik.parent_path();
    return wynik;
}

}  // namespace

bool lezy_wewnatrz(const std::filesystem::path& sciezka, const std::filesystem::path& korzen) {
    const auto s = _rozwiaz(sciezka);
    const auto k = _rozwiaz(korzen);
    auto [ks, ss] = std::mismatch(k.begin(), k.end(), s.begin(), s.end());
    return ks == k.end();
}

}  // namespace korvana
