#pragma once
// Rekordbox's time axis. Everything the system measures starts at the first
// sample the decoder outputs; Rekordbox does not drop the encoder delay a
// file declares, and plays an upper-case "LAME" info frame as one more frame
// of audio, so its axis is later by a per-file offset. Without the shift,
// grids and cues land 25 to 51 ms early in Rekordbox and on CDJs.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "korvana/biblioteka/cache.h"

namespace korvana::rbczas {

inline constexpr const char* RODZAJ = "rbczas";
// The stored offset: {"s": seconds}.
extern const cache::Rodzaj W_CACHE;
inline constexpr double LIMIT_SONDY_S = 30.0;

struct Pominiecie {
    long probki = 0;  // samples the decoder drops at the start
    long rate = 0;    // the stream's sample rate
};

// The offset in seconds, cached by content. A probe that failed gives 0.0
// and is not cached, so the next export tries again.
double przesuniecie_s(const std::filesystem::path& plik);
// The offset measured now (0.0 when the probe fails).
double zmierz(const std::filesystem::path& plik);
// Nothing when the probe could not run, failed, timed out or gave no JSON.
std::optional<double> _zmierz(const std::filesystem::path& plik);

std::optional<double> do_rekordboxa(const std::filesystem::path& plik, std::optional<double> t);
std::optional<double> z_rekordboxa(const std::filesystem::path& plik, std::optional<double> t);

// Extra samples Rekordbox plays for an upper-case "LAME" info frame: 1152, 576 or 0.
int ramka_lame(const std::filesystem::path& plik);
// What the decoder drops at the start; nothing when the probe failed.
std::optional<Pominiecie> _pominiecie_ffmpeg(const std::filesystem::path& plik);
// The same from ffprobe's JSON output; nothing when it is not JSON.
std::optional<Pominiecie> _pominiecie_z_json(const std::string& wyjscie);

}  // namespace korvana::rbczas
