#pragma once
// Getting the download daemon onto a machine without a terminal: which build
// fits this system, where its latest release lies, and fetching, checking and
// unpacking it into the install folder. Nothing of a download is written
// before its published digest matches and every archive entry is known to
// land inside the install folder.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "korvana/playlisty/hosty.h"

namespace korvana::soulseek {

// Release asset suffix ("linux-x64", "osx-arm64", ...) for a system name and
// processor name as uname reports them; nothing when no build exists.
std::optional<std::string> platforma(std::string_view system, std::string_view maszyna);
// The same for this machine.
std::optional<std::string> platforma();

struct Wydanie {
    std::string wersja;  // the release tag, "?" when missing
    std::string adres;   // download address of the archive
    std::string skrot;   // published SHA-256 digest, lower-case hex; empty when none
};

// The latest release's archive for this platform, asked through the hosts
// table; nothing on any failure or when no asset fits.
std::optional<Wydanie> najnowsze_wydanie(const playlisty::Hosty& hosty, std::string_view suffix);

struct WynikInstalacji {
    bool ok = false;
    std::string komunikat;  // Polish sentence
    std::filesystem::path sciezka;  // the executable; empty on failure
};

// Progress for the dashboard: the phase under way, as a Polish word.
using PostepInstalacji = std::function<void(const std::string& faza)>;

// Default install folder: "slskd" inside the state directory.
std::filesystem::path folder_instalacji();

// Looks up, downloads, verifies and unpacks into `folder`. The folder is
// replaced only by a fully unpacked, verified archive.
WynikInstalacji zainstaluj(const playlisty::Hosty& hosty, const std::filesystem::path& folder,
                           const PostepInstalacji& postep = {});

// Checks `archiwum` (ZIP bytes) against `skrot`, then unpacks it into `folder`
// (every entry checked before any is written) and finds the executable.
WynikInstalacji rozpakuj(std::string_view archiwum, std::string_view skrot, const std::string& wersja,
                         const std::filesystem::path& folder);

// A new API key: 24 random bytes as 48 lower-case hex characters.
std::string wygeneruj_klucz();

}  // namespace korvana::soulseek
