#pragma once
// What every fuzzing program shares: a private HOME, files written from the
// input, and the seed corpus each program writes when started with
// -ziarna=FOLDER (then it writes and exits).
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvana::fuzz {

namespace fs = std::filesystem;

// A fresh folder for this process, removed at exit; HOME points at it, so
// every state file and cache store the readers open lies inside.
const fs::path& dom();

// The file holds exactly `tresc` (its folders are made when missing).
void zapisz(const fs::path& plik, std::string_view tresc);
// Everything inside the folder is removed; the folder stays.
void oproznij(const fs::path& folder);

inline std::string_view tekst(const std::uint8_t* dane, std::size_t n) {
    return {reinterpret_cast<const char*>(dane), n};
}

// Readers that tell the format by the name get it from the input's first
// byte: an index into ROZSZERZENIA (modulo), the rest being the file.
inline constexpr std::string_view ROZSZERZENIA[] = {".mp3", ".flac", ".m4a", ".wav", ".aiff", ".ogg", ".mp4", ".aif"};
struct PlikZWejscia {
    std::string_view rozszerzenie;
    std::string_view tresc;
};
PlikZWejscia plik_z_wejscia(const std::uint8_t* dane, std::size_t n);
// The seed form of the same: the extension's index byte, then the file.
std::string z_rozszerzeniem(std::string_view rozszerzenie, std::string_view tresc);

struct Ziarno {
    std::string nazwa;
    std::string tresc;
};
// Defined by each program: its seeds, built from the formats' structure.
std::vector<Ziarno> ziarna();

}  // namespace korvana::fuzz
