#pragma once
// The progress record of a background job, as the dashboard polls it.
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/zadanie_tla.h"

namespace korvana::web {

inline json postep_json(const StanZadania& p) {
    return {{"w_toku", p.w_toku},
            {"zrobione", p.zrobione},
            {"wszystkie", p.wszystkie},
            {"faza", p.faza},
            {"blad", p.blad ? json(*p.blad) : json()}};
}

}  // namespace korvana::web
