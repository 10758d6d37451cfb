// The playlist wizard: a playlist from a link, pasted text or a playlist file
// sorted into lanes against the library, and its chosen files gathered into a set.
#include <exception>
#include <memory>

#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/quality.h"
#include "korvana/biblioteka/slowa.h"
#include "korvana/playlisty/localplaylist.h"
#include "korvana/playlisty/wizard.h"
#include "korvana/playlisty/zrodla.h"
#include "korvana/sety/playlists.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/postep_json.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

namespace fs = std::filesystem;
using playlisty::Pasy;
using playlisty::WierszPasa;

using playlisty::MAX_PLAYLIST_BYTES;
const char* const ZA_DUZY = "plik playlisty jest za duży (limit 8 MB)";
// Shared by the routes that take a path from the request, so they refuse it in the same words.
const char* const POZA = "ścieżka poza biblioteką i katalogiem playlist";

Blad _zle(std::string zdanie) { return Blad(RodzajBledu::niepoprawne, std::move(zdanie)); }

// Builds one row, with the lane deciding its fields: "missing" has no file or score, "resolve"
// adds the mark of another version, and the shops appear in every lane but "auto", where the file
// is already settled.
json _wiersz(const Kontekst& k, const WierszPasa& w, std::string_view pas) {
    json j{{"artist", w.artist}, {"title", w.title}, {"duration", w.duration ? json(*w.duration) : json()}};
    if (pas != "missing") {
        // A file the playlist named may lie outside the library: it keeps its full path.
        j["file"] = w.from_file ? nazwa_do_api(w.plik.string()) : _rel(k, w.plik);
        j["score"] = w.score;
    }
    // Sent only when true, so the client has to read its absence as false.
    if (w.from_file) j["from_file"] = true;
    if (pas == "resolve") {
        j["other_version"] = true;
        if (w.file_duration) j["file_duration"] = *w.file_duration;
    }
    if (pas != "auto") {
        json sklepy = json::array();
        for (const auto& s : w.sklepy) sklepy.push_back({{"id", s.id}, {"name", s.name}, {"url", s.url}});
        // The first shop's link is repeated as the single "buy" link, or null when there are no
        // shops.
        if (pas == "missing") j["buy"] = w.sklepy.empty() ? json() : json(w.sklepy.front().url);
        j["sklepy"] = std::move(sklepy);
    }
    return j;
}

// `counts` without `total`, and the three lanes.
json _pasy(const Kontekst& k, const Pasy& p) {
    json j{{"counts", {{"auto", p.pewne.size()}, {"resolve", p.wersje.size()}, {"missing", p.brakujace.size()}}}};
    // The name paired with each list serves twice: as the key in the reply and as the lane that
    // tells _wiersz which fields to write. Renaming one means changing the comparisons there too.
    for (auto [klucz, lista] : {std::pair{"auto", &p.pewne}, {"resolve", &p.wersje}, {"missing", &p.brakujace}}) {
        json wiersze = json::array();
        for (const auto& w : *lista) wiersze.push_back(_wiersz(k, w, klucz));
        j[klucz] = std::move(wiersze);
    }
    return j;
}

// Built on each call from the current library folder, so a change of folder takes effect with the
// next request.
std::vector<playlisty::IndexEntry> _indeks(Kontekst& k) {
    return playlisty::library_index(k.pamieci.uklady, k.pamieci.opisy, k.stan._folder());
}

// The lanes of a local playlist's entries (files it names go straight to "auto").
json _pasy_wpisow(Kontekst& k, const std::vector<playlisty::Entry>& wpisy, const std::string& origin,
                  const std::string& nazwa) {
    // The index is handed over as a function, so it is built only if the lane sorting calls for
    // it.
    auto j = _pasy(k, playlisty::_lanes_from_entries(wpisy, [&k] { return _indeks(k); }));
    j["counts"]["total"] = wpisy.size();
    j["origin"] = origin;
    j["name"] = nazwa;
    return j;
}

