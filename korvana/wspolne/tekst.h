#pragma once
#include <string>
#include <string_view>

namespace korvana {

// Trims Unicode white space (including no-break space) at both ends.
std::string przytnij(std::string_view tekst);
bool bialy_znak(char32_t znak);

// Length in code points; invalid bytes count as one each.
std::size_t liczba_znakow(std::string_view tekst);
// The first / last `n` code points.
std::string pierwsze_znaki(std::string_view tekst, std::size_t n);
std::string ostatnie_znaki(std::string_view tekst, std::size_t n);

std::string nfc(std::string_view tekst);
std::string male_litery(std::string_view tekst);  // Unicode case folding to lower

// NUL and the other control characters (U+0000–U+001F, U+007F): no name taken
// from a request may carry them, the file system would truncate or misread it.
bool ma_znak_sterujacy(std::string_view tekst);

}  // namespace korvana
