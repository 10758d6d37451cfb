// Soulseek acquisition over HTTP: the daemon's state and transfers, one-off
// searches and downloads, the wishlist and its seeker. Remote paths and peer
// names come from strangers: they are shown and passed back to the daemon,
// never turned into local paths.
#include <algorithm>
#include <cmath>

#include "korvana/biblioteka/slowa.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/powloka/config.h"
#include "korvana/soulseek/poszukiwacz.h"
#include "korvana/soulseek/wishlist.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

using soulseek::SearchHit;
using soulseek::SlskdClient;

const char* const NIEPODLACZONY = "slskd niepodłączony — sprawdź Ustawienia";

// Handlers call this before they ask the client for anything, so a missing daemon is reported as
// brak_narzedzia with a pointer to the settings and not as a failed search or download.
void _wymagaj_slskd(const SlskdClient& klient) {
    if (!klient.available()) throw Blad(RodzajBledu::brak_narzedzia, NIEPODLACZONY);
}

// Keeps the detail of the original error but replaces its kind, so both download routes report a
// refusal by the daemon in the same way.
Blad _blad_pobierania(const Blad& b) {
    return Blad(RodzajBledu::zrodlo_niedostepne, "nie udało się zlecić pobierania: " + b.detail);
}

// A length in seconds from a body: a number or a numeric text; 0 or anything else is none.
std::optional<double> _dlugosc(const json& cialo, const char* klucz = "duration") {
    // The object test comes first because value() throws on any other JSON type. A missing key
    // reaches _liczba as null.
    auto d = cialo.is_object() ? _liczba(cialo.value(klucz, json())) : std::nullopt;
    // A value that is present is therefore never 0 or below: -5 becomes none, 312.5 stays.
    if (d && *d <= 0) d.reset();
    return d;
}

json _lista(Kontekst& k) {
    return json{{"items", wishlist::items()}, {"poszukiwacz", k.poszukiwacz.zavu()}};
}

// The entry for this track by word tokens, whatever its spelling.
std::optional<wishlist::Pozycja> _ta_sama(const std::string& artist, const std::string& title) {
    // The wanted names are normalized once and each entry as it is compared. The first match wins
    // and is returned as a copy, so changing it does not change the list.
    const auto a = normalize(artist), t = normalize(title);
    for (auto& p : wishlist::items())
        if (normalize(p.artist) == a && normalize(p.title) == t) return p;
    return std::nullopt;
}

