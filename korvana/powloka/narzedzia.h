#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace korvana::narzedzia {

// Where the bundled decoder lives: KORVANA_FFMPEG_DIR, else the `ffmpeg`
// folder of an installed layout (PREFIX/bin/korvana -> PREFIX/ffmpeg).
std::optional<std::filesystem::path> _katalog_pakietu();
// Full path of a tool, or its bare name when it is nowhere to be found.
std::string _znajdz(const std::string& nazwa);

std::string ffmpeg_path();
std::string ffprobe_path();

}  // namespace korvana::narzedzia
