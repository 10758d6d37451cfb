/*
 * Reports the state of the background library watcher and switches it on or off. Both routes
 * answer with a status read from the watcher in the context, so a client sees the state after its
 * own change without a second request.
 */
#include <cmath>

#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"

namespace korvana::web {
namespace {

// The time since the last scan is rounded to a whole number, so 12.6 goes out as 13, and is null
// when there is no value.
json _status(const obserwator::Status& s) {
    return json{{"wlaczony", s.wlaczony},
                {"dziala", s.dziala},
                {"folder", s.folder},
                {"przeanalizowane", s.przeanalizowane},
                {"nieudane", s.nieudane},
                {"ostatni", s.ostatni},
                {"w_toku", s.w_toku},
                {"w_toku_utwor", s.w_toku_utwor},
                {"ostatni_skan_s_temu", s.ostatni_skan_s_temu ? json(std::llround(*s.ostatni_skan_s_temu)) : json(nullptr)},
                {"pominiete_uszkodzone", s.pominiete_uszkodzone},
                {"w_przebiegu", s.w_przebiegu},
                {"pozycja", s.pozycja},
                {"czeka", s.czeka}};
}

}  // namespace

void rejestruj_obserwator(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/obserwator", [&k](const Zadanie&) { return _status(k.obserwator.zavu()); });
    trasy.post("/api/obserwator", [&k](const Zadanie& z) {
        const auto pole = z.cialo.find("wlaczony");
        if (pole != z.cialo.end() && !pole->is_boolean())
            throw Blad(RodzajBledu::niepoprawne, "„wlaczony” musi być true albo false");
        // An absent field means switch on.
        const bool wlaczony = pole == z.cialo.end() || pole->get<bool>();
        k.obserwator.wlacz(wlaczony);
        // The library folder is read at this moment, so switching on uses the current one.
        if (wlaczony) k.obserwator.start(k.stan._folder());
        return _status(k.obserwator.zavu());
    });
}

}  // namespace korvana::web
