/*
 * Serves the library health review over HTTP, with two query flags passed on to the shared
 * k.przeglad.
 */
#include "korvana/higiena/health.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/web/zdrowie_json.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

// A numeric query flag: any non-zero number switches it on.
bool _flaga(const Zadanie& z, const std::string& nazwa) {
    // Text that does not parse counts as 0, so the flag stays off without an error.
    const auto tekst = z.param(nazwa);
    return parsuj_liczbe(tekst, false).value_or(0.0) != 0.0;
}

}  // namespace

// The folder is passed as a function, so it is read when called, not at registration.
void rejestruj_zdrowie(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/health", [&k](const Zadanie& z) {
        return odpowiedz_przegladu(
            k.przeglad.odpowiedz([&k] { return k.stan._folder(); }, _flaga(z, "tlo"), _flaga(z, "odswiez")));
    });
}

}  // namespace korvana::web
