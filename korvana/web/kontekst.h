#pragma once
// The one object start-up builds and every route registration receives: the
// library-folder state, every memo and every long-lived service. Each test
// server builds its own, so nothing carries over between tests.
#include <mutex>
#include <optional>

#include "korvana/biblioteka/pamieci.h"
#include "korvana/dj/rekordbox.h"
#include "korvana/higiena/health.h"
#include "korvana/odkrywanie/folderpick.h"
#include "korvana/odkrywanie/obserwator.h"
#include "korvana/playlisty/hosty.h"
#include "korvana/sety/playlists.h"
#include "korvana/powloka/config.h"
#include "korvana/soulseek/instalator.h"
#include "korvana/soulseek/kolejka.h"
#include "korvana/soulseek/poszukiwacz.h"
#include "korvana/soulseek/slskd.h"
#include "korvana/web/stan.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/zadanie_tla.h"

namespace korvana::web {

struct Kontekst {
    explicit Kontekst(Zegar& zegar_ = zegar_systemowy()) : zegar(zegar_) {}

    // What background services wait on; tests pass a clock they move themselves.
    Zegar& zegar;
    StanFolderu stan;
    PamieciBiblioteki pamieci;
    // Where the playlist readers' requests go; read from the environment once, at start.
    playlisty::Hosty hosty = playlisty::Hosty::z_otoczenia();
    // Copying a set's files, one set at a time; the dashboard polls its progress.
    ZadanieTla<playlists::Zebrane> zbieranie{"korvana-zbieranie"};
    // Installing slskd; the request waits for it while the dashboard polls its phase.
    ZadanieTla<soulseek::WynikInstalacji> instalacja{"korvana-instalacja"};
    // The native file dialog; tests swap the program that shows it.
    odkrywanie::Wybieracz wybieracz;
    // When Soulseek searches started: one pace for every client of the process.
    std::shared_ptr<soulseek::SearchPacing> tempo = std::make_shared<soulseek::SearchPacing>();
    // A client for one request or one worker, on the settings' address and key.
    soulseek::SlskdClient slskd(std::function<bool(double)> czekaj = {}) {
        return soulseek::SlskdClient({.pacing = tempo, .zegar = &zegar, .wait = std::move(czekaj)});
    }
    // Missing tracks fetched one at a time; resumed from its file at start.
    soulseek::Kolejka kolejka{{.plik = config::STATE_DIR() / "kolejka.json",
                               .zegar = &zegar,
                               .slskd = {.pacing = tempo, .zegar = &zegar}}};
    // The wishlist seeker, which yields to the queue while it has work.
    poszukiwacz::Poszukiwacz poszukiwacz{{.klient = [this](const auto& czekaj) { return slskd(czekaj); },
                                          .kolejka_zajeta = [this] { return _kolejka_zajeta(); }},
                                         zegar};
    // Whether the DJ program runs; tests answer for it.
    rekordbox::CzyDziala rekordbox_dziala = rekordbox::sprawdz_proces;
    rekordbox::Rekordbox rekordbox() const { return {katalog_domowy(), rekordbox_dziala}; }
    // The library analysing itself in the background; started with the server.
    obserwator::Obserwator obserwator{pamieci, zegar};
    // The connection dot as last asked of slskd: every open tab polls the
    // status, and each answer would otherwise cost slskd one or two calls.
    struct {
        std::mutex m;
        double kiedy = 0;
        std::optional<json> stan;
    } polaczenie;
    // Declared last: destroyed first, so a running review ends before the memos it reads.
    health::Przeglad przeglad{pamieci};

    // The library is now `folder`: every handler sees it, the watch folder
    // follows it, forgetting what it learnt of the old folder's files, and the
    // health report of the old folder is dropped.
    void zmien_folder(const std::filesystem::path& folder) {
        stan.set_folder(folder);
        obserwator.przenies(stan._folder());
        przeglad.zapomnij();
    }

private:
    bool _kolejka_zajeta() const {
        for (const auto& j : kolejka.jobs())
            if (j.status == "waiting" || j.status == "searching") return true;
        return false;
    }
};

}  // namespace korvana::web
