/*
 * Locates the external ffmpeg and ffprobe programs. The bundled folder is searched first, then the
 * folders of PATH in their order, and if neither has the tool its bare name is returned. Nothing
 * is remembered between calls, so a change in the environment takes effect at the next lookup.
 */
#include "korvana/powloka/narzedzia.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "korvana/wspolne/platforma.h"

namespace korvana::narzedzia {
namespace {

// The file type is checked too, because a directory also passes access with X_OK.
bool _wykonywalny(const std::filesystem::path& p) {
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::filesystem::path> _katalog_pakietu() {
    // Taken without checking that the folder exists; if it holds no such tool, _znajdz simply goes
    // on to PATH.
    if (const char* env = std::getenv("KORVANA_FFMPEG_DIR"); env && *env) return std::filesystem::path(env);
    // Only an installed executable (in a folder named bin) has a packaged
    // decoder; a build tree never does, so a stray file there never wins over PATH.
    auto program = sciezka_programu();
    if (!program.empty() && program.parent_path().filename() == "bin") {
        auto katalog = program.parent_path().parent_path() / "ffmpeg";
        std::error_code ec;
        if (std::filesystem::is_directory(katalog, ec)) return katalog;
    }
    return std::nullopt;
}

std::string _znajdz(const std::string& nazwa) {
    if (auto d = _katalog_pakietu()) {
        for (const auto& kandydat : {*d / nazwa, *d / "bin" / nazwa, *d / ".." / "Frameworks" / nazwa,
                                     *d / ".." / "Resources" / nazwa}) {
            if (_wykonywalny(kandydat)) return kandydat.lexically_normal().string();
        }
    }
    if (const char* path = std::getenv("PATH")) {
        std::stringstream s(path);
        std::string katalog;
        while (std::getline(s, katalog, ':')) {
            // An empty entry traditionally means the current directory; it is skipped here.
            if (katalog.empty()) continue;
            auto kandydat = std::filesystem::path(katalog) / nazwa;
            if (_wykonywalny(kandydat)) return kandydat.string();
        }
    }
    // Returning a name instead of an error puts the failure off until the tool is started.
    return nazwa;
}

std::string ffmpeg_path() { return _znajdz("ffmpeg"); }
std::string ffprobe_path() { return _znajdz("ffprobe"); }

}  // namespace korvana::narzedzia
