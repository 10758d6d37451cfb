#include "korvana/web/api.h"
#include "korvana/web/trasy.h"

namespace korvana::web {

void rejestruj_status(Trasy& trasy) {
    trasy.get("/api/status", [](const Zadanie&) { return json{{"wersja", KORVANA_WERSJA}}; });
}

}  // namespace korvana::web
