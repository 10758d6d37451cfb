/*
 * Turns raw output into values that tests can compare: XML text into a document, a number into
 * three-decimal text, an HTTP result into JSON and a crate's bytes into track paths. For crates,
 * sciezki_skrzynki passes an empty list to _czytaj, which walks length-prefixed chunks, calls
 * itself on containers and decodes paths with _utf8_z_utf16be. Bad XML and wrong chunk lengths are
 * recorded as gtest failures and the helper still returns, so a test may go on with a partial
 * result.
 */
#include "tests/dj/wsparcie_dj.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace korvana::testy {

pugi::xml_document xml(const std::string& tekst) {
    pugi::xml_document doc;
    const auto wynik = doc.load_string(tekst.c_str());
    EXPECT_TRUE(wynik) << wynik.description() << " przy bajcie " << wynik.offset;
    return doc;
}

std::string trzy_miejsca(double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.3f", x);
    return b;
}

json odpowiedz(const httplib::Result& r) { return r ? parsuj(r->body) : json(); }

std::filesystem::path fixture(const std::string& nazwa) {
    // A non-empty KORVANA_FIXTURES wins. Otherwise the folder is found from this source file's
    // path: two parents up from tests/dj/wsparcie_dj.cpp is tests, then fixtures.
    const char* katalog = std::getenv("KORVANA_FIXTURES");
    const std::filesystem::path baza =
        katalog && *katalog ? std::filesystem::path(katalog) : std::filesystem::path(__FILE__).parent_path().parent_path() / "fixtures";
    return baza / nazwa;
}

namespace {

std::string _utf8_z_utf16be(const std::string& b) {
    std::string wynik;
    auto dodaj = [&](char32_t k) {
        if (k < 0x80) {
            wynik += static_cast<char>(k);
        } else if (k < 0x800) {
            // Example: U+017C gives 0xC0 | 5 = 0xC5 and 0x80 | 0x3C = 0xBC.
            wynik += static_cast<char>(0xC0 | (k >> 6));
            wynik += static_cast<char>(0x80 | (k & 0x3F));
        } else if (k < 0x10000) {
            wynik += static_cast<char>(0xE0 | (k >> 12));
            wynik += static_cast<char>(0x80 | ((k >> 6) & 0x3F));
            wynik += static_cast<char>(0x80 | (k & 0x3F));
        } else {
            wynik += static_cast<char>(0xF0 | (k >> 18));
            wynik += static_cast<char>(0x80 | ((k >> 12) & 0x3F));
            wynik += static_cast<char>(0x80 | ((k >> 6) & 0x3F));
            wynik += static_cast<char>(0x80 | (k & 0x3F));
        }
    };
    // Reads two bytes at a time, high byte first; a single byte left at the end is ignored.
    for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
        char32_t u = (static_cast<unsigned char>(b[i]) << 8) | static_cast<unsigned char>(b[i + 1]);
        if (u >= 0xD800 && u < 0xDC00 && i + 3 < b.size()) {
            const char32_t nizszy = (static_cast<unsigned char>(b[i + 2]) << 8) | static_cast<unsigned char>(b[i + 3]);
            // Joins a surrogate pair: D83C DFB5 gives 0x10000 + (0x3C << 10) + 0x3B5 = 0x1F3B5.
            // The extra i += 2 skips the second half.
            u = 0x10000 + ((u - 0xD800) << 10) + (nizszy - 0xDC00);
            i += 2;
        }
        dodaj(u);
    }
    return wynik;
}

void _czytaj(const std::string& b, std::vector<std::string>& sciezki) {
    std::size_t i = 0;
    while (i + 8 <= b.size()) {
        const std::string znacznik = b.substr(i, 4);
        std::uint32_t n = 0;
        // The length is big-endian and does not count the 8 header bytes: 00 00 01 02 means 258
        // bytes of content.
        for (int k = 0; k < 4; ++k) n = (n << 8) | static_cast<unsigned char>(b[i + 4 + static_cast<std::size_t>(k)]);
        EXPECT_LE(i + 8 + n, b.size()) << "ucięty kawałek " << znacznik;
        const std::string tresc = b.substr(i + 8, n);
        if (znacznik == "ptrk") sciezki.push_back(_utf8_z_utf16be(tresc));
        if (znacznik == "otrk") _czytaj(tresc, sciezki);
        i += 8 + n;
    }
    // Lengths that add up end exactly at the last byte; a remainder shorter than a header, or a
    // chunk reaching too far, fails here.
    EXPECT_EQ(i, b.size());
}

}  // namespace

std::vector<std::string> sciezki_skrzynki(const std::string& bajty) {
    std::vector<std::string> sciezki;
    _czytaj(bajty, sciezki);
    return sciezki;
}

}  // namespace korvana::testy
