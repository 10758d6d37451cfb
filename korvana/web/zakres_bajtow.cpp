/*
 * Turns an HTTP Range header and a file size into the bytes to send. The first number, the dash
 * and the second number are taken off the front of the text in turn, then the pair is fitted to
 * the size. What follows the second number is not looked at.
 */
#include "korvana/web/zakres_bajtow.h"

#include <limits>
#include <optional>

namespace korvana::web {
namespace {

// Digits at the front of `s` (consumed); nullopt when there are none.
// Values beyond 64 bits saturate, so an absurd end is simply clamped.
std::optional<std::uint64_t> _liczba(std::string_view& s) {
    std::size_t i = 0;
    std::uint64_t wartosc = 0;
    constexpr auto MAX = std::numeric_limits<std::uint64_t>::max();
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        const auto cyfra = static_cast<std::uint64_t>(s[i] - '0');
        // The test comes before the multiplication, which could wrap; once at MAX, the value stays
        // there for further digits.
        wartosc = wartosc > (MAX - cyfra) / 10 ? MAX : wartosc * 10 + cyfra;
        ++i;
    }
    if (i == 0) return std::nullopt;
    s.remove_prefix(i);
    return wartosc;
}

}  // namespace

ZakresBajtow rozbierz_zakres(std::string_view naglowek, std::uint64_t rozmiar) {
    constexpr std::string_view PRZEDROSTEK = "bytes=";
    if (!naglowek.starts_with(PRZEDROSTEK)) return {};
    std::string_view reszta = naglowek.substr(PRZEDROSTEK.size());
    auto pierwsza = _liczba(reszta);
    if (reszta.empty() || reszta.front() != '-') return {};
    reszta.remove_prefix(1);
    auto druga = _liczba(reszta);
    if (!pierwsza && !druga) return {};

    ZakresBajtow z{ZakresBajtow::CZESC};
    // No first number means the last N bytes: of 1000 bytes, -500 gives 500 to 999 and -2000 gives
    // 0 to 999.
    if (!pierwsza) {
        if (*druga == 0) return {ZakresBajtow::NIESPELNIALNY};
        z.start = *druga >= rozmiar ? 0 : rozmiar - *druga;
        z.koniec = rozmiar == 0 ? 0 : rozmiar - 1;
        if (rozmiar == 0) return {ZakresBajtow::NIESPELNIALNY};
        return z;
    }
    z.start = *pierwsza;
    z.koniec = druga ? *druga : (rozmiar == 0 ? 0 : rozmiar - 1);
    // Size 0 leaves here, so rozmiar - 1 below cannot wrap. With 1000 bytes, 900-5000 becomes 900
    // to 999.
    if (rozmiar == 0 || z.start >= rozmiar) return {ZakresBajtow::NIESPELNIALNY};
    if (z.koniec > rozmiar - 1) z.koniec = rozmiar - 1;
    if (z.start > z.koniec) return {ZakresBajtow::NIESPELNIALNY};
    return z;
}

}  // namespace korvana::web
