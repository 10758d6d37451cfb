#include "korvana/web/api.h"

#include <httplib.h>

#include "korvana/web/trasy.h"

namespace korvana::web {

void rejestruj_wszystkie(Trasy& trasy) {
    rejestruj_status(trasy);
    rejestruj_cache(trasy);
    rejestruj_kosz(trasy);
    rejestruj_biblioteka(trasy);
    rejestruj_zdrowie(trasy);
    rejestruj_analiza(trasy);
    rejestruj_sety(trasy);
    rejestruj_dj(trasy);
}

}  // namespace korvana::web
