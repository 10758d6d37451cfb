#pragma once
// Harmonic set order: compatible Camelot transitions, tempo rising from the
// slowest track, few tempo drops, no runs of clashing keys and none near the
// end. Every screen and export that puts tracks in order calls `order_set`,
// so they all produce the same set.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/uklad.h"

namespace korvana::harmonic {

inline constexpr double K_SASIEDNIA = 0.4;
inline constexpr double K_NIEZGODNA = 4.5;
inline constexpr double K_KROK_DALEJ = 0.5;
inline constexpr double K_SPADEK = 2.0;
inline constexpr double K_SPADEK_DUZY = 20.0;
inline constexpr double K_SERIA = 8.0;
inline constexpr double K_PROFIL = 0.5;
inline constexpr double PROFIL_TEMPA = 0.04;
inline constexpr double K_KONCOWKA = 2.0;

struct PozycjaSetu {
    std::filesystem::path path;
    TrackAnalysis analiza;
};

struct WpisSetu {
    std::filesystem::path path;
    TrackAnalysis analiza;
    std::string note;  // "start", or "8A->9A, 146->148"
};

// The playing order of the items. One or two items (or optimize = false):
// sorted by tempo, unknown last. Deterministic for the same input.
std::vector<WpisSetu> order_set(const std::vector<PozycjaSetu>& items, bool optimize = true);

// A Camelot code as (number, letter); nothing when the number part is not an integer.
std::optional<std::pair<long, char>> _camelot(std::string_view kod);
// Wheel steps (plus 1 across the letters); 3.0 when either code is unparsable.
double _camelot_distance(std::string_view a, std::string_view b);
// Nothing when either code is unparsable.
std::optional<bool> _zgodne_tonacje(std::string_view a, std::string_view b);
// 3.0 when either tempo is unknown (not above 0); 1.0 at the edge of a ±6 % pitch range.
double _bpm_cost(double b1, double b2);
// Cost of playing b after a (not symmetric: a tempo drop costs extra).
double _koszt_przejscia(const TrackAnalysis& a, const TrackAnalysis& b);

// Library tracks with a cached tempo/key record, in export order; tracks
// without one are left out and counted in `bez_analizy`.
std::vector<PozycjaSetu> _harmonic_items(PamiecUkladu& uklady, const std::filesystem::path& folder,
                                         std::size_t* bez_analizy = nullptr);

// The given paths that are existing files, in the given order; a missing
// record is analysed and cached on the spot. A file the decoder fails on is
// left out and named in `bledy` (path, sentence); a missing decoder raises.
std::vector<PozycjaSetu> _harmonic_for(const std::vector<std::filesystem::path>& paths,
                                       std::vector<std::pair<std::filesystem::path, std::string>>* bledy = nullptr);

}  // namespace korvana::harmonic