void _rejestruj_liste(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/wishlist", [&k](const Zadanie&) { return _lista(k); });

    trasy.post("/api/wishlist", [&k](const Zadanie& z) {
        const auto artist = _field(z.cialo, "artist"), title = _field(z.cialo, "title");
        // One of the two names is enough. With both blank nothing is added and the list comes back
        // as it was, without an error.
        if (!artist.empty() || !title.empty()) {
            wishlist::add(artist, title, _dlugosc(z.cialo), k.zegar);
            // Woken only after the entry is stored, so the seeker can find it when it looks.
            k.poszukiwacz.obudz();
        }
        return _lista(k);
    });

    trasy.post("/api/wishlist/szukaj", [&k](const Zadanie&) {
        k.poszukiwacz.obudz();
        return json{{"poszukiwacz", k.poszukiwacz.zavu()}};
    });

    trasy.post("/api/wishlist/pobierz", [&k](const Zadanie& z) {
        const auto id = _field(z.cialo, "id");
        if (id.empty()) throw Blad(RodzajBledu::niepoprawne, "brak wskazania pozycji");
        auto klient = k.slskd();
        _wymagaj_slskd(klient);
        // Declared outside the try so that the "not found" error below is thrown past the catch.
        // Inside it, that error would be reworded as a failed download.
        std::optional<wishlist::Pozycja> p;
        try {
            p = k.poszukiwacz.pobierz_kandydata(id, klient);
        } catch (const Blad& b) {
            throw _blad_pobierania(b);
        }
        if (!p) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiej pozycji albo kandydata do pobrania");
        // Read after the fetch, so the list in the answer already reflects it.
        json wynik = _lista(k);
        wynik["ok"] = true;
        wynik["item"] = *p;
        return wynik;
    });

    // The user turns the waiting candidate down: the entry searches again without it.
    trasy.post("/api/wishlist/odrzuc", [&k](const Zadanie& z) {
        const auto id = _field(z.cialo, "id");
        if (id.empty()) throw Blad(RodzajBledu::niepoprawne, "brak wskazania pozycji");
        auto p = wishlist::odrzuc(id);
        if (!p) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiej pozycji albo kandydata do odrzucenia");
        // The refusal is stored before the seeker wakes; the other way round it could still see
        // the old candidate.
        k.poszukiwacz.obudz();
        json wynik = _lista(k);
        wynik["item"] = *p;
        return wynik;
    });

    trasy.post("/api/wishlist/usun", [&k](const Zadanie& z) {
        const auto id = _field(z.cialo, "id");
        if (id.empty()) throw Blad(RodzajBledu::niepoprawne, "brak wskazania pozycji");
        if (!wishlist::usun(id)) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiej pozycji na liście życzeń");
        return _lista(k);
    });

    trasy.post("/api/redownload", [&k](const Zadanie& z) {
        const auto plik = _safe(k, _field(z.cialo, "file"));
        auto nazwa = czytaj_tagi(plik);
        // Tags are used only when both are filled. If one is missing, the first candidate from the
        // file name replaces the artist and the title together, so the two come from one source.
        // Without a candidate the partial tags stay and the check below refuses them.
        if (nazwa.artist.empty() || nazwa.title.empty()) {
            const auto kandydaci = name_candidates(plik.filename().string());
            if (!kandydaci.empty()) nazwa = kandydaci.front();
        }
        const auto artist = przytnij(nazwa.artist), title = przytnij(nazwa.title);
        if (artist.empty() || title.empty())
            throw Blad(RodzajBledu::niepoprawne,
                       "nie wiem, jak ten utwór się nazywa — brak artysty i tytułu w tagach i w nazwie pliku");
        // A copy taken before any change, so juz_byl tells whether the track was listed before
        // this request.
        const auto byl = _ta_sama(artist, title);
        // A new track is added with the length of the file on disk. An entry that is listed but
        // neither found nor carrying a zavu is left untouched, and only the seeker is woken.
        if (!byl) {
            wishlist::add(artist, title, dlugosc_pliku(plik), k.zegar);
        } else if (byl->found || !byl->zavu.empty()) {
            // Wanted again after it was fetched or judged: it starts over.
            wishlist::aktualizuj(byl->id, wishlist::od_nowa);
        }
        k.poszukiwacz.obudz();
        return json{{"queued", artist + " — " + title}, {"artist", artist}, {"title", title}, {"juz_byl", byl.has_value()}};
    });

    trasy.post("/api/download", [&k](const Zadanie& z) {
        const auto artist = _field(z.cialo, "artist"), title = _field(z.cialo, "title");
        const auto path = _field(z.cialo, "path"), user = _field(z.cialo, "user");
        const auto dlugosc = _dlugosc(z.cialo);
        auto klient = k.slskd();
        _wymagaj_slskd(klient);
        SearchHit hit;
        // Both the path and the user are needed to fetch a chosen file. With only one of them the
        // request is treated as a search by artist and title.
        if (!path.empty() && !user.empty()) {
            // The same parser serves for the size, since it too must be a positive number:
            // "1048576" gives 1048576, while 0 or a missing size is passed on as 0.
            const auto rozmiar = _dlugosc(z.cialo, "size");
            hit = {.username = user,
                   .filename = path,
                   .size = rozmiar ? static_cast<long long>(*rozmiar) : 0,
                   .free_slot = true};
            const auto nazwa = male_litery(path);
            // Judged by the extension alone, on the lowercased path, so "Song.FLAC" counts as
            // lossless and "Song.mp3" does not.
            hit.is_lossless = nazwa.ends_with(".flac") || nazwa.ends_with(".wav") || nazwa.ends_with(".aiff");
        } else {
            if (artist.empty() && title.empty()) throw Blad(RodzajBledu::niepoprawne, "podaj artystę albo tytuł");
            const auto hits = klient.search_track(artist, title, dlugosc);
            if (hits.empty()) {
                // Stored before the throw, so the wish is kept even though the request ends in an
                // error.
                wishlist::add(artist, title, dlugosc, k.zegar);
                throw Blad(RodzajBledu::nie_znaleziono, "brak wyników na Soulseeku — dodano do życzeń");
            }
            // Unattended, only the very track in the very version is fetched.
            auto pewny = SlskdClient::pewny_wynik(hits, artist, title, dlugosc);
            // Nothing is queued or added to the wishlist here. A file picked from the search
            // results comes back with its path and user and takes the first branch.
            if (!pewny)
                throw Blad(RodzajBledu::niepoprawne,
                           "żaden wynik nie jest na pewno tym utworem w tej wersji — wybierz plik z wyników wyszukiwania");
            hit = *pewny;
        }
        try {
            klient.download(hit);
        } catch (const soulseek::SlskdError& b) {
            throw _blad_pobierania(b);
        }
        return json{{"queued", poszukiwacz::nazwa_pliku(hit.filename)}};
    });
}

