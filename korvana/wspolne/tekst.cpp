/*
 * Measures, cuts, trims, normalizes and parses text, and translates file names between raw bytes
 * and UTF-8. Trimming, counting, cutting and name encoding walk the text through one decoder that
 * advances at least one byte per step, so malformed input neither stops nor stalls them.
 * Normalization goes through utf8proc's mapping and hands malformed text back unchanged. No state
 * is kept between calls.
 */
#include "korvana/wspolne/tekst.h"

#include <utf8proc.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <vector>

namespace korvana {
namespace {

// A decoded code point with its byte offset and length, so callers can slice the original text.
struct Znak {
    std::size_t poczatek, dlugosc;
    char32_t kod;
};

// The code point starting at byte `i`; an invalid byte stands alone as U+FFFD.
Znak _znak(std::string_view tekst, std::size_t i) {
    utf8proc_int32_t kod = 0;
    auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(tekst.data() + i),
                              static_cast<utf8proc_ssize_t>(tekst.size() - i), &kod);
    return {i, n > 0 ? static_cast<std::size_t>(n) : 1, n > 0 ? static_cast<char32_t>(kod) : 0xFFFD};
}

std::vector<Znak> _znaki(std::string_view tekst) {
    std::vector<Znak> wynik;
    for (std::size_t i = 0; i < tekst.size(); i += wynik.back().dlugosc) wynik.push_back(_znak(tekst, i));
    return wynik;
}

std::string _mapuj(std::string_view tekst, int opcje) {
    utf8proc_uint8_t* wynik = nullptr;
    auto n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(tekst.data()),
                          static_cast<utf8proc_ssize_t>(tekst.size()), &wynik,
                          static_cast<utf8proc_option_t>(opcje));
    if (n < 0) return std::string(tekst);  // invalid UTF-8: leave as it is
    std::string s(reinterpret_cast<char*>(wynik), static_cast<std::size_t>(n));
    // utf8proc allocates the output with malloc, so it is copied first and then released with
    // free.
    std::free(wynik);
    return s;
}

// One byte that is not part of valid UTF-8 (utf8proc reports it as U+FFFD of
// length 1; a real U+FFFD takes three bytes).
bool _zly_bajt(std::string_view tekst, const Znak& z) {
    // Valid one-byte sequences are ASCII, so a one-byte unit of 0x80 or more must be a failed
    // decode.
    return z.dlugosc == 1 && static_cast<unsigned char>(tekst[z.poczatek]) >= 0x80;
}

int _hex_bajt(std::string_view dwa) {
    unsigned wynik = 0;
    const auto [koniec, blad] = std::from_chars(dwa.data(), dwa.data() + dwa.size(), wynik, 16);
    // Both characters must be hex digits: "4G" stops after the first and gives -1.
    return blad == std::errc() && koniec == dwa.data() + dwa.size() ? static_cast<int>(wynik) : -1;
}

}  // namespace

bool bialy_znak(char32_t z) {
    // U+FEFF is included, so trimming also drops a byte order mark.
    if (z == ' ' || (z >= 0x09 && z <= 0x0D) || z == 0x85 || z == 0xA0 || z == 0x1680 || (z >= 0x2000 && z <= 0x200A) ||
        z == 0x2028 || z == 0x2029 || z == 0x202F || z == 0x205F || z == 0x3000 || z == 0xFEFF)
        return true;
    return false;
}

// Trimming and cutting scan once without a table of code points: pasted text
// and page text may run to megabytes.
std::string przytnij(std::string_view tekst) {
    // [a, b) spans the first to the last non-blank code point: " x y " gives a = 1, b = 4. Invalid
    // bytes decode to U+FFFD, which is not blank, so they are kept.
    std::size_t a = std::string_view::npos, b = 0;
    for (std::size_t i = 0; i < tekst.size();) {
        const Znak z = _znak(tekst, i);
        if (!bialy_znak(z.kod)) {
            if (a == std::string_view::npos) a = i;
            b = i + z.dlugosc;
        }
        i += z.dlugosc;
    }
    return a == std::string_view::npos ? std::string() : std::string(tekst.substr(a, b - a));
}

std::size_t liczba_znakow(std::string_view tekst) { return _znaki(tekst).size(); }

