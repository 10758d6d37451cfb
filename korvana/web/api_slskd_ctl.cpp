// The user's slskd daemon as a process: its state, start, stop and restart.
// Failures answer 200 with ok false and a Polish message the dashboard shows.
#include "korvana/soulseek/slskd_ctl.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"

namespace korvana::web {

void rejestruj_slskd_ctl(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/slskd/status", [](const Zadanie&) { return json(soulseek::status()); });
    trasy.post("/api/slskd/start", [](const Zadanie&) { return json(soulseek::start()); });
    trasy.post("/api/slskd/stop", [](const Zadanie&) { return json(soulseek::stop()); });
    trasy.post("/api/slskd/restart", [&k](const Zadanie&) { return json(soulseek::restart(k.zegar)); });
}

}  // namespace korvana::web
