#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace korvana {

// What differs between macOS and Linux, in one place.
constexpr bool TO_MACOS =
#ifdef __APPLE__
    true;
#else
    false;
#endif

bool otworz_adres(const std::string& adres);                       // default browser
bool pokaz_w_menedzerze(const std::filesystem::path& sciezka);      // file manager
std::optional<std::uint64_t> wolne_miejsce(const std::filesystem::path& sciezka);
// Copy-on-write clone of the whole file open as `zrodlo` into the file open
// for writing as `cel`; false where the file system cannot (nothing written).
bool klonuj_plik(int zrodlo, int cel);
std::vector<std::filesystem::path> katalogi_woluminow();            // removable volumes
std::filesystem::path sciezka_programu();                           // this executable

}  // namespace korvana
