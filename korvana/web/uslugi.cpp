/*
 * Starts, winds down and stops a context's background services, and clears out stale temporary
 * files. Shutdown has two phases: przerwij_prace tells the services to end their work, then
 * zatrzymaj_uslugi_tla stops them. The seeker and the queue get zamknij in both phases, so that
 * call must bear repeating.
 */
#include "korvana/web/uslugi.h"

#include <iostream>

#include "korvana/biblioteka/cache.h"
#include "korvana/web/kontekst.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/pliki.h"

namespace korvana::web {

int uruchom_uslugi_tla(Kontekst& k, bool z_obserwatorem) {
    int wznowione = 0;
    // A queue that cannot be read must not block the start: the exception ends here, wznowione
    // stays 0 and the other services still start.
    try {
        wznowione = k.kolejka.wczytaj();
    } catch (const std::exception& e) {
        std::cout << "  uwaga: nie udało się wczytać kolejki pobierania (" << e.what() << ") — startuję z pustą"
                  << std::endl;
    }
    if (z_obserwatorem) k.obserwator.start(k.stan._folder());
    k.poszukiwacz.start();
    return wznowione;
}

void przerwij_prace(Kontekst& k) {
    k.przeglad.zamknij();
    // Ends its pass after the current file without waiting for that file here.
    k.obserwator.wlacz(false);
    k.zbieranie.zamknij();
    k.poszukiwacz.zamknij();
    k.kolejka.zamknij();
}

void zatrzymaj_uslugi_tla(Kontekst& k) {
    k.przeglad.zatrzymaj();
    k.zbieranie.zatrzymaj();
    k.obserwator.zamknij();
    k.poszukiwacz.zamknij();
    k.kolejka.zamknij();
}

void usun_porzucone_zapisy(const std::filesystem::path& biblioteka, std::stop_token stop) {
    const auto wiek = WIEK_PORZUCONYCH_TYMCZASOWYCH;
    usun_porzucone_tymczasowe(config::STATE_DIR(), false, wiek, stop);
    usun_porzucone_tymczasowe(cache::CACHE_DIR(), false, wiek, stop);
    usun_porzucone_tymczasowe(katalog_domowy() / "Music" / "_Serato_" / "Subcrates", false, wiek, stop);
    // Only the library call passes true; all four share one age limit and one stop token.
    usun_porzucone_tymczasowe(biblioteka, true, wiek, stop);
}

}  // namespace korvana::web
