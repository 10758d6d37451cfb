#pragma once
#include <filesystem>
#include <string>
#include <vector>

namespace korvana::testy {

// Encodes generated lavfi sources (a 440 Hz tone by default) with the real
// ffmpeg; `opcje` go before the output name. Fails the test when ffmpeg fails.
void ffmpeg(const std::filesystem::path& wyjscie, const std::vector<std::string>& opcje, double sekundy = 3.0,
            std::vector<std::string> zrodla = {});

std::vector<std::string> metadane(const std::string& artist, const std::string& title);

}  // namespace korvana::testy
