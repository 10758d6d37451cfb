/*
 * Answers a single read-only request by collecting the library's harmonic items, letting order_set
 * arrange them and numbering the result as JSON.
 */
#include "korvana/sety/kolejnosc.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"

namespace korvana::web {

void rejestruj_sety(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/order", [&k](const Zadanie&) {
        json lista = json::array();
        // Incremented before use, so the first track gets 1.
        int pos = 0;
        std::size_t bez_analizy = 0;
        // This call also fills bez_analizy through the pointer, so it has to run before the answer
        // is built.
        const auto pozycje = harmonic::_harmonic_items(k.pamieci.uklady, k.stan._folder(), &bez_analizy);
        for (const auto& w : harmonic::order_set(pozycje))
            lista.push_back({{"pos", ++pos},
                             {"file", _nazwa(w.path)},
                             {"path", _rel(k, w.path)},
                             {"camelot", w.analiza.camelot},
                             {"bpm", w.analiza.bpm},
                             {"note", w.note}});
        return json{{"order", lista}, {"bez_analizy", bez_analizy}};
    });
}

}  // namespace korvana::web
