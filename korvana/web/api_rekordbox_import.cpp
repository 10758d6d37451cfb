// Rekordbox's collection XML coming back: what the DJ did there is remembered
// per library file, and what it disagrees on with the analysis is shown.
#include "korvana/dj/rb_import.h"
#include "korvana/dj/rb_xml.h"
#include "korvana/powloka/config.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {

namespace fs = std::filesystem;

namespace {

// Caps the rows sent, not the count: with 55 disagreements the answer carries 40 rows and
// rozbieznosci_razem still says 55.
constexpr std::size_t MAKS_ROZBIEZNOSCI = 40;

json _przeglad() {
    const auto p = rbimport::przeglad();
    json rozbieznosci = json::array();
    for (std::size_t i = 0; i < p.rozbieznosci.size() && i < MAKS_ROZBIEZNOSCI; ++i) {
        const auto& r = p.rozbieznosci[i];
        rozbieznosci.push_back({{"file", _nazwa(r.plik)},
                                {"pole", r.pole},
                                {"nasze", r.nasze},
                                {"rekordbox", r.rekordbox},
                                {"polowa_lub_podwojenie", r.polowa_lub_podwojenie}});
    }
    return {{"utworow", p.utworow},       {"hot_cue", p.hot_cue},
            {"z_kolorem", p.z_kolorem},   {"z_ocena", p.z_ocena},
            {"zmienne_tempo", p.zmienne_tempo}, {"rozbieznosci", rozbieznosci},
            {"rozbieznosci_razem", p.rozbieznosci.size()}};
}

// Takes either an absolute path to a file under any allowed root or a name that _safe can resolve
// in the library. An absolute path that fails a test here is not refused yet: _safe still looks
// for its base name in the library, so a track that has since moved there is found.
fs::path _do_zapomnienia(Kontekst& k, const std::string& wartosc) {
    // The first return below does not pass through _safe, so the check for control characters has
    // to happen here.
    _sprawdz_nazwe(wartosc);
    const fs::path sciezka(wartosc);
    std::error_code ec;
    if (sciezka.is_absolute() && _within_allowed(k, sciezka) && fs::is_regular_file(sciezka, ec)) return sciezka;
    return _safe(k, wartosc);
}

}  // namespace

void rejestruj_rekordbox_import(Trasy& trasy, Kontekst& k) {
    trasy.wysylka("/api/rekordbox/wczytaj", rbxml::MAKS_BAJTOW, rbxml::ZA_DUZY, [&k](const Zadanie&, const Wysylka& w) {
        // A body of nothing but whitespace counts as empty and is refused before anything is
        // written.
        if (przytnij(w.tresc).empty()) throw Blad(RodzajBledu::niepoprawne, "plik jest pusty");
        const auto folder = config::STATE_DIR();
        fs::create_directories(folder);
        // Its own name: two uploads at once never read each other's bytes.
        const PlikChwilowy xml(folder, "_rb_import.xml", w.tresc);
        // scal reads the upload by path, so xml has to stay in scope until it returns.
        return json(rbimport::scal(xml.sciezka(), k.pamieci.uklady, k.stan._folder()));
    });

    trasy.post("/api/rekordbox/wczytaj-sciezke", [&k](const Zadanie& z) {
        const auto wartosc = _field(z.cialo, "path");
        if (wartosc.empty()) throw Blad(RodzajBledu::niepoprawne, "podaj ścieżkę do pliku XML");
        _sprawdz_nazwe(wartosc);
        std::error_code ec;
        // The tilde goes first, because fs::absolute would treat it as an ordinary folder name.
        // Dots are then folded, so "/music/../etc/x.xml" is judged as "/etc/x.xml" by the check
        // below.
        const fs::path sciezka = fs::absolute(rozwin_tylde(wartosc), ec).lexically_normal();
        // Tested before existence, so a path outside the allowed roots gets the same answer
        // whether or not a file is there.
        if (!_within_allowed(k, sciezka)) throw Blad(RodzajBledu::niepoprawne, "ścieżka poza biblioteką");
        if (!fs::is_regular_file(sciezka, ec))
            throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiego pliku: " + nazwa_do_api(wartosc));
        return json(rbimport::scal(sciezka, k.pamieci.uklady, k.stan._folder()));
    });

    trasy.get("/api/rekordbox/zavu", [](const Zadanie&) { return _przeglad(); });

    trasy.post("/api/rekordbox/zapomnij", [&k](const Zadanie& z) {
        const auto wartosc = _field(z.cialo, "file");
        std::size_t usunietych = 0;
        if (!wartosc.empty()) {
            usunietych = rbimport::wyczysc(_do_zapomnienia(k, wartosc));
        } else {
            // Everything goes only when asked for in so many words.
            const auto wszystko = z.cialo.find("wszystko");
            // Compared as a JSON boolean: the text "true" or the number 1 is refused like a
            // missing key.
            if (wszystko == z.cialo.end() || *wszystko != true)
                throw Blad(RodzajBledu::niepoprawne, "podaj plik albo „wszystko”: true, by zapomnieć wszystko");
            usunietych = rbimport::wyczysc();
        }
        return json{{"ok", true}, {"usunietych", usunietych}};
    });
}

}  // namespace korvana::web
