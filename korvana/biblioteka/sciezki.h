#pragma once
#include <filesystem>

#include "korvana/wspolne/plik_stanu.h"  // odloz_uszkodzony

namespace korvana {

// How many numbered names a search for a free name tries before giving up:
// no file system holds that many twins, and a path the system cannot name
// (one with a NUL byte) must not spin forever.
inline constexpr int NAJWIECEJ_PROB_NAZWY = 10000;

// Whether `sciezka` lies inside `korzen` (or is it), compared by path
// components after resolving symlinks, so neither "..", a name sharing a text
// prefix ("/muzyka2" vs "/muzyka") nor a link pointing outside gets through.
// Parts that do not exist yet are taken as written.
bool lezy_wewnatrz(const std::filesystem::path& sciezka, const std::filesystem::path& korzen);

}  // namespace korvana
