#pragma once
// The backbeat: a snare or clap on beats 2 and 4. The kicks of breaks, drum &
// bass and hip-hop fall beside the beat as often as on it (on the "and", on
// a late sixteenth), so a grid phased on them alone lies half a beat or a
// sixteenth off; the snare says where the beat is.
#include <span>
#include <vector>

#include "korvana/analiza/stopa.h"

namespace korvana::siatka {

// Per transient: how much it sounds like a snare, i.e. a tone body
// (150–400 Hz) and a noise burst (2 kHz up) rising together, relative to the
// track's own snares; a transient that is mostly kick counts as none.
std::vector<double> _werble(const Transjenty& tr, std::span<const double> cialo, std::span<const double> szum,
                            double fps);

// Snares must gather on the beat before they may move a grid: this share of
// their weight within a tenth of a beat of the lines (spread evenly: 0.2).
inline constexpr double MIN_UDZIAL_WERBLA = 0.4;
// The new lines must hold this many times the snares of the old ones.
inline constexpr double PRZEWAGA_WERBLA = 1.5;
// Share of the snares on the new lines that must fall on every second one.
inline constexpr double MIN_PRZEWAGA_PO_DWA = 0.7;
// A beat carries at least this share of the kicks the old phase had.
inline constexpr double MIN_KICKOW_NA_BICIE = 0.3;
// Snares on the beat weigh this much more than kicks there.
inline constexpr double WAGA_WERBLA = 1.5;

// The grid phase kicks and snares agree on. The kick phase `faza` stays
// unless the snares gather on other lines, clearly more than on its own, fall
// on every second of them (a backbeat, not an open hat over an off-beat bass,
// which repeats every beat), and those lines carry kicks too (a half-time
// snare between the kicks does not move them). Then the phase of the hits on
// the new lines. Long files (mixes) are not checked: they have no whole-track
// bands.
double _faza_z_werblem(std::span<const double> t, std::span<const double> kicki, std::span<const double> werble,
                       double P, double faza);

}  // namespace korvana::siatka
