/*
 * Stores and reads back the grids the DJ set by hand, one entry per audio file in a shared
 * MagazynPlikow store. Saving refuses non-finite numbers first, then rounds and filters the
 * values, replaces the entry and returns exactly what was stored. Reading is lenient: unusable
 * optional parts of an entry are dropped, and without a numeric anchor there is no grid at all.
 */
#include "korvana/uzytkownik/reczna_siatka.h"

#include <cmath>

#include "korvana/analiza/numeryka.h"
#include "korvana/powloka/config.h"
#include "korvana/uzytkownik/magazyn_plikow.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json_typy.h"

namespace korvana {

// Only what the DJ gave: an absent tempo or bar position is left out.
KORVANA_JSON_ZAPIS_BEZ_PUSTYCH(RecznaSiatka, first_beat_s, bpm, battito, znaczniki)

namespace reczna {
namespace {

using numeryka::zaokraglij;

const std::string BLAD_LICZB = "siatka przyjmuje tylko skończone liczby";

// An absent value counts as finite, so leaving the tempo out is no error.
bool _skonczona(std::optional<double> x) { return !x || std::isfinite(*x); }

std::optional<RecznaSiatka> _z_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto fb = j.find("first_beat_s");
    if (fb == j.end() || !fb->is_number()) return std::nullopt;
    RecznaSiatka s;
    s.first_beat_s = fb->get<double>();
    if (auto b = j.find("bpm"); b != j.end() && b->is_number()) s.bpm = b->get<double>();
    // Only a JSON integer counts: a stored 2 is read, while 2.0 is left out. The 1–4 range is
    // checked on saving, not here.
    if (auto b = j.find("battito"); b != j.end() && b->is_number_integer()) s.battito = b->get<int>();
    if (auto z = j.find("znaczniki"); z != j.end() && z->is_array()) {
        std::vector<ZnacznikTempa> znaczniki;
        for (const auto& m : *z)
            if (m.is_object() && m.contains("t") && m["t"].is_number() && m.contains("bpm") && m["bpm"].is_number())
                znaczniki.push_back(m.get<ZnacznikTempa>());
        // One usable marker does not make a dynamic grid, so the list is dropped and the anchor
        // and tempo stand alone.
        if (znaczniki.size() > 1) s.znaczniki = std::move(znaczniki);
    }
    return s;
}

MagazynPlikow _magazyn() { return MagazynPlikow(PLIK_SIATEK()); }

}  // namespace

std::filesystem::path PLIK_SIATEK() { return config::STATE_DIR() / "siatki.json"; }

std::optional<RecznaSiatka> wczytaj_siatke(const std::filesystem::path& plik) { return _z_json(_magazyn().wpis(plik)); }

RecznaSiatka zapisz_siatke(const std::filesystem::path& plik, double first_beat_s, std::optional<double> bpm,
                           std::optional<int> battito, std::optional<std::vector<ZnacznikTempa>> znaczniki) {
    bool skonczone = std::isfinite(first_beat_s) && _skonczona(bpm);
    if (znaczniki)
        for (const auto& z : *znaczniki) skonczone = skonczone && std::isfinite(z.t) && std::isfinite(z.bpm);
    // Thrown before the store is touched, so a refused grid leaves the earlier entry in place.
    if (!skonczone) throw Blad(RodzajBledu::niepoprawne, BLAD_LICZB);

    RecznaSiatka s;
    s.first_beat_s = zaokraglij(first_beat_s, 4);
    if (bpm && *bpm != 0.0) s.bpm = zaokraglij(*bpm, 3);
    if (battito && *battito >= 1 && *battito <= 4) s.battito = battito;
    if (znaczniki && znaczniki->size() > 1) {
        std::vector<ZnacznikTempa> z;
        // A marker with battito 0 is stored as 1; other values pass through unchecked.
        for (const auto& m : *znaczniki)
            z.push_back({zaokraglij(m.t, 4), zaokraglij(m.bpm, 3), m.battito ? m.battito : 1});
        s.znaczniki = std::move(z);
    }
    _magazyn().zmien(plik, [&](json& wpis) { wpis = s; });
    return s;
}

bool skasuj_siatke(const std::filesystem::path& plik) {
    // The final true keeps a reset of a file without an entry from writing anything.
    return _magazyn().zmien(
        plik, [](json& wpis) { wpis = nullptr; }, true);
}

}  // namespace reczna
}  // namespace korvana
