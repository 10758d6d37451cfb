#pragma once
// Is a library file (or a file name seen elsewhere) a given playlist entry,
// and in the same version? Two judgements kept apart: a token score that
// only ranks candidates, and a structural verdict (artist, title, version
// words, length) that alone decides the lane, so a foreign file never lands
// in one.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/playlisty/track.h"

namespace korvana {
class PamiecOpisow;
class PamiecUkladu;
}  // namespace korvana

namespace korvana::playlisty {

inline constexpr double SAME_VERSION_MAX_DELTA_S = 5.0;
inline constexpr double EQUAL_LENGTH_S = 3.0;

struct Candidate {
    std::string path;
    double score = 0.0;  // token score, 3 decimals
    std::optional<double> duration_delta;
    std::string reason;     // "overlap=0.83" or "no tokens"
    double identity = 0.0;  // share of the wanted non-mix words found in the file's words
    bool same_version = true;
    bool same_track = false;
    std::optional<double> file_duration;
};

// One library file prepared once per import.
struct IndexEntry {
    std::string path;
    std::vector<std::string> tokens;
    std::optional<double> duration;
    std::string title, artist;  // from the tags, empty when missing
    // The file's parsed readings, made the first time a track is compared with it.
    mutable std::shared_ptr<const void> _views;
};

// Every library track of the folder (set copies excluded), tags through the listing's memo.
std::vector<IndexEntry> library_index(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder);
// Entries for exactly these files.
std::vector<IndexEntry> index_paths(PamiecOpisow& opisy, const std::vector<std::filesystem::path>& pliki);

// The best candidate over the index (no threshold; it may be another track),
// nothing when the track has no words.
std::optional<Candidate> classify_track(const Track& utwor, const std::vector<IndexEntry>& indeks);
// A whole playlist against one index, answers in the order of `utwory`, each
// as classify_track gives it. The index's words are gathered once, so a track
// is compared only with the files sharing a word with it.
std::vector<std::optional<Candidate>> classify_tracks(const std::vector<Track>& utwory,
                                                      const std::vector<IndexEntry>& indeks);
// "missing", "auto" or "version".
std::string lane(const std::optional<Candidate>& kandydat);
// 0 another track, 1 same track other version, 2 same track and version, for
// a file known only by its path (backslashes count as "/").
int verdict_for_name(const Track& utwor, std::string_view sciezka, std::optional<double> dlugosc_s);
std::optional<Candidate> best_match(PamiecUkladu& uklady, PamiecOpisow& opisy, const Track& utwor,
                                    const std::filesystem::path& folder, double threshold = 0.6,
                                    bool allow_version = false);
Candidate score_file(PamiecOpisow& opisy, const Track& utwor, const std::filesystem::path& plik);

}  // namespace korvana::playlisty
