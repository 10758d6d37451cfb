#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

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

// File names are bytes, answers are UTF-8 text. A name as answer text keeps
// valid UTF-8 as it is and writes every other byte as "%XX" (and then '%'
// itself as "%25", so the way back is exact); valid UTF-8 names, '%' included,
// come out unchanged. `nazwa_z_api` undoes it; a caller resolving a request
// tries the value literally first, since a real name may contain "%E9".
std::string nazwa_do_api(std::string_view nazwa);
std::string nazwa_z_api(std::string_view tekst);

// The file's extension with its dot, ASCII letters lower-cased (".mp3");
// empty when there is none.
std::string rozszerzenie(const std::filesystem::path& plik);

// A decimal number in strtod's syntax at the start of `tekst`; with `caly`
// it must fill the whole text. Nothing when there is no number there. The
// value may be infinite or NaN: callers decide what they accept.
std::optional<double> parsuj_liczbe(std::string_view tekst, bool caly = true);

// "Artist - Title" split at the first " - " (parts not trimmed); nothing
// when the name has no such separator.
std::optional<std::pair<std::string, std::string>> artysta_i_tytul(std::string_view nazwa);

// NUL and the other control characters (U+0000–U+001F, U+007F): no name taken
// from a request may carry them, the file system would truncate or misread it.
bool ma_znak_sterujacy(std::string_view tekst);

}  // namespace korvana
