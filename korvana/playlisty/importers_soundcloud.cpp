/*
 * Imports a SoundCloud playlist or single track from the JSON its page embeds. The page is fetched
 * once, and each "sound" or "playlist" entry in that data is turned into tracks. Playlist entries
 * that carry no title are looked up by id through the API, using a client id read from the page's
 * own asset scripts, and then put back in their original places. Failures in that lookup only
 * shorten the list and add a note, whereas a page without usable data raises BladImportu.
 * Duplicates are removed last, after the shortfall has been counted.
 */
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

// Words that make a " - " suffix a version note rather than a title.
const std::set<std::string, std::less<>> _SC_WERSJA = {
    "dub",      "mix",      "rmx",      "vip",      "club",       "edit",        "flip",
    "live",     "radio",    "remix",    "mashup",   "rework",     "bootleg",     "version",
    "acapella", "extended", "original", "remaster", "remastered", "instrumental"};

// The number of ids put into one API request.
constexpr std::size_t PACZKA = 50;

// True when the text has at least one word and each is a version word: "Extended Mix" passes,
// "Club Tropicana" does not, and neither does text made of punctuation alone.
bool _same_wersje(std::string_view tytul) {
    std::string slowo;
    bool jakies = false, wszystkie = true;
    auto zamknij = [&] {
        if (slowo.empty()) return;
        jakies = true;
        wszystkie = wszystkie && _SC_WERSJA.count(slowo);
        slowo.clear();
    };
    for (char z : male_litery(tytul)) {
        // Bytes from 0x80 up count as letters, so a UTF-8 word with accents is not cut in the
        // middle.
        if (std::isalnum(static_cast<unsigned char>(z)) || static_cast<unsigned char>(z) >= 0x80)
            slowo += z;
        else
            zamknij();
    }
    // The last word has no separator after it and would otherwise go unchecked.
    zamknij();
    return jakies && wszystkie;
}

// Builds a track from one record, or nothing when the title is missing. A title such as "Artist -
// Song" supplies both names; in "Song - Extended Mix" the suffix is only a version, so the whole
// title is kept and the artist comes from the metadata.
std::optional<Track> _sc_track(const json& o) {
    std::string tytul = tekst_z(o, "title");
    if (tytul.empty()) return std::nullopt;
    Track t;
    auto para = split_artist_title(tytul);
    if (para && !_same_wersje(para->second)) {
        t.artist = para->first;
        t.title = para->second;
    } else {
        // The publisher's artist field is preferred; the uploader's username fills in only when
        // that is empty.
        auto wydawca = o.find("publisher_metadata");
        if (wydawca != o.end() && wydawca->is_object()) t.artist = tekst_z(*wydawca, "artist");
        if (t.artist.empty())
            if (auto u = o.find("user"); u != o.end() && u->is_object()) t.artist = tekst_z(*u, "username");
        t.title = tytul;
    }
    // The first positive value wins, so a missing or zero full_duration falls through to duration.
    // The division turns 215000 into 215.0.
    for (const char* k : {"full_duration", "duration"})
        if (auto d = liczba_pola(o, k); d && *d > 0) {
            t.duration_s = *d / 1000.0;
            break;
        }
    // The id is built from artist and title, not from SoundCloud's own number, so both must be
    // final by now.
    t.id = _synth_id("sc", t.artist, t.title);
    return t;
}

// A track id as it goes into a query: digits only, whatever type the page used.
std::optional<std::string> _id(const json& o) {
    auto it = o.find("id");
    if (it == o.end()) return std::nullopt;
    // Negative or fractional numbers and other types become an empty string, which the next check
    // rejects.
    std::string id = it->is_number_unsigned() ? std::to_string(it->get<unsigned long long>())
                     : it->is_string()        ? it->get<std::string>()
                                              : std::string();
    // These ids are joined into a request URL without escaping, so nothing but digits may get
    // through.
    if (id.empty() || !std::all_of(id.begin(), id.end(), [](char z) { return z >= '0' && z <= '9'; }))
        return std::nullopt;
    return id;
}

// `src` of every script element, in page order, entities decoded.
std::vector<std::string> _zrodla_skryptow(std::string_view strona) {
    // The whitespace required before src keeps attributes such as data-src from matching.
    static const Wyrazenie src("\\ssrc\\s*=\\s*[\"']([^\"']*)[\"']", true);
    std::vector<std::string> wynik;
    for (std::size_t i = 0; (i = strona.find("<script", i)) != std::string_view::npos;) {
        auto koniec = strona.find('>', i);
        if (koniec == std::string_view::npos) break;
        if (auto m = src.dopasuj(strona.substr(i, koniec - i))) wynik.push_back(html_tekst((*m)[1]));
        // Going on from the end of this tag makes the next search find a later one, whether or not
        // a src was found.
        i = koniec;
    }
    return wynik;
}

// The public id SoundCloud's own web application loads lists with, read from
// its asset scripts (the last one usually holds it); never stored.
std::optional<std::string> _client_id(const Hosty& hosty, std::string_view strona) {
    // The value must be exactly 32 letters or digits in double quotes.
    static const Wyrazenie wzor("client_id\\s*[:=]\\s*\"([A-Za-z0-9]{32})\"");
    auto skrypty = _zrodla_skryptow(strona);
    for (auto it = skrypty.rbegin(); it != skrypty.rend(); ++it) {
        auto adres = hosty.z_strony(Usluga::soundcloud_zasoby, *it);
        std::string sciezka = sciezka_adresu(*it).value_or("/");
        // Drops the query so that "/assets/app.js?v=1" still ends in ".js"; with no '?' the path
        // stays whole.
        sciezka = sciezka.substr(0, sciezka.find('?'));
        // Decided before any fetch, so scripts that are not assets, or whose address z_strony
        // gives nothing for, cost no request.
        if (!adres || !sciezka.starts_with("/assets/") || !sciezka.ends_with(".js")) continue;
        try {
            // A script that cannot be fetched is passed over and the next one tried, which is why
            // the exception is swallowed.
            if (auto m = wzor.dopasuj(_fetch(hosty, *adres))) return (*m)[1];
        } catch (const BladImportu&) {
        }
    }
    return std::nullopt;
}

