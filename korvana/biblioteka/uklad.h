#pragma once
// Which audio files of the library are tracks and which are copies of them
// in set folders, and which track each copy belongs to. Every list of the
// library comes from here, so all screens agree on what a track is.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvana {

namespace fs = std::filesystem;

// A folder below the library root holding this file is a set folder.
inline constexpr std::string_view MANIFEST = "_korvana.json";
// Bytes read from each end of a file for its content sample.
inline constexpr std::size_t _PROBKA = 65536;

// One audio file found by the walk.
struct PlikUkladu {
    std::string sciezka;  // absolute
    std::uint64_t rozmiar = 0;
    std::int64_t mtime_ns = 0;
    std::string set;  // absolute set folder it lies under, empty when none

    bool operator==(const PlikUkladu&) const = default;
};

// Paths are absolute texts; lists are sorted by plain byte order.
struct Uklad {
    std::string root;
    std::vector<std::string> utwory;                           // tracks
    std::vector<std::string> wszystkie;                        // every audio file, copies included
    std::map<std::string, std::vector<std::string>> kopie;     // track -> its other files
    std::map<std::string, std::string> kanon;                  // file -> its track
    std::map<std::string, std::string> set_pliku;              // set copy -> its set folder
    std::string podpis;                                        // MD5 hex of the file list

    bool w_secie(const fs::path& sciezka) const;
    // The file's track; an unknown path maps to itself (made absolute).
    std::string kanoniczny(const fs::path& sciezka) const;
    // Base names of the set folders using the file's track, sorted case-insensitively.
    std::vector<std::string> sety_utworu(const fs::path& sciezka) const;
    // Every file of the file's track (the track first, then its copies), except the file itself.
    std::vector<std::string> kopie_utworu(const fs::path& sciezka) const;
};

// The layouts of library folders with the per-file content-sample and
// duration memos behind them. Thread-safe; one lives as long as the program
// (a fresh one forgets everything).
class PamiecUkladu {
public:
    PamiecUkladu();
    ~PamiecUkladu();
    PamiecUkladu(const PamiecUkladu&) = delete;
    PamiecUkladu& operator=(const PamiecUkladu&) = delete;

    // The layout of a library folder; the walk runs on every call, the layout is
    // rebuilt only when the file list changed. Throws Blad nie_znaleziono
    // "nie ma folderu: {folder}" when `folder` is not a directory.
    std::shared_ptr<const Uklad> wczytaj(const fs::path& folder);

    // "{size}:{sha1 of head[+tail]}"; the path itself when the file cannot be stat'ed.
    std::string odcisk_pliku(const fs::path& sciezka);

    struct Wnetrze;

private:
    std::unique_ptr<Wnetrze> w_;
};

bool jest_folderem_setu(const fs::path& folder);

// The library's tracks (or every audio file with `kopie_w_setach`), sorted.
// Throws like `PamiecUkladu::wczytaj`.
std::vector<fs::path> audio_files(PamiecUkladu& pamiec, const fs::path& folder, bool kopie_w_setach = false);

// A library file by absolute path, path relative to the folder or bare name.
std::optional<fs::path> resolve_in_library(PamiecUkladu& pamiec, const fs::path& folder, const std::string& nazwa);

// The layout's tracks by file name. A name that several tracks share maps to
// nothing: picking one of them would be a guess.
std::unordered_map<std::string, std::optional<std::string>> utwory_po_nazwie(const Uklad& u);

// Tracks for export and set ordering: set-only tracks once, sorted by
// lower-case file name, then path.
std::vector<fs::path> pliki_biblioteki(PamiecUkladu& pamiec, const fs::path& folder);

}  // namespace korvana
