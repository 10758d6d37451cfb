#include "korvana/biblioteka/cache.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"

namespace korvana::web {
namespace {

// Raw counts include results of deleted files and old versions; this says
// how many of the library's own tracks really have a result.
json _w_bibliotece(const std::vector<std::filesystem::path>& utwory) {
    json wynik = json::object();
    for (const char* kind : {"harmonic", "quality", "cues"}) {
        std::size_t ile = 0;
        for (const auto& utwor : utwory) ile += cache::get(utwor, kind).has_value();
        wynik[kind] = ile;
    }
    return wynik;
}

bool _poprawny_rodzaj(const std::string& kind) {
    return !kind.empty() && kind.size() <= 32 &&
           kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") == std::string::npos;
}

}  // namespace

void rejestruj_cache(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/cache", [&k](const Zadanie&) {
        std::vector<std::filesystem::path> utwory;
        try {
            utwory = _paths(k);
        } catch (const Blad&) {
            // no library folder: nothing of it is cached
        }
        json wynik = cache::stats();
        wynik["w_bibliotece"] = _w_bibliotece(utwory);
        wynik["utworow"] = utwory.size();
        return wynik;
    });

    trasy.post("/api/cache/wyczysc", [&k](const Zadanie& z) {
        const std::string kind = _field(z.cialo, "kind");
        if (!kind.empty() && !_poprawny_rodzaj(kind)) throw Blad(RodzajBledu::niepoprawne, "nieznany rodzaj cache");
        const std::size_t usunieto = kind.empty() ? cache::clear() : cache::clear(kind);
        json wynik = cache::stats();
        wynik["removed"] = usunieto;
        return wynik;
    });
}

}  // namespace korvana::web