// Full records of the given ids, fetched in batches; a failed batch ends the fetching.
std::map<std::string, json> _po_id(const Hosty& hosty, const std::vector<std::string>& ids,
                                   const std::string& client_id) {
    std::map<std::string, json> wynik;
    // For 120 ids this makes batches of 50, 50 and 20.
    for (std::size_t i = 0; i < ids.size(); i += PACZKA) {
        std::string lista;
        for (std::size_t j = i; j < std::min(ids.size(), i + PACZKA); ++j) lista += (j > i ? "," : "") + ids[j];
        json odp;
        try {
            odp = parsuj(
                _fetch(hosty, hosty.adres(Usluga::soundcloud_api, "/tracks?ids=" + lista + "&client_id=" + client_id)));
        } catch (const BladImportu&) {
            // Batches already received are still returned, so the caller gets a partial result
            // instead of an error.
            break;
        }
        // An answer of the wrong shape loses only its own batch.
        if (!odp.is_array()) continue;
        // Records are keyed by the id they carry, so the answer may come in another order or lack
        // some ids.
        for (const auto& o : odp)
            if (o.is_object())
                if (auto id = _id(o)) wynik[*id] = o;
    }
    return wynik;
}

}  // namespace

Lista from_soundcloud(const Hosty& hosty, std::string_view link) {
    std::string adres = przytnij(link);
    std::string h = host_adresu(adres);
    std::optional<json> dane;
    std::string strona;
    // Any other host leaves `dane` empty without a request and ends in the error below.
    if (h == "soundcloud.com" || h == "m.soundcloud.com" || h == "www.soundcloud.com") {
        strona = _fetch(hosty, hosty.adres(Usluga::soundcloud, sciezka_adresu(adres).value_or("/")));
        dane = _json_after(strona, "window.__sc_hydration");
    }
    if (!dane || !dane->is_array())
        throw BladImportu(
            "nie znaleziono danych __sc_hydration na stronie SoundCloud — sprawdź, czy link prowadzi do publicznej "
            "playlisty lub utworu");

    Lista wynik;
    std::vector<Track> utwory;
    bool znaleziono = false;
    for (const auto& el : *dane) {
        if (!el.is_object()) continue;
        std::string rodzaj = tekst_z(el, "hydratable");
        auto d = el.find("data");
        if (d == el.end() || !d->is_object()) continue;
        if (rodzaj == "sound") {
            znaleziono = true;
            if (auto t = _sc_track(*d)) utwory.push_back(std::move(*t));
        }
        if (rodzaj != "playlist") continue;
        znaleziono = true;
        std::vector<json> pozycje;
        if (auto tr = d->find("tracks"); tr != d->end() && tr->is_array())
            std::copy_if(tr->begin(), tr->end(), std::back_inserter(pozycje),
                         [](const json& p) { return p.is_object(); });
        auto total = liczba_pola(*d, "track_count");
        // The range check comes before the cast, since converting an out-of-range double to long
        // is undefined. Without a usable count, the number of embedded entries serves as the
        // expected total.
        long ile = total && *total >= 0 && *total < 1e9 ? static_cast<long>(*total) : static_cast<long>(pozycje.size());
        wynik.zrodlo_total = ile;

        std::vector<std::string> brakujace;
        // Only entries without a title need the API. If there are none, neither the asset scripts
        // nor the API is contacted.
        for (const auto& p : pozycje)
            if (tekst_z(p, "title").empty())
                if (auto id = _id(p)) brakujace.push_back(*id);
        std::map<std::string, json> doczytane;
        if (!brakujace.empty())
            if (auto cid = _client_id(hosty, strona)) doczytane = _po_id(hosty, brakujace, *cid);

        long n = 0;
        // Walking the embedded entries, not the fetched map, keeps the playlist's order. `pelna`
        // points either into `pozycje` or into `doczytane`, so both must outlive this loop.
        for (const auto& p : pozycje) {
            const json* pelna = &p;
            if (tekst_z(p, "title").empty()) {
                auto id = _id(p);
                auto it = id ? doczytane.find(*id) : doczytane.end();
                // The entry could not be completed; skipping it leaves `n` below `ile`, and that
                // produces the note.
                if (it == doczytane.end()) continue;
                pelna = &it->second;
            }
            if (auto t = _sc_track(*pelna)) {
                utwory.push_back(std::move(*t));
                ++n;
            }
        }
        if (n < ile)
            wynik.uwagi.push_back("SoundCloud oddał " + std::to_string(n) + " z " + std::to_string(ile) +
                                  " utworów tej playlisty (reszta niedostępna albo nie dała się doczytać) — brakujące "
                                  "wklej jako tekst.");
    }
    if (utwory.empty()) {
        // A playlist or track was present but gave nothing usable, which is a different message
        // from a page that embeds neither.
        if (znaleziono) throw BladImportu("playlista SoundCloud nie zawiera osadzonych utworów");
        throw BladImportu(
            "ta strona SoundCloud nie osadza listy utworów (polubienia i strefy odkrywania są ładowane dynamicznie "
            "przez JavaScript) — otwórz stronę w przeglądarce i wklej listę jako tekst");
    }
    wynik.utwory = _dedupe(std::move(utwory));
    return wynik;
}

}  // namespace korvana::playlisty