std::string pierwsze_znaki(std::string_view tekst, std::size_t n) {
    std::size_t i = 0;
    for (; i < tekst.size() && n > 0; --n) i += _znak(tekst, i).dlugosc;
    return std::string(tekst.substr(0, i));
}

std::string ostatnie_znaki(std::string_view tekst, std::size_t n) {
    auto znaki = _znaki(tekst);
    // Also keeps the subtraction below from wrapping when n exceeds the count.
    if (n >= znaki.size()) return std::string(tekst);
    return std::string(tekst.substr(znaki[znaki.size() - n].poczatek));
}

std::string nfc(std::string_view tekst) { return _mapuj(tekst, UTF8PROC_STABLE | UTF8PROC_COMPOSE); }

std::string male_litery(std::string_view tekst) {
    // Folding can change the length: "ß" becomes "ss".
    return _mapuj(tekst, UTF8PROC_STABLE | UTF8PROC_COMPOSE | UTF8PROC_CASEFOLD);
}

std::string nazwa_do_api(std::string_view nazwa) {
    const auto znaki = _znaki(nazwa);
    const bool poprawna = std::none_of(znaki.begin(), znaki.end(), [&](const Znak& z) { return _zly_bajt(nazwa, z); });
    if (poprawna) return std::string(nazwa);
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string wynik;
    wynik.reserve(nazwa.size() + 16);
    for (const auto& z : znaki) {
        const auto bajt = static_cast<unsigned char>(nazwa[z.poczatek]);
        // Once one byte is escaped, '%' must be too: "a%" followed by the byte E9 becomes
        // "a%25%E9".
        if (_zly_bajt(nazwa, z) || bajt == '%') {
            wynik += '%';
            wynik += HEX[bajt >> 4];
            wynik += HEX[bajt & 0xF];
        } else {
            wynik.append(nazwa.substr(z.poczatek, z.dlugosc));
        }
    }
    return wynik;
}

std::string nazwa_z_api(std::string_view tekst) {
    std::string wynik;
    wynik.reserve(tekst.size());
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        // -1 fails both tests below, so an incomplete or non-hex escape is copied literally. "%41"
        // stays as well, since 0x41 is ASCII that the encoder does not escape.
        const int bajt = tekst[i] == '%' && i + 2 < tekst.size() ? _hex_bajt(tekst.substr(i + 1, 2)) : -1;
        // Only what nazwa_do_api writes: bytes that cannot stand alone in UTF-8, and '%'.
        if (bajt >= 0x80 || bajt == '%') {
            wynik += static_cast<char>(bajt);
            i += 2;
        } else {
            wynik += tekst[i];
        }
    }
    return wynik;
}

bool ma_znak_sterujacy(std::string_view tekst) {
    return std::any_of(tekst.begin(), tekst.end(), [](char c) {
        // With a signed char, UTF-8 bytes from 0x80 up would be negative and count as control
        // characters.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

std::string rozszerzenie(const std::filesystem::path& plik) {
    // The last suffix counts, so "a.tar.GZ" gives ".gz", and a leading-dot name such as ".profile"
    // gives nothing.
    std::string e = plik.extension().string();
    for (auto& c : e)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return e;
}

std::optional<double> parsuj_liczbe(std::string_view tekst, bool caly) {
    const std::string z_zerem(tekst);  // strtod needs the terminating NUL
    char* koniec = nullptr;
    const double x = std::strtod(z_zerem.c_str(), &koniec);
    // An end pointer still at the start means strtod read no number. "12kg" gives 12 without
    // `caly` and nothing with it; strtod skips leading white space in both cases.
    if (koniec == z_zerem.c_str() || (caly && koniec != z_zerem.c_str() + z_zerem.size())) return std::nullopt;
    return x;
}

std::optional<std::pair<std::string, std::string>> artysta_i_tytul(std::string_view nazwa) {
    const auto poz = nazwa.find(" - ");
    if (poz == std::string_view::npos) return std::nullopt;
    // Later separators stay in the second part: "A - B - C" gives "A" and "B - C".
    return std::pair{std::string(nazwa.substr(0, poz)), std::string(nazwa.substr(poz + 3))};
}

}  // namespace korvana
