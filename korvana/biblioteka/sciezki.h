#pragma once
#include <filesystem>

namespace korvana {

// Whether `sciezka` lies inside `korzen` (or is it), compared by path
// components after resolving symlinks, so neither "..", a name sharing a text
// prefix ("/muzyka2" vs "/muzyka") nor a link pointing outside gets through.
// Parts that do not exist yet are taken as written.
bool lezy_wewnatrz(const std::filesystem::path& sciezka, const std::filesystem::path& korzen);

// Moves a damaged file aside as "NAME.uszkodzony-TIMESTAMP" (with "-2", "-3"
// … when that name is taken, so no earlier copy is lost) and warns about it
// on stderr, naming it `co`. Returns the new path, empty when the move failed.
std::filesystem::path odloz_uszkodzony(const std::filesystem::path& plik, const char* co);

}  // namespace korvana
