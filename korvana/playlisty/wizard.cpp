/*
 * Sorts wanted tracks into the lanes of Pasy: certain files, other versions and missing tracks.
 * Both lane builders classify their tracks in one batch and pass each track with its candidate to
 * _dodaj, which lets lane choose the list. late_additions uses the same classification to find
 * library files that a set of taken files still lacks. Throughout, candidates are paired with
 * tracks by position, so classify_tracks has to return one result per track in the same order.
 */
#include "korvana/playlisty/wizard.h"

#include <algorithm>
#include <cmath>

namespace korvana::playlisty {
namespace {

// NaN and infinity are refused because std::lrint has no meaningful result for them. 214.5 gives
// 214 and 215.5 gives 216.
std::optional<long> _sekundy(const std::optional<double>& s) {
    if (!s || !std::isfinite(*s)) return std::nullopt;
    return std::lrint(*s);  // halves to even
}

void _dodaj(Pasy& pasy, const Track& t, const std::optional<Candidate>& kandydat) {
    WierszPasa w{.artist = t.artist, .title = t.title, .duration = _sekundy(t.duration_s)};
    const auto pas = lane(kandydat);
    // The candidate is dereferenced for any lane but "missing", so lane must answer "missing" when
    // there is none.
    if (pas != "missing") {
        w.plik = kandydat->path;
        w.score = kandydat->score;
    }
    if (pas == "auto") {
        pasy.pewne.push_back(std::move(w));
        return;
    }
    w.sklepy = sklepy(t);
    if (pas == "version") {
        w.file_duration = _sekundy(kandydat->file_duration);
        pasy.wersje.push_back(std::move(w));
    } else {
        pasy.brakujace.push_back(std::move(w));
    }
}

}  // namespace

Pasy lanes_for_tracks(const std::vector<IndexEntry>& indeks, const std::vector<Track>& utwory) {
    Pasy pasy;
    const auto kandydaci = classify_tracks(utwory, indeks);
    for (std::size_t i = 0; i < utwory.size(); ++i) _dodaj(pasy, utwory[i], kandydaci[i]);
    return pasy;
}

Pasy _lanes_from_entries(const std::vector<Entry>& wpisy, const std::function<std::vector<IndexEntry>()>& indeks) {
    // Entries without a file are classified together, against an index
    // built only when there is one; the lanes keep the playlist order.
    std::vector<Track> do_dopasowania;
    for (const auto& e : wpisy)
        if (!e.path) do_dopasowania.push_back({.artist = e.artist, .title = e.title, .duration_s = e.duration_s});
    std::vector<std::optional<Candidate>> kandydaci;
    if (!do_dopasowania.empty()) kandydaci = classify_tracks(do_dopasowania, indeks());
    Pasy pasy;
    // Counts just the entries without a file. It stays in step with do_dopasowania because both
    // loops walk wpisy in the same order.
    std::size_t n = 0;
    for (const auto& e : wpisy) {
        if (!e.path) {
            _dodaj(pasy, do_dopasowania[n], kandydaci[n]);
            ++n;
            continue;
        }
        pasy.pewne.push_back({.artist = e.artist,
                              .title = e.title,
                              .duration = _sekundy(e.duration_s),
                              .plik = *e.path,
                              .score = 1.0,
                              .from_file = true});
    }
    return pasy;
}

// Extends wziete in place and returns just the paths added by this call.
std::vector<fs::path> late_additions(PamiecOpisow& opisy, const std::vector<IndexEntry>& biblioteka,
                                     std::vector<fs::path>& wziete, const std::vector<Track>& utwory) {
    std::vector<fs::path> pozne;
    auto juz = index_paths(opisy, wziete);
    const auto w_bibliotece = classify_tracks(utwory, biblioteka);
    for (std::size_t i = 0; i < utwory.size(); ++i) {
        const auto& t = utwory[i];
        if (auto c = classify_track(t, juz); c && c->same_track) continue;
        const auto& c = w_bibliotece[i];
        if (lane(c) != "auto") continue;
        const fs::path plik = c->path;
        // The path may be taken already although no taken file was judged the same track; this
        // keeps it from being listed twice.
        if (std::find(wziete.begin(), wziete.end(), plik) != wziete.end()) continue;
        wziete.push_back(plik);
        pozne.push_back(plik);
        // The new file joins the index at once, so a later repeat of the same track can stop at
        // the first check instead of bringing in a second copy.
        for (auto& e : index_paths(opisy, {plik})) juz.push_back(std::move(e));
    }
    return pozne;
}

}  // namespace korvana::playlisty
