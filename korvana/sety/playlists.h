#pragma once
// Every set the wizard builds gets its own folder under the downloads root:
// copies of its tracks (cloned where the file system can) and a manifest
// that lists the set and marks the folder as a set folder.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace korvana::playlists {

namespace fs = std::filesystem;

inline constexpr const char* MANIFEST = "_korvana.json";

struct Zebrane {
    std::vector<fs::path> copied, reused, missing, files;
    fs::path folder;
    std::uintmax_t skopiowane_bajty = 0;  // bytes actually written (0 for clones)
};

struct Set {
    std::string name;
    int utworow = 0;
    fs::path folder;
};

fs::path root();
std::string safe_name(const std::string& nazwa);
fs::path folder_for(const std::string& nazwa, bool create = true);
// Copies one file: a clone where the file system allows, else an in-kernel
// copy, else plain reads and writes; under a temporary name first, times and
// permissions kept, so the final name never holds half a file. Returns the
// bytes written (0 for a clone). Throws fs::filesystem_error on failure.
std::uintmax_t fast_copy(const fs::path& zrodlo, const fs::path& cel);
int przenies_analizy(const fs::path& zrodlo, const fs::path& cel);
// `files` follows the order of `zrodla` (the set order). A file already in the
// folder is reused only when its content matches the source's. Throws Blad
// wewnetrzny before copying anything when the disk cannot hold the copies.
// `postep(done, total)` after each source, when given.
Zebrane collect(const std::string& nazwa, const std::vector<fs::path>& zrodla,
                const std::function<void(std::size_t, std::size_t)>& postep = {});
fs::path save_manifest(const std::string& nazwa, const std::vector<fs::path>& pliki);
std::vector<fs::path> load_manifest(const std::string& nazwa);
std::vector<fs::path> audio_in(const std::string& nazwa);
std::vector<Set> wszystkie();

}  // namespace korvana::playlists
