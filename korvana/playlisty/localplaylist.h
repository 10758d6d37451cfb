#pragma once
// Playlists already on the computer (M3U/M3U8, PLS, collection XML, NML,
// CSV/TSV tables, text tracklists, a folder of music) read into entries;
// an entry that names an existing audio file carries its path.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/wspolne/bledy.h"

namespace korvana {
class PamiecUkladu;
}

namespace korvana::playlisty {

inline constexpr std::string_view PLAYLIST_EXT[] = {".m3u", ".m3u8", ".xml", ".nml", ".csv", ".txt", ".pls"};

struct Entry {
    std::string artist, title;
    std::optional<double> duration_s;
    std::optional<std::filesystem::path> path;  // an existing audio file the playlist names
};

struct Parsed {
    std::vector<Entry> entries;
    std::string kind;  // "m3u", "m3u8", "pls", "xml", "nml", "csv", "txt", "folder"
    std::string name;
};

// A collection file with several playlists and none named: the user picks one.
struct WyborPlaylisty : Blad {
    struct Pozycja {
        std::string name;  // "folder / playlist"
        int count = 0;
    };
    std::vector<Pozycja> playlisty;
    explicit WyborPlaylisty(std::vector<Pozycja> p)
        : Blad(RodzajBledu::konflikt, "wybierz playlistę z pliku rekordboxa"), playlisty(std::move(p)) {}
};

// A playlist file larger than this is refused ("plik playlisty jest za duży").
inline constexpr std::size_t MAX_PLAYLIST_BYTES = 8388608;

// Bytes as UTF-8 text: by byte-order mark, UTF-16 without one, UTF-8, else a
// legacy code page: Windows-1250 or Windows-1252, whichever reading names more
// existing files relative to `baza` (Windows-1250 on a tie or without `baza`).
std::string decode(std::string_view bajty, const std::filesystem::path& baza = {});
std::string sniff(std::string_view tekst, std::string_view nazwa_pliku = {});
// `baza`: the folder relative paths resolve against; empty leaves them unresolved.
// Throws Blad niepoprawne for binary data, malformed XML or an unknown playlist name.
std::vector<Entry> parse_text(std::string_view tekst, std::string_view kind, const std::filesystem::path& baza = {},
                              const std::optional<std::string>& playlista = std::nullopt);
// Throws Blad niepoprawne when the file cannot be read or exceeds MAX_PLAYLIST_BYTES.
Parsed from_file(const std::filesystem::path& plik, const std::optional<std::string>& playlista = std::nullopt);
Parsed from_folder(PamiecUkladu& uklady, const std::filesystem::path& folder);

}  // namespace korvana::playlisty