// Queued downloads looked up in the daemon's list and on disk, only when some are queued.
void _uzgodnij(Kontekst& k) {
    const auto jobs = k.kolejka.jobs();
    if (std::none_of(jobs.begin(), jobs.end(), [](const auto& j) { return j.status == "queued"; })) return;
    const auto klient = k.slskd();
    // No value means the daemon's list is unknown, which differs from a known list with no
    // transfers in it. Reconciling goes ahead in either case, because the folders on disk can
    // still be checked.
    std::optional<std::vector<soulseek::TransferRow>> wiersze;
    if (klient.available()) wiersze = klient.downloads_or_none();
    k.kolejka.uzgodnij(wiersze, {config::downloads_root(), k.stan._folder()});
}

// The count is an argument, so the operation that produced it has finished before state() is read
// here, and the answer shows the queue after the change.
json _ze_stanem(Kontekst& k, const char* klucz, int ile) {
    json wynik = k.kolejka.state();
    wynik[klucz] = ile;
    return wynik;
}

void _rejestruj_kolejke(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/queue", [&k](const Zadanie&) {
        // Reading the queue also brings it up to date.
        _uzgodnij(k);
        return k.kolejka.state();
    });

    trasy.post("/api/queue", [&k](const Zadanie& z) {
        const auto it = z.cialo.find("items");
        if (it == z.cialo.end() || !it->is_array() || it->empty())
            throw Blad(RodzajBledu::niepoprawne, "brak utworów do dodania");
        std::vector<soulseek::NowaPozycja> nowe;
        // Elements that are not objects are skipped without an error, so ["x", {"title": "y"}]
        // yields one new position.
        for (const auto& p : *it)
            if (p.is_object()) nowe.push_back({_field(p, "artist"), _field(p, "title"), _dlugosc(p)});
        _uzgodnij(k);
        return _ze_stanem(k, "added", k.kolejka.add(nowe));
    });

    trasy.post("/api/queue/clear", [&k](const Zadanie&) {
        // Reconciled first, so downloads that ended since the last look can be cleared as well.
        _uzgodnij(k);
        return _ze_stanem(k, "removed", k.kolejka.clear_finished());
    });

    trasy.post("/api/queue/cancel",
               [&k](const Zadanie&) { return _ze_stanem(k, "cancelled", k.kolejka.cancel_pending()); });

    // The user's hold on the queue, and its end.
    trasy.post("/api/queue/wstrzymaj", [&k](const Zadanie&) {
        k.kolejka.wstrzymaj();
        return k.kolejka.state();
    });
    trasy.post("/api/queue/wznow", [&k](const Zadanie&) {
        k.kolejka.wznow();
        return k.kolejka.state();
    });
}

