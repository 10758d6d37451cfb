#pragma once
// What every playlist source produces and every consumer (matching, store
// links, searches, download checks, the wizard) reads. Plain data: JSON is
// written only at the HTTP edge.
#include <optional>
#include <string>
#include <vector>

#include "korvana/wspolne/bledy.h"

namespace korvana::playlisty {

struct Track {
    std::string id;  // the source's id, a synthetic "{source}:{hash}", or empty for one made up on the spot
    std::string artist;  // all credited artists joined by ", "
    std::string title;   // as the source gives it, version notes included
    std::optional<double> duration_s;  // absent when the source gives none or 0
    std::string cover_url;
    std::string preview_url;  // a 30-second audio preview
    std::vector<std::string> artists;  // the individual credits, in order

    // The plain search text for store links and searches.
    std::string query() const { return artist + " " + title; }
};

// A read list with what the import screen must tell about it.
struct Lista {
    std::vector<Track> utwory;
    std::vector<std::string> uwagi;    // sentences for the user: truncation, skipped lines, repeats
    std::optional<long> zrodlo_total;  // how many the source holds, when known and more than was read
};

// An import that can give the user nothing: one Polish sentence. Sources that
// could not be reached are `zrodlo_niedostepne`, everything else (unknown
// link, no tracks on the page) `niepoprawne`.
struct BladImportu : Blad {
    explicit BladImportu(std::string zdanie, RodzajBledu rodzaj_ = RodzajBledu::niepoprawne)
        : Blad(rodzaj_, std::move(zdanie)) {}
};

}  // namespace korvana::playlisty
