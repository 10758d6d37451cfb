#pragma once
// The shared vocabulary: which names are audio, which folders are never the
// library, which words mark a mix version, and how text becomes word tokens.
#include <array>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace korvana {

using Slowa = std::set<std::string, std::less<>>;

inline constexpr std::array<std::string_view, 6> AUDIO_EXT = {".flac", ".mp3", ".wav", ".aiff", ".m4a", ".ogg"};
extern const Slowa SKIP_DIRS;
extern const Slowa MIX_WORDS;
extern const Slowa NOISE;

// The name ends, case-insensitively, with one of AUDIO_EXT.
bool jest_audio(std::string_view nazwa);

// Word tokens in text order, repeats kept: case-folded, Latin accents folded,
// letters and digits of every script kept, NOISE words dropped.
std::vector<std::string> normalize(std::string_view tekst);
// The same folding with NOISE words kept.
std::vector<std::string> slowa_tekstu(std::string_view tekst);

// The tokens that name a mix or edit.
Slowa mix_signature(const std::vector<std::string>& tokeny);

// Smaller is better: flac 0, aiff/aif 1, wav 2, m4a 3, mp3 4, anything else 5.
int format_rank(const std::filesystem::path& sciezka);

}  // namespace korvana
