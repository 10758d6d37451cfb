#include "korvana/higiena/health.h"
#include "korvana/web/api.h"
#include "korvana/web/stan.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

// A numeric query flag: any non-zero number switches it on.
bool _flaga(const Zadanie& z, const std::string& nazwa) {
    const auto tekst = z.param(nazwa);
    return parsuj_liczbe(tekst, false).value_or(0.0) != 0.0;
}

}  // namespace

void rejestruj_zdrowie(Trasy& trasy) {
    trasy.get("/api/health", [](const Zadanie& z) {
        return health::Przeglad::instancja().odpowiedz([] { return _folder(); }, _flaga(z, "tlo"), _flaga(z, "odswiez"));
    });
}

}  // namespace korvana::web
