/*
 * Feeds a table of Range header texts and file sizes to rozbierz_zakres and checks the kind of
 * answer, plus the bounds when a part is due. Both bounds are inclusive.
 */
#include "korvana/web/zakres_bajtow.h"

#include <gtest/gtest.h>

namespace korvana::web {
namespace {

TEST(ZakresBajtow, TabelaPrzypadkow) {
    using Z = ZakresBajtow;
    struct Przypadek {
        const char* naglowek;
        std::uint64_t rozmiar;
        Z::Rodzaj rodzaj;
        std::uint64_t start, koniec;
    };
    // A suffix counts from the end, so -500 of 1000 gives 500 to 999. An end past the file, even
    // one too big for 64 bits, is cut to 999. A list yields its first range.
    const Przypadek przypadki[] = {
        {"", 1000, Z::CALY, 0, 0},
        {"bytes=-500", 1000, Z::CZESC, 500, 999},
        {"bytes=-5000", 1000, Z::CZESC, 0, 999},
        {"bytes=-0", 1000, Z::NIESPELNIALNY, 0, 0},
        {"bytes=2000-", 1000, Z::NIESPELNIALNY, 0, 0},
        {"bytes=5-2", 1000, Z::NIESPELNIALNY, 0, 0},
        {"bytes=0-99999", 1000, Z::CZESC, 0, 999},
        {"bytes=0-999999999999999999999999", 1000, Z::CZESC, 0, 999},
        {"bytes=abc", 1000, Z::CALY, 0, 0},
        {"bytes=-", 1000, Z::CALY, 0, 0},
        {"bytes=0-1,5-6", 1000, Z::CZESC, 0, 1},
        {"bytes=0-", 0, Z::NIESPELNIALNY, 0, 0},
        {"bytes=0-", 3000000, Z::CZESC, 0, 2999999},
        {"items=0-5", 1000, Z::CALY, 0, 0},
    };
    for (const auto& p : przypadki) {
        auto z = rozbierz_zakres(p.naglowek, p.rozmiar);
        EXPECT_EQ(z.rodzaj, p.rodzaj) << p.naglowek;
        // Other rows hold zeros only as fillers.
        if (p.rodzaj == Z::CZESC) {
            EXPECT_EQ(z.start, p.start) << p.naglowek;
            EXPECT_EQ(z.koniec, p.koniec) << p.naglowek;
        }
    }
}

}  // namespace
}  // namespace korvana::web
