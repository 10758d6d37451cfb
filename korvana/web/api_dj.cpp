/*
 * Exports the library for DJ programs and reports on or changes its link with Rekordbox. An export
 * collects the tracks from the library, puts them in set order if asked, adds grids for Rekordbox
 * and writes the file or crates into place. Sending to Rekordbox takes the same steps, then
 * installs the written XML as a set. Both refuse an empty library before anything is written.
 */
#include "korvana/dj/dj_export.h"
#include "korvana/sety/nazwa_setu.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"

namespace korvana::web {

namespace fs = std::filesystem;

json stan_rekordboxa(const Kontekst& k) {
    const auto rb = k.rekordbox();
    return {{"installed", rb.settings_path().has_value()},
            {"running", rb.is_running()},
            {"linked", rb.imported_library().value_or("")}};
}

namespace {

// The whole library as one set, linked into the DJ program's side panel.
json _wyslij_do_rekordboxa(Kontekst& k, const Zadanie& z) {
    const fs::path folder = k.stan._folder();
    std::string nazwa = _field(z.cialo, "name");
    _sprawdz_nazwe(nazwa);
    // The name becomes a file name, so it goes through safe_name. That may leave nothing of it,
    // which is why the default is applied afterwards and not before.
    nazwa = nazwa.empty() ? std::string() : safe_name(nazwa);
    if (nazwa.empty()) nazwa = "korvana-set";
    auto utwory = dj::collect(k.pamieci.uklady, folder);
    if (utwory.empty()) throw Blad(RodzajBledu::niepoprawne, "biblioteka jest pusta — nie ma czego wysłać");
    // Set order is fixed here, while the export below uses it only when the request says so.
    utwory = dj::w_kolejnosci_setu(std::move(utwory));
    dj::wzbogac_o_siatke(utwory, false);
    std::size_t bez = 0;
    // Adds up the flags, so it has to follow the grid step, as in the export below.
    for (const auto& u : utwory) bez += u.bez_analizy;
    const auto rb = k.rekordbox();
    const auto xml = dj::to_rekordbox_xml(utwory, nazwa, folder / (nazwa + ".xml"));
    // The XML must already be on disk, since the installer is given its path.
    const auto w = rb.install_set(xml, nazwa);
    return {{"ok", w.ok},           {"message", w.message},   {"path", xml.string()},
            {"count", utwory.size()}, {"playlist", nazwa},      {"bez_analizy", bez},
            {"previous", w.previous}, {"running", rb.is_running()}};
}

}  // namespace

void rejestruj_dj(Trasy& trasy, Kontekst& k) {
    trasy.post("/api/export", [&k](const Zadanie& z) {
        std::string cel = _field(z.cialo, "target");
        if (cel.empty()) cel = "rekordbox";
        // Checked before the library is read, so an unknown target costs nothing and writes
        // nothing.
        if (cel != "rekordbox" && cel != "serato" && cel != "m3u8")
            throw Blad(RodzajBledu::niepoprawne, "nieznany cel eksportu: " + cel);
        const fs::path folder = k.stan._folder();
        std::string nazwa = _field(z.cialo, "name");
        _sprawdz_nazwe(nazwa);
        // Without a name the library folder's own is used: a library in /home/dj/Muzyka exports as
        // Muzyka.
        nazwa = safe_name(nazwa.empty() ? folder.filename().string() : nazwa);

        auto utwory = dj::collect(k.pamieci.uklady, folder);
        if (utwory.empty()) throw Blad(RodzajBledu::niepoprawne, "biblioteka jest pusta — nie ma czego eksportować");
        if (_field(z.cialo, "order") == "set") utwory = dj::w_kolejnosci_setu(std::move(utwory));

        // Each writer gets this list by pointer and adds paths to it, which the answer returns as
        // "kopie".
        std::vector<fs::path> kopie;
        json wynik{{"count", utwory.size()}};
        json uwagi = json::array();
        try {
            if (cel == "rekordbox") {
                dj::wzbogac_o_siatke(utwory, false);  // only cached analyses: a library export never analyses
                std::size_t bez = 0;
                for (const auto& u : utwory) bez += u.bez_analizy;
                wynik["path"] = dj::to_rekordbox_xml(utwory, nazwa, folder / (nazwa + ".xml"), &kopie).string();
                wynik["bez_analizy"] = bez;
            } else if (cel == "m3u8") {
                std::vector<std::string> pominiete;
                wynik["path"] = dj::to_m3u8(utwory, folder / (nazwa + ".m3u8"), &kopie, &pominiete).string();
                // Corrects the count set above: 50 tracks with 2 left out give 48, and each one
                // left out gets its own remark.
                wynik["count"] = utwory.size() - pominiete.size();
                wynik["bez_analizy"] = 0;
                for (const auto& p : pominiete)
                    uwagi.push_back("pominięto " + p +
                                    " — ścieżka zawiera znak nowej linii, którego playlista M3U8 nie potrafi zapisać");
            } else {
                json sciezki = json::array();
                for (const auto& p : dj::install_serato_crates(utwory, katalog_domowy() / "Music", nazwa, &kopie))
                    sciezki.push_back(p.string());
                // The first crate fills "path", so that field is present for this target too; the
                // full list goes into "paths".
                wynik["path"] = sciezki.front();
                wynik["paths"] = sciezki;
            }
        } catch (const std::system_error& e) {
            // Filesystem errors derive from std::system_error, so failed writes and copies end up
            // here and reach the user as one sentence with the system's reason.
            throw Blad(RodzajBledu::wewnetrzny,
                       "nie udało się zapisać pliku eksportu — sprawdź, czy folder jest dostępny do zapisu (" +
                           e.code().message() + ")");
        }
        json zachowane = json::array();
        // Inside this loop k is a path and hides the context of the same name.
        for (const auto& k : kopie) zachowane.push_back(k.string());
        wynik["kopie"] = zachowane;
        wynik["uwagi"] = uwagi;
        return wynik;
    });
    trasy.get("/api/rekordbox", [&k](const Zadanie&) { return stan_rekordboxa(k); });
    trasy.post("/api/rekordbox/install", [&k](const Zadanie& z) { return _wyslij_do_rekordboxa(k, z); });
    trasy.post("/api/rekordbox/restore", [&k](const Zadanie&) {
        // Called on a Rekordbox object made for this request; its own result and message are
        // passed on unchanged.
        const auto w = k.rekordbox().restore();
        return json{{"ok", w.ok}, {"message", w.message}};
    });
}

}  // namespace korvana::web
