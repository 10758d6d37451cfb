#pragma once
#include <cstdint>
#include <string_view>

namespace korvana::web {

// How to answer a Range header for a file of `rozmiar` bytes. Only the first
// range of a list is served; an unreadable header means the whole file.
struct ZakresBajtow {
    enum Rodzaj { CALY, CZESC, NIESPELNIALNY } rodzaj = CALY;
    std::uint64_t start = 0, koniec = 0;  // inclusive, for CZESC
};

ZakresBajtow rozbierz_zakres(std::string_view naglowek, std::uint64_t rozmiar);

}  // namespace korvana::web
