/*
 * Turns names and paths from requests into files on disk, and files back into names for the API.
 * _safe is the narrow gate: it builds a path, falls back to a search by base name and accepts only
 * an existing file inside the library folder. _within_allowed is the wider one, adding the
 * downloads folder, extra roots and single picked files, and it does not ask whether the path
 * exists.
 */
#include "korvana/web/biblioteka_pomocnicze.h"

#include "korvana/biblioteka/sciezki.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/powloka/config.h"
#include "korvana/web/kontekst.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {

namespace fs = std::filesystem;

void _sprawdz_nazwe(const std::string& wartosc) {
    if (ma_znak_sterujacy(wartosc)) throw Blad(RodzajBledu::niepoprawne, "nazwa zawiera niedozwolony znak sterujący");
}

fs::path _sciezka_z_zadania(const Kontekst& k, const std::string& wartosc) {
    _sprawdz_nazwe(wartosc);
    const fs::path folder = k.stan._folder();
    // Joining with an absolute wartosc yields that path alone, and dots may lead out of the
    // folder, so callers must check where the result lies.
    const fs::path doslowna = fs::absolute(folder / wartosc).lexically_normal();
    std::error_code ec;
    // The literal spelling wins over the decoded one. symlink_status does not follow links, so a
    // dangling link also counts as existing.
    if (fs::exists(fs::symlink_status(doslowna, ec))) return doslowna;
    const std::string bajty = nazwa_z_api(wartosc);
    return bajty == wartosc ? doslowna : fs::absolute(folder / bajty).lexically_normal();
}

fs::path _safe(Kontekst& k, const std::string& wartosc) {
    if (przytnij(wartosc).empty()) throw Blad(RodzajBledu::niepoprawne, "brak nazwy pliku");
    const fs::path folder = k.stan._folder();
    fs::path kandydat = _sciezka_z_zadania(k, wartosc);
    std::error_code ec;
    if (!fs::is_regular_file(kandydat, ec)) {
        // Its base name anywhere in the library, as written or with its "%XX" bytes undone.
        for (const auto& forma : {wartosc, nazwa_z_api(wartosc)}) {
            const auto nazwa = fs::path(forma).filename().string();
            if (auto trafienie = nazwa.empty() ? std::nullopt : resolve_in_library(k.pamieci.uklady, folder, nazwa)) {
                kandydat = *trafienie;
                break;
            }
        }
    }
    // Checked on the final candidate, after the fallback may have replaced it.
    if (!lezy_wewnatrz(kandydat, folder)) throw Blad(RodzajBledu::niepoprawne, "ścieżka poza biblioteką");
    if (!fs::is_regular_file(kandydat, ec)) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiego pliku");
    return kandydat;
}

std::vector<fs::path> _allowed_roots(const Kontekst& k) {
    std::vector<fs::path> korzenie{k.stan._folder()};
    const auto pobrane = config::downloads_root();
    if (!pobrane.empty()) {
        std::error_code ec;
        // A failure to create the folder is ignored and the root is listed anyway.
        fs::create_directories(pobrane, ec);
        korzenie.push_back(pobrane);
    }
    for (const auto& korzen : k.stan._extra_roots()) korzenie.push_back(korzen);
    return korzenie;
}

bool _within_allowed(const Kontekst& k, const fs::path& sciezka) {
    std::error_code ec;
    const fs::path pelna = fs::absolute(sciezka, ec).lexically_normal();
    // equivalent also recognises a picked file reached through a link or another spelling.
    for (const auto& plik : k.stan._extra_files())
        if (plik == pelna || fs::equivalent(plik, pelna, ec)) return true;
    for (const auto& korzen : _allowed_roots(k))
        if (lezy_wewnatrz(pelna, korzen)) return true;
    return false;
}

std::string _rel(const Kontekst& k, const fs::path& sciezka) {
    // The relative form is empty when none can be made, and then the path is given as it came.
    const fs::path wzgledna = fs::absolute(sciezka).lexically_normal().lexically_relative(k.stan._folder());
    return nazwa_do_api(wzgledna.empty() ? sciezka.string() : wzgledna.string());
}

std::string _nazwa(const fs::path& sciezka) { return nazwa_do_api(sciezka.filename().string()); }

std::vector<fs::path> _paths(Kontekst& k) { return audio_files(k.pamieci.uklady, k.stan._folder()); }

}  // namespace korvana::web
