/*
 * Moves library tracks to the trash, restores them and lists what the trash holds. Paths from a
 * request are resolved and checked here before the kosz functions touch a file, and paths in
 * replies are converted to the form the API uses. The "w_koszu" value given by the delete or list
 * route is what the restore route expects back.
 */
#include "korvana/biblioteka/kosz.h"
#include "korvana/biblioteka/sciezki.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {

namespace fs = std::filesystem;

void rejestruj_kosz(Trasy& trasy, Kontekst& k) {
    trasy.post("/api/tracks/usun", [&k](const Zadanie& z) {
        const fs::path plik = _safe(k, _field(z.cialo, "file"));
        fs::path w_koszu;
        try {
            w_koszu = kosz::do_kosza(plik);
        } catch (const fs::filesystem_error& e) {
            // A failed move is reported as an internal error with the system's reason, and no
            // success reply is built.
            throw Blad(RodzajBledu::wewnetrzny, std::string("nie udało się przenieść do kosza: ") + e.what());
        }
        return json{{"ok", true}, {"w_koszu", nazwa_do_api(w_koszu.string())}, {"nazwa", _nazwa(plik)}};
    });

    trasy.post("/api/tracks/przywroc", [&k](const Zadanie& z) {
        const std::string wartosc = _field(z.cialo, "w_koszu");
        if (wartosc.empty()) throw Blad(RodzajBledu::niepoprawne, "ścieżka poza biblioteką");
        const fs::path folder = k.stan._folder();
        const fs::path zrodlo = _sciezka_z_zadania(k, wartosc);
        // The check uses the resolved path, not the text of the request, and has to pass before
        // anything moves.
        if (!lezy_wewnatrz(zrodlo, folder)) throw Blad(RodzajBledu::niepoprawne, "ścieżka poza biblioteką");
        // Only trash files: an ordinary track would otherwise go to the folder above it.
        if (!kosz::w_koszu(zrodlo)) throw Blad(RodzajBledu::niepoprawne, "to nie jest plik z kosza korvany");
        const fs::path cel = kosz::przywroc(zrodlo, folder);
        return json{{"ok", true}, {"file", _nazwa(cel)}, {"rel", _rel(k, cel)}};
    });

    trasy.get("/api/kosz", [&k](const Zadanie&) {
        json pliki = json::array();
        const fs::path folder = k.stan._folder();
        std::error_code ec;
        // With the error_code overload a missing or unreachable library folder gives an empty list
        // instead of an exception.
        if (fs::is_directory(folder, ec)) {
            for (const auto& wpis : kosz::zawartosc(folder))
                pliki.push_back(
                    {{"w_koszu", _rel(k, wpis.w_koszu)}, {"skad", _rel(k, wpis.skad)}, {"mb", wpis.mb}, {"kiedy", wpis.kiedy}});
        }
        return json{{"pliki", pliki}};
    });
}

}  // namespace korvana::web
