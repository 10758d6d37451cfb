#pragma once
// Linking our XML into the DJ program's own settings, so its side panel lists
// the sent sets after each start. Only one value of its settings text is ever
// replaced; the rest of the file stays byte for byte.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::rekordbox {

namespace fs = std::filesystem;

struct InstallResult {
    bool ok = false;
    std::string message;
    std::string settings_path;
    std::string previous;
    std::string backup;
};

// Whether the program runs: true or false, or nothing when that cannot be
// checked (then nothing is written, since it rewrites its settings on exit).
using CzyDziala = std::function<std::optional<bool>()>;

// The process finder on macOS; nothing elsewhere, where the program does not run.
std::optional<bool> sprawdz_proces();

struct Rekordbox {
    fs::path dom;                       // the home folder its settings live under
    CzyDziala dziala = sprawdz_proces;  // tests pass an answer of their own

    std::optional<fs::path> settings_path() const;
    bool is_running() const;  // false when it cannot be checked
    // The linked path (unescaped, "" when none), or nothing without a settings file or key.
    std::optional<std::string> imported_library() const;
    InstallResult install(const fs::path& xml) const;
    InstallResult restore() const;
    // Registers the set, rebuilds the combined XML of every sent set and links it.
    InstallResult install_set(const fs::path& xml, const std::string& nazwa) const;
};

// The combined XML of every sent set, and the registry of their own XMLs, in the state folder.
fs::path polaczony_path();
fs::path rejestr_path();
// Writes one XML holding each registered set as a playlist (a track sent in
// several sets listed once, with its latest data); returns the names included.
std::vector<std::string> zbuduj_polaczony(const ordered_json& rejestr, const fs::path& wyjscie);
// "1 set korvany", "2 sety korvany", "5 setów korvany".
std::string ile_setow(std::size_t n);

std::string escape_value(const std::string& sciezka);
std::string unescape_value(const std::string& wartosc);

}  // namespace korvana::rekordbox