// Turns the thrown choice into an ordinary reply. The client shows the names and repeats its
// request with the chosen one in "playlista".
json _wybor(const std::string& nazwa, const playlisty::WyborPlaylisty& w) {
    json nazwy = json::array();
    for (const auto& p : w.playlisty) nazwy.push_back(p.name);
    return {{"name", nazwa},
            {"wybor_playlisty", std::move(nazwy)},
            {"komunikat", "Ten plik rekordboxa zawiera kilka playlist — wybierz, którą wczytać."}};
}

// "Sets / Friday" names the playlist "Friday".
std::string _ostatni_czlon(const std::string& playlista) {
    // The search runs from the end, so only the last part survives: in "A / B / C" the separator
    // is found at 5, and skipping its 3 characters leaves "C". A name without a separator is
    // returned whole.
    const auto i = playlista.rfind(" / ");
    return i == std::string::npos ? playlista : playlista.substr(i + 3);
}

// An empty name means that no playlist was chosen, which the parser has to tell apart from a
// chosen one.
std::optional<std::string> _playlista(const std::string& wartosc) {
    return wartosc.empty() ? std::nullopt : std::optional(wartosc);
}

// A file reference from the lanes or the library view: an absolute path, a
// path relative to the library or a bare name. Audio files only; a file
// outside the allowed roots (after resolving symlinks) is refused.
struct Rozpoznane {
    std::vector<fs::path> pliki;
    std::vector<fs::path> odrzucone;  // outside the allowed roots
};

// Resolves the references in the order they came, which the returned list keeps. Entries that are
// not strings, not found or not audio are dropped silently, while files outside the allowed roots
// are kept apart so that the callers can report them. Anything but an array gives two empty lists.
Rozpoznane _rozpoznaj(Kontekst& k, const json& lista) {
    Rozpoznane r;
    if (!lista.is_array()) return r;
    const fs::path folder = k.stan._folder();
    for (const auto& wartosc : lista) {
        if (!wartosc.is_string()) continue;
        const auto tekst = przytnij(wartosc.get<std::string>());
        // Checked before the text is used to look for a file.
        _sprawdz_nazwe(tekst);
        std::optional<fs::path> plik;
        // The text is tried as sent and then in its decoded form, and the first hit wins.
        for (const auto& forma : {tekst, nazwa_z_api(tekst)})
            if (!plik) plik = resolve_in_library(k.pamieci.uklady, folder, forma);
        if (!plik || !jest_audio(plik->filename().string())) continue;
        if (!_within_allowed(k, *plik)) {
            r.odrzucone.push_back(*plik);
            continue;
        }
        // Duplicates are compared after resolving, so a bare name and a full path that lead to the
        // same path are collected once, at the position of the first.
        if (std::find(r.pliki.begin(), r.pliki.end(), *plik) == r.pliki.end()) r.pliki.push_back(*plik);
    }
    return r;
}

