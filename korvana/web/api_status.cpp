#include "korvana/powloka/app.h"
#include "korvana/powloka/config.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/wersja.h"

namespace korvana::web {
namespace {

// What the dashboard's warning strip shows: a library folder that is not the
// one the settings name, and state files that were damaged or unreadable.
json _ostrzezenia(const Kontekst& k) {
    json wynik = json::array();
    const auto folder = k.stan._folder();
    if (auto uwaga = app::uwaga_o_folderze(folder)) wynik.push_back(*uwaga);
    for (auto& zdanie : ostrzezenia_plikow({config::STATE_DIR(), folder})) wynik.push_back(std::move(zdanie));
    return wynik;
}

}  // namespace

void rejestruj_status(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/status", [&k](const Zadanie&) {
        json wynik = stan_polaczenia(k);
        wynik["wersja"] = WERSJA;
        wynik["ostrzezenia"] = _ostrzezenia(k);
        return wynik;
    });
}

}  // namespace korvana::web
