/*
 * Serves the playing history over HTTP: an uploaded XML file becomes stored sessions, and those
 * sessions feed a summary, a session list and a list of dead tracks for the user to judge. The
 * handlers keep nothing themselves; stored history sits behind the historia functions, while the
 * library folder and the tag cache are read from the shared context on each request that needs
 * them. Sessions have to be loaded before the dead-track route gives an answer.
 */
#include <algorithm>

#include "korvana/dj/historia.h"
#include "korvana/dj/rb_xml.h"
#include "korvana/powloka/config.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

namespace fs = std::filesystem;

constexpr int PROPOZYCJI_DOMYSLNIE = 30;

Blad _zle(const std::string& tekst) { return Blad(RodzajBledu::niepoprawne, tekst); }

// Reads a flag that arrives as text. Case and surrounding blanks do not matter, so " Tak " counts
// as true, and an absent, empty or unknown value counts as false.
bool _tak(const std::string& wartosc) {
    const auto w = male_litery(przytnij(wartosc));
    return w == "1" || w == "true" || w == "tak" || w == "yes" || w == "on";
}

json _lista_sesji() {
    json lista = json::array();
    const auto sesje = historia::sesje();
    const auto metryki = historia::metryki(sesje);
    // Metrics are matched to sessions by index, which holds because they were computed from this
    // same vector. Fetching the sessions again here could pair a session with another one's
    // numbers.
    for (std::size_t i = 0; i < sesje.size(); ++i) {
        const auto& s = sesje[i];
        const auto& m = metryki[i];
        lista.push_back({{"nazwa", s.nazwa},
                         {"data", s.data},
                         {"utworow", s.sciezki.size()},
                         {"sciezki", s.sciezki},
                         {"czas_s", m.czas_s},
                         {"bpm_mediana", m.bpm_mediana ? json(*m.bpm_mediana) : json(nullptr)},
                         {"tonacje", m.tonacje},
                         {"tonacje_opis", m.tonacje_opis}});
    }
    return lista;
}

}  // namespace

void rejestruj_historia(Trasy& trasy, Kontekst& k) {
    trasy.wysylka("/api/historia/wczytaj", rbxml::MAKS_BAJTOW, rbxml::ZA_DUZY, [&k](const Zadanie& z, const Wysylka& w) {
        if (przytnij(w.tresc).empty()) throw _zle("plik jest pusty");
        const auto folder = config::STATE_DIR();
        fs::create_directories(folder);
        // The session reader takes a path, so the upload is written out first, into a folder
        // created just above. The object has to outlive the read that uses its path.
        const PlikChwilowy plik(folder, "_historia.xml", w.tresc);
        const auto sesje = historia::wczytaj_sesje(k.pamieci.uklady, plik.sciezka(), k.stan._folder(),
                                                   _tak(z.param("wszystkie")));
        if (sesje.empty())
            throw _zle(
                "nie znalazłem sesji — rekordbox nazywa je datą albo trzyma w folderze History. Spróbuj opcji „weź "
                "wszystkie playlisty”.");
        return json(historia::dopisz(sesje));
    });

    trasy.get("/api/historia", [&k](const Zadanie&) {
        json wynik = historia::podsumowanie(k.pamieci.uklady, k.stan._folder());
        wynik["lista_sesji"] = _lista_sesji();
        return wynik;
    });

    trasy.post("/api/historia/wyczysc", [](const Zadanie&) {
        return json{{"ok", true}, {"usunietych", historia::wyczysc()}};
    });

    trasy.post("/api/historia/martwe-do-decyzji", [&k](const Zadanie& z) {
        int limit = PROPOZYCJI_DOMYSLNIE;
        if (const auto pole = z.cialo.find("limit"); pole != z.cialo.end() && !pole->is_null()) {
            if (!pole->is_number()) throw _zle("pole „limit” musi być liczbą");
            // The clamp runs on the double, before the cast, so a huge number cannot overflow the
            // int. For example 12.7 becomes 12 and -5 becomes 0.
            limit = static_cast<int>(std::clamp(pole->get<double>(), 0.0, double(historia::MARTWYCH_W_LISCIE)));
        }
        if (historia::sesje().empty()) throw _zle("najpierw wczytaj historię grania");
        auto p = historia::podsumowanie(k.pamieci.uklady, k.stan._folder());
        // Only ever shortens the list; resizing upwards would pad it with blank entries. The full
        // count still goes out as "martwych".
        if (p.martwe.size() > static_cast<std::size_t>(limit)) p.martwe.resize(limit);
        return json{{"martwych", p.martwy_balast},
                    {"propozycje", p.martwe},
                    {"uwaga", "nic nie zostało usunięte — to lista do Twojej oceny"}};
    });
}

}  // namespace korvana::web