// Copies the files into the set's folder on the collection job and writes
// the manifest; the request waits for it while the dashboard polls the progress.
playlists::Zebrane _zbierz(Kontekst& k, const std::string& nazwa, std::vector<fs::path> pliki) {
    // Carries the outcome from the job to the request, including the exception with its original
    // type.
    struct Wynik {
        playlists::Zebrane zebrane;
        std::exception_ptr blad;
    };
    // The job's lambda copies this pointer, so the outcome stays alive for whichever side finishes
    // last.
    auto wynik = std::make_shared<Wynik>();
    // Unique while this request lives, so a result or error is never taken for another's.
    const std::string klucz = nazwa + "#" + std::to_string(reinterpret_cast<std::uintptr_t>(wynik.get()));
    auto s = k.zbieranie.uruchom(klucz, [=](RdzenZadania& z) -> std::optional<playlists::Zebrane> {
        try {
            z.faza("kopiuję pliki");
            wynik->zebrane = playlists::collect(nazwa, pliki, [&z](std::size_t zrobione, std::size_t wszystkie) {
                // Throwing from the progress callback is how a shutdown ends the copying between
                // files; the handler below catches it like any other error.
                if (z.zatrzymane()) throw Blad(RodzajBledu::zajety, "zbieranie setu przerwane — Korvana się zamyka");
                z.postep(zrobione, wszystkie);
            });
            z.faza("zapisuję listę setu");
            // Reached only when the copying has finished without an exception, so an interrupted
            // run writes no manifest.
            playlists::save_manifest(nazwa, wynik->zebrane.files);
        } catch (...) {
            // Kept instead of being passed to the job, so that the request can rethrow it and
            // answer with the right kind of error.
            wynik->blad = std::current_exception();
        }
        // The job returns nothing of its own, because the outcome travels through the shared
        // structure.
        return std::nullopt;
    });
    // A different key in the returned state means that this job was not started: either another
    // one is running or the program is closing. Waiting without this check would wait for someone
    // else's set and return an empty result.
    if (s.klucz != klucz) {
        if (s.w_toku) throw Blad(RodzajBledu::konflikt, "trwa zbieranie innego setu — poczekaj, aż się skończy");
        throw Blad(RodzajBledu::zajety, "Korvana się zamyka — nie zaczynam zbierania setu");
    }
    // The outcome may be read only after this wait, since the job writes to it until then.
    k.zbieranie.dokoncz();
    if (wynik->blad) std::rethrow_exception(wynik->blad);
    return std::move(wynik->zebrane);
}

json _sciezki(const std::vector<fs::path>& lista) {
    json j = json::array();
    for (const auto& p : lista) j.push_back(nazwa_do_api(p.string()));
    return j;
}

// Reads tracks that the client names by artist and title alone. Entries that are not objects are
// skipped, and a duration that is missing, zero or negative is left unset rather than passed on as
// a real length.
std::vector<playlisty::Track> _utwory(const json& lista) {
    std::vector<playlisty::Track> utwory;
    for (const auto& o : lista) {
        if (!o.is_object()) continue;
        playlisty::Track t{.artist = _field(o, "artist"), .title = _field(o, "title")};
        if (auto d = o.find("duration"); d != o.end() && d->is_number() && d->get<double>() > 0)
            t.duration_s = d->get<double>();
        utwory.push_back(std::move(t));
    }
    return utwory;
}

}  // namespace

