/*
 * Serves two answers about a single track, both built on its library row: one runs the analysis on
 * request, the other adds the detailed results to the row. Each handler first resolves the file
 * parameter through _safe, then gets the analysis data, and only then builds the row and adds its
 * own fields to it.
 */
#include <memory>

#include "korvana/analiza/na_zadanie.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/biblioteka/wiersz_utworu.h"
#include "korvana/higiena/health.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/web/wiersz_json.h"

namespace korvana::web {
namespace {

// The library row of the file, with its set membership when the library can be read.
json _wiersz(Kontekst& k, const std::filesystem::path& plik) {
    // Stays null when the library cannot be read; the row is then built without set membership
    // instead of failing the request.
    std::shared_ptr<const Uklad> uklad;
    try {
        uklad = k.pamieci.uklady.wczytaj(k.stan._folder());
    } catch (const std::exception&) {
    }
    return wiersz_json(wiersz_utworu(k.pamieci.opisy, plik, uklad.get()));
}

}  // namespace

void rejestruj_analiza(Trasy& trasy, Kontekst& k) {
    trasy.post(
        "/api/analyze",
        [&k](const Zadanie& z) {
            const auto plik = _safe(k, z.param("file"));
            // Runs before the row is built, so the row is made after the new results exist.
            const auto uwagi = na_zadanie::przeanalizuj(plik);
            json wiersz = _wiersz(k, plik);
            wiersz["uwagi"] = uwagi;
            return wiersz;
        },
        {.wymagane = {"file"}});

    trasy.get(
        "/api/track",
        [&k](const Zadanie& z) {
            const auto plik = _safe(k, z.param("file"));
            auto s = na_zadanie::szczegoly(plik);
            json wiersz = _wiersz(k, plik);
            wiersz["harmonic"] = std::move(s.harmonic);
            wiersz["quality_full"] = std::move(s.quality_full);
            wiersz["loudness"] = std::move(s.loudness);
            wiersz["cues"] = std::move(s.cues);
            // Taken from the health module, not from the details fetched above.
            wiersz["integrity"] = health::integrity_utworu(plik);
            wiersz["uwagi"] = s.uwagi;
            return wiersz;
        },
        {.wymagane = {"file"}});
}

}  // namespace korvana::web
