#pragma once
// The health endpoint's answer, written from the review's structs.
#include "korvana/higiena/health.h"
#include "korvana/wspolne/json.h"

namespace korvana::web {

// The report; paths relative to the report's root.
json raport_json(const health::HealthReport& r, bool cached);
// The report when there is one, else the review's progress {w_toku, zrobione, wszystkie, blad}.
json odpowiedz_przegladu(const health::StanPrzegladu& s);

}  // namespace korvana::web
