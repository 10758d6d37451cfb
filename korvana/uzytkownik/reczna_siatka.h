#pragma once
// The DJ's manual grid corrections, kept in siatki.json: they win over the
// computed grid wherever a grid is written out.
#include <filesystem>
#include <optional>
#include <vector>

#include "korvana/analiza/siatka.h"
#include "korvana/wspolne/json.h"

namespace korvana {

// A manual grid: the anchor always (0.0 is an anchor), tempo and bar position
// when the DJ gave them, and a dynamic grid moved by hand.
struct RecznaSiatka {
    double first_beat_s = 0.0;
    std::optional<double> bpm;
    std::optional<int> battito;
    std::optional<std::vector<ZnacznikTempa>> znaczniki;
    bool operator==(const RecznaSiatka&) const = default;
};
void to_json(json& j, const RecznaSiatka& s);

namespace reczna {

std::filesystem::path PLIK_SIATEK();  // ~/.korvana/siatki.json

std::optional<RecznaSiatka> wczytaj_siatke(const std::filesystem::path& plik);
// Replaces the file's entry. A tempo of 0 means none; a battito outside 1–4
// is left out; markers are kept only when there are at least two. Non-finite
// numbers raise Blad niepoprawne.
RecznaSiatka zapisz_siatke(const std::filesystem::path& plik, double first_beat_s, std::optional<double> bpm = {},
                           std::optional<int> battito = {}, std::optional<std::vector<ZnacznikTempa>> znaczniki = {});
// True when an entry was removed (the computed grid applies again).
bool skasuj_siatke(const std::filesystem::path& plik);

}  // namespace reczna
}  // namespace korvana