void _rejestruj_slskd(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/slskd", [&k](const Zadanie&) { return json{{"available", k.slskd().available()}}; });

    trasy.get("/api/transfers", [&k](const Zadanie&) {
        const auto wiersze = k.slskd().downloads_or_none();
        // An unreachable daemon is an ordinary answer here, with the same keys as the full one, so
        // the page can read both alike.
        if (!wiersze) return json{{"available", false}, {"items", json::array()}, {"counts", json::object()}};
        json counts = json::object();
        // A status seen for the first time starts from 0: rows with "a", "b" and "a" give {"a": 2,
        // "b": 1}.
        for (const auto& w : *wiersze) counts[w.status] = counts.value(w.status, 0) + 1;
        return json{{"available", true}, {"items", *wiersze}, {"counts", counts}};
    });

    trasy.post("/api/transfers/cancel", [&k](const Zadanie& z) {
        const auto user = _field(z.cialo, "user"), id = _field(z.cialo, "id");
        if (user.empty() || id.empty()) throw Blad(RodzajBledu::niepoprawne, "brak wskazania pobrania");
        if (!k.slskd().cancel_download(user, id))
            throw Blad(RodzajBledu::zrodlo_niedostepne, "slskd nie potwierdził anulowania — sprawdź, czy działa");
        return json{{"ok", true}};
    });

    trasy.post("/api/search", [&k](const Zadanie& z) {
        const auto artist = _field(z.cialo, "artist"), title = _field(z.cialo, "title");
        auto klient = k.slskd();
        _wymagaj_slskd(klient);
        if (artist.empty() && title.empty()) throw Blad(RodzajBledu::niepoprawne, "podaj artystę albo tytuł");
        std::vector<soulseek::HitDescription> kandydaci;
        try {
            kandydaci = klient.search_candidates(artist, title, _dlugosc(z.cialo));
        } catch (const Blad& b) {
            throw Blad(RodzajBledu::zrodlo_niedostepne, "wyszukiwanie nie powiodło się: " + b.detail);
        }
        // The duration is echoed as it was sent, or null when absent, even if _dlugosc dropped it
        // for the search.
        return json{{"artist", artist},
                    {"title", title},
                    {"duration", z.cialo.value("duration", json())},
                    {"count", kandydaci.size()},
                    {"candidates", kandydaci},
                    {"searched_as", soulseek::primary_artist(artist)}};
    });
}

}  // namespace

namespace {

// Seconds for which one answer is reused, measured on k.zegar.
constexpr double POLACZENIE_WAZNE_S = 3.0;

json _zapytaj_o_polaczenie(Kontekst& k) {
    const auto klient = k.slskd();
    const auto api = klient.zavu_api();
    // A rejected key has to be tested before the general failure below, which would otherwise
    // report a running daemon as stopped. The login is asked about last, once the API has answered
    // "ok".
    if (api == "klucz")
        return {{"level", "red"},
                {"label", "slskd: zły klucz API"},
                {"hint", "slskd działa, ale nie przyjmuje klucza korvany. Ustawienia → Soulseek → „Wykryj automatycznie”."}};
    if (api != "ok")
        return {{"level", "red"}, {"label", "slskd nie działa"}, {"hint", "Uruchom slskd w zakładce Ustawienia."}};
    if (!klient.logged_in())
        return {{"level", "amber"},
                {"label", "Soulseek: rozłączony"},
                {"hint", "slskd działa, ale nie jest zalogowany do sieci Soulseek. Zwykle wraca samo po chwili."}};
    return {{"level", "green"}, {"label", "Soulseek: połączony"}, {"hint", ""}};
}

}  // namespace

// Asked of slskd at most once every few seconds, however many tabs poll; a
// poll that comes while another asks waits for that answer.
json stan_polaczenia(Kontekst& k) {
    std::lock_guard blokada(k.polaczenie.m);
    // Read after the lock is taken. A poll that waited would otherwise hold a time older than
    // kiedy, and the last test below would make it ask again.
    const double teraz = k.zegar.teraz();
    // With an answer from 100.0, a poll at 102.9 reuses it and one at 103.0 asks again. A clock
    // set back to 99.0 also asks, or the old answer would last until the clock caught up.
    if (!k.polaczenie.stan || teraz - k.polaczenie.kiedy >= POLACZENIE_WAZNE_S || teraz < k.polaczenie.kiedy) {
        k.polaczenie.stan = _zapytaj_o_polaczenie(k);
        // Set only after the question succeeds: if it throws, the previous answer and time stay
        // and the error reaches the caller. The time is from before the question, so a slow reply
        // uses up part of its own lifetime.
        k.polaczenie.kiedy = teraz;
    }
    return *k.polaczenie.stan;
}

// The handlers keep k by reference, so it must outlive the routes registered in trasy.
void rejestruj_soulseek(Trasy& trasy, Kontekst& k) {
    _rejestruj_liste(trasy, k);
    _rejestruj_kolejke(trasy, k);
    _rejestruj_slskd(trasy, k);
}

}  // namespace korvana::web
