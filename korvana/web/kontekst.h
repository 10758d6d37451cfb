#pragma once
// The one object start-up builds and every route registration receives: the
// library-folder state, every memo and every long-lived service. Each test
// server builds its own, so nothing carries over between tests.
#include "korvana/biblioteka/pamieci.h"
#include "korvana/higiena/health.h"
#include "korvana/playlisty/hosty.h"
#include "korvana/sety/playlists.h"
#include "korvana/web/stan.h"
#include "korvana/wspolne/zadanie_tla.h"

namespace korvana::web {

struct Kontekst {
    StanFolderu stan;
    PamieciBiblioteki pamieci;
    // Where the playlist readers' requests go; read from the environment once, at start.
    playlisty::Hosty hosty = playlisty::Hosty::z_otoczenia();
    // Copying a set's files, one set at a time; the dashboard polls its progress.
    ZadanieTla<playlists::Zebrane> zbieranie{"korvana-zbieranie"};
    // Declared last: destroyed first, so a running review ends before the memos it reads.
    health::Przeglad przeglad{pamieci};
};

}  // namespace korvana::web
