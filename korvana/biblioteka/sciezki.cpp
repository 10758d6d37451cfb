#include "korvana/biblioteka/sciezki.h"

#include <algorithm>
#include <ctime>
#include <iostream>

namespace korvana {
namespace {

std::filesystem::path _rozwiaz(const std::filesystem::path& sciezka) {
    std::error_code ec;
    auto wynik = std::filesystem::weakly_canonical(std::filesystem::absolute(sciezka, ec), ec);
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

std::filesystem::path odloz_uszkodzony(const std::filesystem::path& plik, const char* co) {
    const std::string baza = plik.string() + ".uszkodzony-" + std::to_string(std::time(nullptr));
    std::filesystem::path obok = baza;
    std::error_code ec;
    for (int n = 2; std::filesystem::exists(std::filesystem::symlink_status(obok, ec)); ++n) {
        if (n > NAJWIECEJ_PROB_NAZWY) return {};
        obok = baza + "-" + std::to_string(n);
    }
    std::filesystem::rename(plik, obok, ec);
    if (ec) return {};
    std::cerr << "uwaga: " << co << ' ' << plik.string() << " — plik uszkodzony, odłożono jako " << obok.filename().string()
              << '\n';
    return obok;
}

}  // namespace korvana
