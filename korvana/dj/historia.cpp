/*
 * Turns the playlists of a Rekordbox XML collection into dated sessions of file paths, keeps them
 * in one JSON state file and derives statistics from them. Reading an XML gathers playlists and
 * track locations first and resolves keys to files afterwards, and it stores nothing: its result
 * has to be passed to the append step, which skips sessions already known by name and date. Every
 * change re-reads the stored list inside the store's `zmien` callback, so a count or list taken
 * beforehand only decides whether to write at all. Dates are kept as zero-padded year-month-day
 * text, which the sorting and the latest-play comparison rely on.
 */
#include "korvana/dj/historia.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <unordered_map>

#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/dj/rb_xml.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::historia {
namespace {

namespace fs = std::filesystem;

// Year first, or day first; separators may differ between the two places.
const Wyrazenie& _wzor_daty() {
    // Groups 1–3 are filled by the year-first form and groups 4–6 by the day-first form, so an
    // empty group 1 tells the caller which one matched.
    static const Wyrazenie w(
        "(20[0-9]{2})[-_./]([0-9]{1,2})[-_./]([0-9]{1,2})|([0-9]{1,2})[-_./]([0-9]{1,2})[-_./](20[0-9]{2})");
    return w;
}

// An `ordered_json` keeps the fields in the order written here, where plain `json` would sort them
// by name. A field added to Sesja has to be added here as well, or it never reaches the file.
std::string _zrzut_sesji(const json& lista) {
    ordered_json wynik = ordered_json::array();
    for (const auto& s : lista)
        wynik.push_back({{"nazwa", s.value("nazwa", "")},
                         {"data", s.value("data", "")},
                         {"sciezki", s.value("sciezki", json::array())},
                         {"nieodnalezione", s.value("nieodnalezione", 0)}});
    return zrzut(wynik, 1);
}

// Built anew for each call, so the path follows the current `config::STATE_DIR()`.
PlikStanu _magazyn() { return PlikStanu(PLIK_HISTORII(), json::array(), 0644, 1, _zrzut_sesji); }

// Entries of another shape in the file are skipped, not trusted.
std::vector<Sesja> _z_json(const json& lista) {
    // Writers also start from this list, so an entry skipped here is gone from the file after the
    // next append or move.
    std::vector<Sesja> wynik;
    for (const auto& s : lista) {
        if (!ma_pola(s, {{"nazwa", Typ::tekst, true}, {"data", Typ::tekst}, {"nieodnalezione", Typ::liczba}}))
            continue;
        wynik.push_back(s.get<Sesja>());
    }
    return wynik;
}

// Ascending by date, then by name. Undated sessions get "0000" and so come before every dated one.
void _sortuj(std::vector<Sesja>& lista) {
    auto klucz = [](const Sesja& s) { return std::pair(s.data.empty() ? std::string("0000") : s.data, s.nazwa); };
    std::stable_sort(lista.begin(), lista.end(), [&](const Sesja& a, const Sesja& b) { return klucz(a) < klucz(b); });
}

// The `error_code` overload makes a missing or unreadable path count as no file instead of
// throwing.
bool _jest_plikiem(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

std::string _nazwa(const std::string& sciezka) { return fs::path(sciezka).filename().string(); }

// The whole folder name has to match, regardless of case: "HISTORY" does, "History 2024" does not.
bool _folder_historii(const std::string& nazwa) {
    const auto n = male_litery(nazwa);
    return n == "history" || n == "historia" || n == "historie";
}

// `foldery` runs from the outermost folder inwards; `klucze` holds TrackIDs in playlist order,
// repeats included.
struct Playlista {
    std::string nazwa;
    std::vector<std::string> foldery;
    std::vector<std::string> klucze;
};

// Playlists under PLAYLISTS (with the folders above them) and TrackID -> path
// of every TRACK that has a Location, in one pass over the document.
void _czytaj_xml(const fs::path& xml, std::vector<Playlista>& playlisty,
                 std::unordered_map<std::string, std::string>& sciezki) {
    // Only the sign is tested: below zero, NODE elements are ignored.
    int glebokosc_playlists = -1;        // depth of PLAYLISTS while inside it
    std::vector<std::string> foldery;    // open folder nodes
    std::optional<Playlista> otwarta;    // the playlist being read
    int glebokosc_otwartej = -1;
    // Moving the value out leaves the optional engaged, so without the reset the following nodes
    // would still count as inside this playlist.
    auto zamknij = [&] {
        playlisty.push_back(std::move(*otwarta));
        otwarta.reset();
    };
    rbxml::czytaj(xml, [&](const rbxml::Element& e) {
        const auto atr = [&](const char* n) {
            const auto it = e.atrybuty.find(n);
            return it == e.atrybuty.end() ? std::string() : it->second;
        };
        // An empty PLAYLISTS element is treated like a closing one, since nothing can follow
        // inside it.
        if (e.nazwa == "PLAYLISTS") {
            glebokosc_playlists = e.koniec || e.pusty ? -1 : e.glebokosc;
            return;
        }
        if (e.nazwa == "TRACK" && !e.koniec) {
            // Serves the collection entries; a repeated TrackID keeps the last location. Keys are
            // resolved only after the whole pass, so the order of collection and playlists in the
            // document does not matter.
            if (e.atrybuty.contains("TrackID") && e.atrybuty.contains("Location"))
                sciezki[atr("TrackID")] = rbxml::_sciezka_z_location(atr("Location"));
            // A playlist's own tracks sit exactly one level below its node; deeper ones are
            // ignored. With the playlist at depth 4, only TRACK elements at depth 5 add a key.
            if (otwarta && e.glebokosc == glebokosc_otwartej + 1)
                if (auto klucz = atr("Key"); !klucz.empty()) otwarta->klucze.push_back(std::move(klucz));
            return;
        }
        if (e.nazwa != "NODE" || glebokosc_playlists < 0) return;
        if (otwarta) {  // nodes inside a playlist are not part of the tree
            if (e.koniec && e.glebokosc == glebokosc_otwartej) zamknij();
            return;
        }
        if (e.koniec) {
            // Reached only by the end of a folder, because the end of a playlist is handled in the
            // branch above. The pops therefore pair with the pushes below.
            if (!foldery.empty()) foldery.pop_back();
            return;
        }
        if (atr("Type") == "1") {
            // Takes a copy of the folders open at this moment: a playlist under ROOT and then
            // History gets {"ROOT", "History"}.
            otwarta = Playlista{atr("Name"), foldery, {}};
            glebokosc_otwartej = e.glebokosc;
            if (e.pusty) zamknij();
        } else if (!e.pusty) {
            // An empty folder is not pushed, as it holds no playlist and no end is expected to pop
            // it.
            foldery.push_back(atr("Name"));
        }
    });
}

// The library file an entry points at: the file itself, or, when it has
// moved, the one library track of its name. The layout is loaded once per
// reading and each key resolved once.
class Rozwiazywacz {
public:
    // Keeps references to `pamiec` and `sciezki`, so both must outlive this object; the folder is
    // copied.
    Rozwiazywacz(PamiecUkladu& pamiec, const fs::path& folder,
                 const std::unordered_map<std::string, std::string>& sciezki)
        : pamiec_(pamiec), folder_(folder), sciezki_(sciezki) {}

    // Failures are remembered too, as an empty optional, so a key that cannot be resolved is
    // looked up just once.
    std::optional<std::string> operator()(const std::string& klucz) {
        if (const auto it = pamiec_klucza_.find(klucz); it != pamiec_klucza_.end()) return it->second;
        return pamiec_klucza_[klucz] = _rozwiaz(klucz);
    }

private:
    std::optional<std::string> _rozwiaz(const std::string& klucz) {
        const auto it = sciezki_.find(klucz);
        if (it == sciezki_.end() || it->second.empty()) return std::nullopt;
        std::error_code ec;
        // An existing file wins even when it lies outside the library folder. The path is made
        // absolute and normal so that one file has one spelling in the history, which counts plays
        // by comparing text.
        if (_jest_plikiem(it->second)) return fs::absolute(it->second, ec).lexically_normal().string();
        // The layout is loaded only when the first missing file turns up. The map is created
        // before the attempt, so after a failure it stays empty and loading is not tried again.
        if (!po_nazwie_) {
            po_nazwie_.emplace();
            try {
                *po_nazwie_ = utwory_po_nazwie(*pamiec_.wczytaj(folder_));
            } catch (const Blad&) {
                // no library folder: nothing to look in
            }
        }
        // Cuts at either separator, so a location such as "C:/Muzyka/a.mp3" or one with
        // backslashes gives "a.mp3" on every platform.
        const auto poz = it->second.find_last_of("/\\");
        const auto trafienie = po_nazwie_->find(poz == std::string::npos ? it->second : it->second.substr(poz + 1));
        return trafienie == po_nazwie_->end() ? std::nullopt : trafienie->second;
    }

    PamiecUkladu& pamiec_;
    fs::path folder_;
    const std::unordered_map<std::string, std::string>& sciezki_;
    std::optional<std::unordered_map<std::string, std::optional<std::string>>> po_nazwie_;
    std::unordered_map<std::string, std::optional<std::string>> pamiec_klucza_;
};

// The first `n` keys by count, ties in order of first appearance.
template <typename K>
std::vector<std::pair<K, int>> _najwiecej(const std::vector<K>& kolejnosc, const std::map<K, int>& ile, std::size_t n) {
    // `kolejnosc` must name each key once, and each must be in `ile`, or `at` throws. With counts
    // A 2, B 5, C 2 and `n` 2 the result is B, A: the stable sort keeps A ahead of C.
    std::vector<std::pair<K, int>> wynik;
    for (const auto& k : kolejnosc) wynik.emplace_back(k, ile.at(k));
    std::stable_sort(wynik.begin(), wynik.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    if (wynik.size() > n) wynik.resize(n);
    return wynik;
}

}  // namespace

void to_json(json& j, const Sesja& s) {
    j = {{"nazwa", s.nazwa}, {"data", s.data}, {"sciezki", s.sciezki}, {"nieodnalezione", s.nieodnalezione}};
}

// Lenient on purpose of reading stored data: missing fields become empty or zero, and list items
// that are not text are dropped.
void from_json(const json& j, Sesja& s) {
    s.nazwa = tekst_pola(j, "nazwa").value_or("");
    s.data = tekst_pola(j, "data").value_or("");
    s.nieodnalezione = static_cast<int>(liczba_pola(j, "nieodnalezione").value_or(0));
    s.sciezki.clear();
    if (const auto it = j.find("sciezki"); it != j.end() && it->is_array())
        for (const auto& p : *it)
            if (p.is_string()) s.sciezki.push_back(p.get<std::string>());
}

void to_json(json& j, const WynikDopisania& w) {
    j = {{"wczytane", w.wczytane}, {"nowe", w.nowe}, {"juz_znane", w.juz_znane}, {"razem", w.razem}};
}

void to_json(json& j, const Pozycja& p) {
    j = {{"file", p.file}, {"path", p.path}, {"zagran", p.zagran}, {"ostatnio", p.ostatnio}};
}

void to_json(json& j, const Przejscie& p) { j = {{"z", p.z}, {"na", p.na}, {"razy", p.razy}}; }

void to_json(json& j, const Podsumowanie& p) {
    j = {{"sesji", p.sesji},
         {"utworow_granych", p.utworow_granych},
         {"w_bibliotece", p.w_bibliotece},
         {"martwy_balast", p.martwy_balast},
         {"procent_martwych", p.procent_martwych},
         {"martwe_bajty", p.martwe_bajty},
         {"najczestsze", p.najczestsze},
         {"martwe", p.martwe},
         {"ulubione_przejscia", p.ulubione_przejscia},
         {"zakres_dat", p.zakres_dat}};
}

fs::path PLIK_HISTORII() { return config::STATE_DIR() / "historia.json"; }

// Returns "YYYY-MM-DD", or an empty string when there is no date. "05.03.2024" fills groups 4, 5
// and 6 with 05, 03 and 2024 and gives "2024-03-05".
std::string rozpoznaj_date(std::string_view nazwa) {
    const auto g = _wzor_daty().dopasuj(nazwa);
    if (!g) return "";
    const bool rok_pierwszy = !(*g)[1].empty();
    const std::string& rok = rok_pierwszy ? (*g)[1] : (*g)[6];
    const int miesiac = std::stoi(rok_pierwszy ? (*g)[2] : (*g)[5]);
    const int dzien = std::stoi(rok_pierwszy ? (*g)[3] : (*g)[4]);
    // Month and day are checked separately against 1–12 and 1–31; a value outside, as in
    // "2024-13-05", gives no date.
    if (miesiac < 1 || miesiac > 12 || dzien < 1 || dzien > 31) return "";
    char wynik[16];
    std::snprintf(wynik, sizeof wynik, "%s-%02d-%02d", rok.c_str(), miesiac, dzien);
    return wynik;
}

// Builds sessions from the XML, sorted by date, without touching the stored history.
std::vector<Sesja> wczytaj_sesje(PamiecUkladu& pamiec, const fs::path& xml, const fs::path& folder,
                                 bool wszystkie_playlisty) {
    std::vector<Playlista> playlisty;
    std::unordered_map<std::string, std::string> sciezki;
    _czytaj_xml(xml, playlisty, sciezki);
    Rozwiazywacz rozwiaz(pamiec, folder, sciezki);
    std::vector<Sesja> wynik;
    for (auto& p : playlisty) {
        auto data = rozpoznaj_date(p.nazwa);
        const bool w_historii = std::any_of(p.foldery.begin(), p.foldery.end(), _folder_historii);
        // A playlist counts as a session if its own name holds a date, if any folder above it is a
        // history folder, or if the caller wants all of them. A date in a folder name alone is not
        // enough.
        if (data.empty() && !w_historii && !wszystkie_playlisty) continue;
        if (data.empty()) {
            std::string foldery;
            // Joined with a space, which is not a separator in the date pattern, so parts of two
            // folder names cannot combine into a date.
            for (const auto& f : p.foldery) foldery += (&f == &p.foldery.front() ? "" : " ") + f;
            data = rozpoznaj_date(foldery);
        }
        Sesja s{std::move(p.nazwa), std::move(data), {}, 0};
        for (const auto& klucz : p.klucze) {
            if (auto sciezka = rozwiaz(klucz))
                s.sciezki.push_back(std::move(*sciezka));
            else
                ++s.nieodnalezione;
        }
        // A playlist with no resolved track is dropped, along with its count of unresolved ones.
        if (!s.sciezki.empty()) wynik.push_back(std::move(s));
    }
    _sortuj(wynik);
    return wynik;
}

// Adds the sessions whose name and date pair is not stored yet. The counting runs once on a plain
// read, to avoid writing when nothing is new, and again on the list inside `zmien`, whose numbers
// are the ones returned.
WynikDopisania dopisz(const std::vector<Sesja>& nowe) {
    WynikDopisania w;
    w.wczytane = static_cast<int>(nowe.size());
    auto policz = [&](std::vector<Sesja>& zapisane) {
        std::set<std::pair<std::string, std::string>> znane;
        for (const auto& s : zapisane) znane.emplace(s.nazwa, s.data);
        // Reset because the lambda can run twice on the same result.
        w.nowe = 0;
        for (const auto& s : nowe)
            if (znane.emplace(s.nazwa, s.data).second) {
                zapisane.push_back(s);
                ++w.nowe;
            }
        w.juz_znane = w.wczytane - w.nowe;
        w.razem = static_cast<int>(zapisane.size());
    };
    auto zapisane = sesje();
    policz(zapisane);
    if (w.nowe == 0) return w;
    _magazyn().zmien([&](json& lista) {
        auto biezace = _z_json(lista);
        policz(biezace);
        _sortuj(biezace);
        lista = biezace;
    });
    return w;
}

std::vector<Sesja> sesje() { return _z_json(_magazyn().czytaj()); }

// Returns how many well-formed sessions were there, counted inside the same change that empties
// the list.
std::size_t wyczysc() {
    std::size_t ile = 0;
    _magazyn().zmien([&](json& lista) {
        ile = _z_json(lista).size();
        lista = json::array();
    });
    return ile;
}

// Plays and transitions are counted over the whole history first; only then is the list of played
// files compared with the library.
Podsumowanie podsumowanie(PamiecUkladu& pamiec, const fs::path& folder) {
    const auto wszystkie = sesje();
    Podsumowanie p;
    p.sesji = static_cast<int>(wszystkie.size());

    std::vector<std::string> sciezki_kolejno;
    std::map<std::string, int> zagran;
    std::map<std::string, std::string> ostatnio;
    std::vector<std::pair<std::string, std::string>> przejscia_kolejno;
    std::map<std::pair<std::string, std::string>, int> przejsc;
    std::set<std::string> daty;
    for (const auto& s : wszystkie) {
        if (!s.data.empty()) daty.insert(s.data);
        for (std::size_t i = 0; i < s.sciezki.size(); ++i) {
            const auto& sc = s.sciezki[i];
            // A count of zero before the increment marks the first appearance, which gives the
            // order used to break ties later.
            if (zagran[sc]++ == 0) sciezki_kolejno.push_back(sc);
            // Text comparison works on these dates, and an undated session's empty string never
            // replaces a real one.
            ostatnio[sc] = std::max(ostatnio[sc], s.data);
            if (i == 0) continue;
            // Pairs are directed and stay within a session: A, B, A gives A→B and B→A once each.
            const std::pair para(s.sciezki[i - 1], sc);
            if (przejsc[para]++ == 0) przejscia_kolejno.push_back(para);
        }
    }
    if (!daty.empty()) p.zakres_dat = {*daty.begin(), *daty.rbegin()};

    std::set<std::string> grane;
    // Files that no longer exist are left out of the played tracks, though their plays remain in
    // the counts.
    for (const auto& sc : sciezki_kolejno)
        if (_jest_plikiem(sc)) grane.insert(sc);
    p.utworow_granych = static_cast<int>(grane.size());

    // A played set copy stands for its library track.
    std::set<std::string> grane_utwory = grane;
    // Without a readable layout the played paths are compared as they are.
    try {
        const auto uklad = pamiec.wczytaj(folder);
        for (const auto& sc : grane) grane_utwory.insert(uklad->kanoniczny(sc));
    } catch (const Blad&) {
    }

    const auto biblioteka = pliki_biblioteki(pamiec, folder);
    p.w_bibliotece = static_cast<int>(biblioteka.size());
    for (const auto& plik : biblioteka) {
        if (grane_utwory.contains(plik.string())) continue;
        ++p.martwy_balast;
        std::error_code ec;
        const auto rozmiar = fs::file_size(plik, ec);
        // On failure `file_size` returns the largest possible value, so it must not be added.
        if (!ec) p.martwe_bajty += rozmiar;
        // Only the list is capped; the count and the bytes cover all unplayed tracks.
        if (p.martwe.size() < MARTWYCH_W_LISCIE) p.martwe.push_back({plik.filename().string(), plik.string(), 0, ""});
    }
    // An empty library gives 0 instead of a division by zero. Under the default rounding mode
    // halves go to the even number: 1 of 8 is 12.5 and gives 12.
    p.procent_martwych =
        p.w_bibliotece == 0 ? 0 : static_cast<int>(std::nearbyint(100.0 * p.martwy_balast / p.w_bibliotece));

    // The cut to the top entries comes before the check for existing files, so the list may be
    // shorter than the limit.
    for (const auto& [sc, ile] : _najwiecej(sciezki_kolejno, zagran, NAJCZESTSZYCH))
        if (grane.contains(sc)) p.najczestsze.push_back({_nazwa(sc), sc, ile, ostatnio[sc]});
    // A transition made once is no favourite. As the pairs are sorted by count, dropping those
    // after the cut loses none that would qualify.
    for (const auto& [para, ile] : _najwiecej(przejscia_kolejno, przejsc, PRZEJSC))
        if (ile > 1) p.ulubione_przejscia.push_back({_nazwa(para.first), _nazwa(para.second), ile});
    return p;
}

// Gives one result per session, in the same order. Tempo and key come from cached analyses only; a
// track without one still adds its length.
std::vector<Metryki> metryki(const std::vector<Sesja>& sesje) {
    struct Plik {
        double dlugosc = 0.0;
        std::optional<harmonic::TrackAnalysis> analiza;
    };
    std::unordered_map<std::string, Plik> pliki;
    // Each path is read once for all sessions. References into an `unordered_map` stay valid when
    // later insertions rehash it.
    auto plik = [&](const std::string& sc) -> const Plik& {
        const auto [it, nowy] = pliki.try_emplace(sc);
        if (!nowy) return it->second;
        // An unknown or non-finite length stays 0, so it cannot spoil the sum.
        if (const auto d = dlugosc_pliku(sc); d && std::isfinite(*d)) it->second.dlugosc = *d;
        if (const auto zapisany = cache::wez(sc, harmonic::W_CACHE))
            it->second.analiza = zapisany->get<harmonic::TrackAnalysis>();
        return it->second;
    };
    std::vector<Metryki> wynik;
    for (const auto& s : sesje) {
        Metryki m;
        double czas = 0.0;
        std::vector<double> tempa;
        for (const auto& sc : s.sciezki) {
            const auto& p = plik(sc);
            czas += p.dlugosc;
            if (!p.analiza) continue;
            if (p.analiza->bpm > 0.0 && std::isfinite(p.analiza->bpm)) tempa.push_back(p.analiza->bpm);
            if (p.analiza->camelot != "?" && !p.analiza->camelot.empty()) m.tonacje.push_back(p.analiza->camelot);
        }
        m.czas_s = std::lround(czas);
        if (!tempa.empty()) m.bpm_mediana = numeryka::zaokraglij(numeryka::mediana(tempa), 1);
        // Joins the first and last known keys, so a session with a single known key shows it
        // twice, as in "8A → 8A".
        if (!m.tonacje.empty()) m.tonacje_opis = m.tonacje.front() + " → " + m.tonacje.back();
        wynik.push_back(std::move(m));
    }
    return wynik;
}

// Both paths get the same absolute, normal form that resolving gives existing files, because the
// match is by exact text. The normalising is lexical and does not follow symbolic links.
void przenies(const fs::path& stara, const fs::path& nowa) {
    const auto z = fs::absolute(stara).lexically_normal().string();
    const auto na = fs::absolute(nowa).lexically_normal().string();
    if (z == na) return;
    const auto zawiera = [&](const std::vector<Sesja>& lista) {
        return std::any_of(lista.begin(), lista.end(), [&](const Sesja& s) {
            return std::find(s.sciezki.begin(), s.sciezki.end(), z) != s.sciezki.end();
        });
    };
    // Avoids rewriting the file when no session holds the old path; the replacement itself works
    // on the list as it is inside the change.
    if (!zawiera(sesje())) return;
    _magazyn().zmien([&](json& lista) {
        auto biezace = _z_json(lista);
        for (auto& s : biezace) std::replace(s.sciezki.begin(), s.sciezki.end(), z, na);
        lista = biezace;
    });
}

}  // namespace korvana::historia
