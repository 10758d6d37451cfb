#pragma once
// The playlist wizard's sorting: every playlist entry matched against the
// library and put into one of three lanes (the library has it, has it in
// another version, lacks it), and the gathering of a set's files, which
// matches the playlist again so downloads that finished meanwhile are not lost.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvana/playlisty/localplaylist.h"
#include "korvana/playlisty/matcher.h"
#include "korvana/playlisty/stores.h"
#include "korvana/playlisty/track.h"

namespace korvana::playlisty {

namespace fs = std::filesystem;

struct WierszPasa {
    std::string artist, title;
    std::optional<long> duration;  // whole seconds
    fs::path plik;                 // the chosen file (absolute); empty in "missing"
    double score = 0.0;
    bool from_file = false;         // the playlist itself named this existing file
    std::optional<long> file_duration;  // "resolve" only
    std::vector<Sklep> sklepy;          // "resolve" and "missing"
};

struct Pasy {
    std::vector<WierszPasa> pewne, wersje, brakujace;  // "auto", "resolve", "missing"
};

// Each track classified against the index, in playlist order.
Pasy lanes_for_tracks(const std::vector<IndexEntry>& indeks, const std::vector<Track>& utwory);

// Entries naming an existing file go straight to "auto"; the others are
// matched against the index, built only when the first of them comes.
Pasy _lanes_from_entries(const std::vector<Entry>& wpisy, const std::function<std::vector<IndexEntry>()>& indeks);

// The playlist matched again at collection time: tracks already represented
// among `wziete` (same track, any version) are skipped; others whose library
// lane is "auto" are appended to `wziete`. Returns the files appended.
std::vector<fs::path> late_additions(PamiecOpisow& opisy, const std::vector<IndexEntry>& biblioteka,
                                     std::vector<fs::path>& wziete, const std::vector<Track>& utwory);

}  // namespace korvana::playlisty
