#pragma once
// Is this downloaded file the wanted recording? Asks whether a short preview's
// audio literally occurs inside the file, whatever the file is called: the
// onset pattern in 16 bands is specific to a recording, while one summed
// envelope mostly follows the kick drum and matches any track of the tempo.
#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvana/playlisty/hosty.h"
#include "korvana/playlisty/track.h"

namespace korvana::soulseek {

inline constexpr int SR = 11025;
inline constexpr std::size_t N_FFT = 512;
inline constexpr std::size_t HOP = 256;
inline constexpr std::size_t N_BANDS = 16;
inline constexpr double MATCH_THRESHOLD = 0.5;
inline constexpr double REJECT_THRESHOLD = 0.3;
inline constexpr std::size_t MIN_WIERSZY = 43;       // about 1 s of pattern
inline constexpr std::size_t MIN_BAJTOW_PROBKI = 10000;  // a smaller preview is no preview

struct MatchResult {
    double score = 0.0;       // 3 decimals
    double offset_s = 0.0;    // where the preview starts in the file, 1 decimal
    std::string verdict = "mismatch";  // "match", "uncertain", "mismatch"
    std::string note;
};
int ranga_werdyktu(const std::string& verdict);  // mismatch 0, uncertain 1, match 2

// Onset strength per band, one row per frame step, each band scaled to unit deviation.
using Wzorzec = std::vector<std::array<double, N_BANDS>>;
Wzorzec _wzorzec(std::span<const float> probki);
// Normalised correlation of `ref` against every alignment inside `plik`; empty
// when `ref` is longer than `plik` or shorter than MIN_WIERSZY.
std::vector<double> _ncc_curve(const Wzorzec& plik, std::span<const std::array<double, N_BANDS>> ref);
// The comparison itself, on patterns; `plik_wierszy` gives the file's length.
MatchResult porownaj(const Wzorzec& plik, const Wzorzec& podglad);

// Mono samples at SR; a decoder that cannot start or time out raises.
std::vector<float> _probki(const std::filesystem::path& plik);
// The file against preview bytes. The preview is decoded from a temporary
// file; when it cannot be decoded or holds too little audio it is no
// evidence, and the answer is absent.
std::optional<MatchResult> verify(const std::filesystem::path& plik, const std::string& podglad);

// Where previews come from: the track's own address and the iTunes search.
struct ZrodlaPodgladu {
    playlisty::Hosty hosty = playlisty::Hosty::z_otoczenia();
};
// (preview bytes, "{artistName} — {trackName}") or absent.
std::optional<std::pair<std::string, std::string>> preview_itunes(const ZrodlaPodgladu& z, const std::string& artist,
                                                                   const std::string& title);
std::optional<std::pair<MatchResult, std::string>> verify_by_name(const ZrodlaPodgladu& z,
                                                                   const std::filesystem::path& plik,
                                                                   const std::string& artist, const std::string& title);
// Absent when no preview could be obtained from any source.
std::optional<MatchResult> verify_track(const ZrodlaPodgladu& z, const std::filesystem::path& plik,
                                        const playlisty::Track& utwor);

}  // namespace korvana::soulseek
