#include "korvana/web/uslugi.h"

#include "korvana/higiena/health.h"

namespace korvana::web {

int uruchom_uslugi_tla(const std::filesystem::path&) {
    // The queue, the watch folder and the seeker are added here as they are built.
    return 0;
}

void przerwij_prace() { health::Przeglad::instancja().zamknij(); }

void zatrzymaj_uslugi_tla() { health::Przeglad::instancja().zatrzymaj(); }

}  // namespace korvana::web
