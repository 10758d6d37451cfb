/*
 * Fills one route table for the whole web interface by calling the subsystems' registration
 * functions in turn, each with the same context. The call order is the order of registration, so a
 * new subsystem needs its place chosen with care.
 */
#include "korvana/web/api.h"

#include <httplib.h>

#include "korvana/web/trasy.h"

namespace korvana::web {

void rejestruj_wszystkie(Trasy& trasy, Kontekst& k) {
    rejestruj_status(trasy, k);
    rejestruj_cache(trasy, k);
    rejestruj_kosz(trasy, k);
    rejestruj_biblioteka(trasy, k);
    rejestruj_zdrowie(trasy, k);
    rejestruj_analiza(trasy, k);
    rejestruj_edytor(trasy, k);
    rejestruj_sety(trasy, k);
    rejestruj_dj(trasy, k);
    rejestruj_rekordbox_import(trasy, k);
    rejestruj_playlisty(trasy, k);
    rejestruj_soulseek(trasy, k);
    rejestruj_obserwator(trasy, k);
    rejestruj_config(trasy, k);
    rejestruj_slskd_ctl(trasy, k);
    rejestruj_wybor(trasy, k);
    rejestruj_kreator(trasy, k);
    rejestruj_historia(trasy, k);
}

}  // namespace korvana::web
