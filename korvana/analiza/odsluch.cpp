/*
 * Decodes a track, finds its kicks with siatka::stopy and keeps them in the cache, which z_cache
 * consults before it falls back to oblicz.
 */
#include "korvana/analiza/odsluch.h"

#include "korvana/analiza/cues.h"
#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/analiza/stopa.h"
#include "korvana/wspolne/json_typy.h"

namespace korvana::odsluch {

KORVANA_JSON(Stopy, stopy, czas_s)

// Kicks that do not read are left out when the record is read.
const cache::Rodzaj W_CACHE{RODZAJ, 1, [](const json& r, const json&) {
                                // The field check by itself also accepts a null list, hence the
                                // separate is_array test.
                                return ma_pola(r, {{"stopy", Typ::tablica_lub_null, true}, {"czas_s", Typ::liczba, true}}) &&
                                       r["stopy"].is_array();
                            }};

Stopy oblicz(const std::filesystem::path& plik) {
    const auto x = cues::_decode(plik, dekoder::czas_trwania(plik));
    Stopy s;
    if (x.empty()) return s;
    s.stopy = siatka::stopy(x, cues::SR);
    // Counted from the samples really decoded, not from the duration handed to the decoder.
    s.czas_s = numeryka::zaokraglij(static_cast<double>(x.size()) / cues::SR, 3);
    return s;
}

Stopy z_cache(const std::filesystem::path& plik) {
    return cache::wez_albo_licz(plik, W_CACHE, [&] { return oblicz(plik); });
}

}  // namespace korvana::odsluch
