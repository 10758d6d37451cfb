#include <cstdlib>

#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/web/zdrowie_json.h"

namespace korvana::web {
namespace {

// A numeric query flag: any non-zero number switches it on.
bool _flaga(const Zadanie& z, const std::string& nazwa) {
    const auto tekst = z.param(nazwa);
    return !tekst.empty() && std::strtod(tekst.c_str(), nullptr) != 0.0;
}

}  // namespace

void rejestruj_zdrowie(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/health", [&k](const Zadanie& z) {
        return odpowiedz_przegladu(
            k.przeglad.odpowiedz([&k] { return k.stan._folder(); }, _flaga(z, "tlo"), _flaga(z, "odswiez")));
    });
}

}  // namespace korvana::web