void rejestruj_playlisty(Trasy& trasy, Kontekst& k) {
    trasy.post("/api/import", [&k](const Zadanie& z) {
        const auto tekst = _field(z.cialo, "text");
        if (tekst.empty()) throw _zle("wklej link playlisty albo tracklistę");
        playlisty::Wczytana w;
        try {
            w = playlisty::resolve_any(k.hosty, tekst);
        } catch (const Blad& e) {
            // Only the project's own errors are turned into a complaint about the source; other
            // exceptions pass through unchanged.
            throw _zle("nie udało się rozpoznać źródła: " + e.detail);
        }
        if (w.lista.utwory.empty()) throw _zle("nie znalazłem utworów w podanym źródle");
        auto j = _pasy(k, playlisty::lanes_for_tracks(_indeks(k), w.lista.utwory));
        const long total = static_cast<long>(w.lista.utwory.size());
        j["counts"]["total"] = total;
        // The source may declare more tracks than could be read: with 120 declared and 100 read,
        // "total" is 100 and "zrodlo" is 120. Without a declared number the two are equal.
        j["counts"]["zrodlo"] = w.lista.zrodlo_total.value_or(total);
        j["origin"] = w.zrodlo;
        j["uwagi"] = w.lista.uwagi;
        return j;
    });

    trasy.post("/api/playlist/collect", [&k](const Zadanie& z) {
        auto nazwa = _field(z.cialo, "name");
        if (nazwa.empty()) nazwa = "set";
        auto r = _rozpoznaj(k, z.cialo.value("files", json()));
        std::vector<fs::path> pozne;
        // The index is built now rather than reused from the import, so files that have reached
        // the library since then can be matched.
        if (auto t = z.cialo.find("tracks"); t != z.cialo.end() && t->is_array())
            pozne = playlisty::late_additions(k.pamieci.opisy, _indeks(k), r.pliki, _utwory(*t));
        if (r.pliki.empty()) throw _zle("brak utworów do zebrania");
        auto zebrane = _zbierz(k, nazwa, r.pliki);
        json late = json::array();
        for (const auto& p : pozne) late.push_back(_nazwa(p));
        auto brak = zebrane.missing;
        // Files refused by the root check were never handed to the copying, so they are added here
        // for the user to learn that they are not in the set.
        brak.insert(brak.end(), r.odrzucone.begin(), r.odrzucone.end());
        return json{{"name", nazwa},
                    {"folder", nazwa_do_api(zebrane.folder.string())},
                    {"count", zebrane.files.size()},
                    {"copied", zebrane.copied.size()},
                    {"reused", zebrane.reused.size()},
                    {"late", std::move(late)},
                    {"missing", _sciezki(brak)},
                    {"files", _sciezki(zebrane.files)}};
    });
    trasy.get("/api/playlist/collect", [&k](const Zadanie&) { return postep_json(k.zbieranie.stan()); });

    trasy.post("/api/playlist/from-selection", [&k](const Zadanie& z) {
        const auto nazwa = _field(z.cialo, "name");
        if (nazwa.empty()) throw _zle("podaj nazwę playlisty");
        const auto lista = z.cialo.value("files", json());
        if (!lista.is_array() || lista.empty()) throw _zle("nie zaznaczono żadnego utworu");
        auto r = _rozpoznaj(k, lista);
        // Also the answer when files were found but all of them lie outside the allowed roots.
        if (r.pliki.empty())
            throw Blad(RodzajBledu::nie_znaleziono, "żaden z zaznaczonych plików się nie odnalazł");
        auto zebrane = _zbierz(k, nazwa, r.pliki);
        auto brak = zebrane.missing;
        brak.insert(brak.end(), r.odrzucone.begin(), r.odrzucone.end());
        // In this reply "copied" and "reused" are lists of paths, while /api/playlist/collect
        // sends them as counts.
        return json{{"name", nazwa},
                    {"folder", nazwa_do_api(zebrane.folder.string())},
                    {"count", zebrane.files.size()},
                    {"copied", _sciezki(zebrane.copied)},
                    {"reused", _sciezki(zebrane.reused)},
                    {"missing", _sciezki(brak)},
                    {"files", _sciezki(zebrane.files)},
                    {"pominietych", brak.size()}};
    });

    trasy.get("/api/playlisty", [](const Zadanie&) {
        json lista = json::array();
        for (const auto& s : playlists::wszystkie())
            lista.push_back({{"name", s.name}, {"utworow", s.utworow}, {"folder", nazwa_do_api(s.folder.string())}});
        return json{{"playlisty", std::move(lista)}};
    });

    trasy.post("/api/playlist/analyze", [&k](const Zadanie& z) {
        const auto sciezka = _sciezka_z_zadania(k, _field(z.cialo, "path"));
        // The root check comes before the check for existence, so a path outside gets the same
        // answer whether or not a file is there.
        if (!_within_allowed(k, sciezka)) throw _zle(POZA);
        std::error_code ec;
        if (!fs::is_regular_file(sciezka, ec)) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiego pliku");
        const auto a = harmonic::analyze_cached(sciezka);
        const auto q = quality::analyze_cached(sciezka);
        return json{{"file", _nazwa(sciezka)},
                    {"bpm", a.bpm},
                    {"camelot", a.camelot},
                    {"quality", q.value("grade", json())}};
    });

    trasy.wysylka("/api/playlist/upload", MAX_PLAYLIST_BYTES, ZA_DUZY, [&k](const Zadanie& z, const Wysylka& w) {
        // The explicit length is needed because the set contains a zero byte, where a plain C
        // string would end. Byte order marks and zero bytes count as blank, so a UTF-16 file
        // holding only spaces is reported as empty.
        const auto poczatek = w.tresc.find_first_not_of(std::string_view(" \t\r\n\0\xFF\xFE\xEF\xBB\xBF", 11));
        if (poczatek == std::string::npos) throw _zle("plik playlisty jest pusty");
        const auto playlista = przytnij(z.param("playlista"));
        const std::string plik = fs::path(w.nazwa).stem().string();
        // Declared outside the try block so that the error message can name the format; it is
        // still empty if decoding or recognition failed.
        std::string kind;
        std::vector<playlisty::Entry> wpisy;
        try {
            const auto tekst = playlisty::decode(w.tresc);
            kind = playlisty::sniff(tekst, w.nazwa);
            // No base folder: relative paths of an uploaded playlist stay unresolved.
            wpisy = playlisty::parse_text(tekst, kind, {}, _playlista(playlista));
        } catch (const playlisty::WyborPlaylisty& e) {
            // This handler has to stand before the general one, since several playlists in a file
            // are a question for the user and not a failure. A file name without a stem falls back
            // to a fixed name.
            return _wybor(plik.empty() ? "playlista" : plik, e);
        } catch (const std::exception& e) {
            throw _zle("nie udało się odczytać playlisty (" + kind + "): " + e.what());
        }
        if (wpisy.empty()) throw _zle("nie znalazłem utworów w tym pliku");
        // The prefix of the origin tells an upload, "plik:", from a path on the disk, "dysk:".
        return _pasy_wpisow(k, wpisy, "plik:" + kind, playlista.empty() ? plik : _ostatni_czlon(playlista));
    });

    trasy.post("/api/playlist/local", [&k](const Zadanie& z) {
        const auto wartosc = _field(z.cialo, "path");
        if (wartosc.empty()) throw _zle("podaj ścieżkę do playlisty albo folderu");
        _sprawdz_nazwe(wartosc);
        std::error_code ec;
        // The tilde is expanded first, because making the path absolute would otherwise treat it
        // as a folder name. Normalising then folds parts such as "a/../b" into "b", so the root
        // check sees the path that will be opened.
        const fs::path sciezka = fs::absolute(rozwin_tylde(wartosc), ec).lexically_normal();
        if (!_within_allowed(k, sciezka)) throw _zle(POZA);
        const auto playlista = _field(z.cialo, "playlista");
        const bool folder = fs::is_directory(sciezka, ec);
        if (!folder && !fs::is_regular_file(sciezka, ec))
            throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiej ścieżki: " + nazwa_do_api(sciezka.string()));
        // The size is checked before the file is read. If it cannot be determined, file_size
        // returns the largest possible value, so the file is refused too.
        if (!folder && fs::file_size(sciezka, ec) > MAX_PLAYLIST_BYTES) throw _zle(ZA_DUZY);
        playlisty::Parsed p;
        try {
            // A folder is read as a playlist of its own, and "playlista" matters only for files.
            p = folder ? playlisty::from_folder(k.pamieci.uklady, sciezka)
                       : playlisty::from_file(sciezka, _playlista(playlista));
        } catch (const playlisty::WyborPlaylisty& e) {
            return _wybor(sciezka.stem().string(), e);
        } catch (const std::exception& e) {
            throw _zle(std::string("nie udało się odczytać playlisty: ") + e.what());
        }
        // A playlist chosen inside a file gives its own name to the result; otherwise the name
        // found by the parser stays.
        if (!folder && !playlista.empty()) p.name = _ostatni_czlon(playlista);
        if (p.entries.empty()) throw _zle("nie znalazłem utworów pod tą ścieżką");
        return _pasy_wpisow(k, p.entries, "dysk:" + p.kind, p.name);
    });
}

}  // namespace korvana::web
