/*
 * Makes audio files for tests by assembling an ffmpeg command line and running it with a
 * two-minute limit.
 */
#include "tests/wsparcie/ffmpeg_testowy.h"

#include <gtest/gtest.h>

#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace korvana::testy {

void ffmpeg(const std::filesystem::path& wyjscie, const std::vector<std::string>& opcje, double sekundy,
            std::vector<std::string> zrodla) {
    // `sekundy` matters only here: sources passed by the caller must state their own length.
    if (zrodla.empty()) zrodla = {"sine=frequency=440:duration=" + std::to_string(sekundy)};
    std::vector<std::string> argv = {narzedzia::ffmpeg_path(), "-hide_banner", "-loglevel", "error", "-y"};
    for (const auto& z : zrodla) argv.insert(argv.end(), {"-f", "lavfi", "-i", z});
    argv.insert(argv.end(), opcje.begin(), opcje.end());
    argv.push_back(wyjscie.string());
    auto w = uruchom_proces(argv, {.limit_s = 120});
    // ASSERT leaves only this function, so the calling test continues after a failure.
    ASSERT_TRUE(w.ok()) << w.bledy << w.blad;
}

std::vector<std::string> metadane(const std::string& artist, const std::string& title) {
    return {"-metadata", "artist=" + artist, "-metadata", "title=" + title};
}

}  // namespace korvana::testy
