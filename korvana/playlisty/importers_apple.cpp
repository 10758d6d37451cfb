// Apple Music: albums and playlists from the data embedded in the public page,
// single tracks from the iTunes Lookup API.
#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

// Splits a credit at its commas and drops empty parts: "A, B," gives "A" and "B", and an empty
// credit gives no artists. A name that itself contains a comma is split too.
std::vector<std::string> _artysci(const std::string& artist) {
    std::vector<std::string> wynik;
    std::size_t p = 0;
    while (p <= artist.size()) {
        // With no comma left, k becomes the string's length; p then passes the end and the loop
        // stops.
        const auto k = std::min(artist.find(',', p), artist.size());
        if (auto a = przytnij(std::string_view(artist).substr(p, k - p)); !a.empty()) wynik.push_back(std::move(a));
        p = k + 1;
    }
    return wynik;
}

Track _utwor(std::string id, std::string artist, std::string title, std::optional<double> dlugosc_s) {
    Track u{.id = std::move(id), .artist = std::move(artist), .title = std::move(title)};
    // A missing, zero or negative length leaves duration_s unset, so it reads as unknown and not
    // as a track of no length.
    if (dlugosc_s && *dlugosc_s > 0) u.duration_s = dlugosc_s;
    // Read from u.artist because the parameter has already been moved from.
    u.artists = _artysci(u.artist);
    return u;
}

// An id the API gives as a number or a string.
std::string _id(const json& wartosc) {
    // Other kinds of value, null included, give an empty id, which the callers replace with one of
    // their own.
    if (wartosc.is_number_integer()) return std::to_string(wartosc.get<long long>());
    return wartosc.is_string() ? wartosc.get<std::string>() : std::string();
}

// Returns a pointer into o, valid while o lives and is not changed; null when the key is absent or
// its value is not an object.
const json* _obiekt(const json& o, const char* klucz) {
    if (!o.is_object()) return nullptr;
    auto it = o.find(klucz);
    return it != o.end() && it->is_object() ? &*it : nullptr;
}

Lista _jeden_utwor(const Hosty& hosty, const std::string& id, const std::string& kraj) {
    const std::string przedrostek = "nie udało się odczytać utworu z Apple Music: ";
    std::string tresc;
    try {
        tresc = _fetch(hosty, hosty.adres(Usluga::itunes, "/lookup?id=" + id + "&country=" + kraj));
    } catch (const BladImportu& e) {
        // Adds the context for the user and passes on rodzaj, so the caller can still tell the
        // kinds of failure apart.
        throw BladImportu(przedrostek + e.detail, e.rodzaj);
    }
    const json odp = parsuj(tresc);
    // A parse failure comes back as a discarded value and not as an exception, so it has to be
    // tested before the value is used.
    if (odp.is_discarded() || !odp.is_object()) throw BladImportu(przedrostek + "odpowiedź nie jest poprawnym JSON-em");
    auto wyniki = odp.find("results");
    if (wyniki != odp.end() && wyniki->is_array())
        for (const auto& r : *wyniki) {
            // The first result that is a track with a name is returned; other kinds of result are
            // passed over.
            if (tekst_z(r, "wrapperType") != "track" || !tekst_pola(r, "trackName")) continue;
            std::string id_utworu = _id(r.value("trackId", json()));
            auto ms = liczba_pola(r, "trackTimeMillis");
            // The requested id stands in when the answer has none. The API gives milliseconds, so
            // 215000 becomes 215 seconds.
            Track u = _utwor(id_utworu.empty() ? id : id_utworu, tekst_z(r, "artistName"), tekst_z(r, "trackName"),
                             ms ? std::optional(*ms / 1000) : std::nullopt);
            u.preview_url = tekst_z(r, "previewUrl");
            return Lista{.utwory = {std::move(u)}};
        }
    // Reached when the answer was valid JSON but held no usable track, which is told apart from a
    // failed request.
    throw BladImportu("Apple Music nie zna tego utworu (usunięty albo niedostępny w tym kraju)");
}

// The album's or playlist's artist from its ld+json blocks (the last one that names it).
std::string _artysta_naglowka(const std::vector<json>& bloki) {
    std::string artysta;
    for (const auto& blok : bloki) {
        if (!blok.is_object() || !blok.contains("byArtist")) continue;
        const json& ba = blok["byArtist"];
        if (ba.is_object()) {
            artysta = tekst_z(ba, "name");
        } else if (ba.is_array()) {
            std::string nazwy;
            // Names are joined with ", ", the form _artysci splits again later.
            for (const auto& a : ba)
                if (a.is_object()) nazwy += (nazwy.empty() ? "" : ", ") + tekst_z(a, "name");
            artysta = nazwy;
        }
    }
    return artysta;
}

std::vector<Track> _z_danych_serwera(const json& dane, const std::string& naglowek) {
    std::vector<Track> utwory;
    _walk(dane, [&](const json& o) {
        // The data nests tracks at no fixed place, so an object is recognised by having a title, a
        // track number and a numeric duration together.
        if (!tekst_pola(o, "title") || !o.contains("trackNumber") || !liczba_pola(o, "duration")) return;
        std::string artist = tekst_z(o, "artistName");
        // A track without its own credit takes the artist of the album or playlist.
        if (artist.empty()) artist = naglowek;
        std::string id;
        if (const json* opis = _obiekt(o, "contentDescriptor"))
            if (const json* ids = _obiekt(*opis, "identifiers")) id = _id(ids->value("storeAdamID", json()));
        const std::string title = tekst_z(o, "title");
        // Without a store id one is made from artist and title, so this comes after the artist has
        // been filled in.
        if (id.empty()) id = _synth_id("apple", artist, title);
        utwory.push_back(_utwor(std::move(id), std::move(artist), title, *liczba_pola(o, "duration") / 1000));
    });
    return utwory;
}

std::vector<Track> _z_ld_json(const std::vector<json>& bloki, const std::string& naglowek) {
    std::vector<Track> utwory;
    for (const auto& blok : bloki) {
        const std::string typ = tekst_z(blok, "@type");
        // A page can carry ld+json blocks on other subjects; just these two types are read for
        // tracks.
        if (typ != "MusicPlaylist" && typ != "MusicAlbum") continue;
        // "track" wins when both keys are present. The pointer refers into bloki, which outlives
        // the loop.
        const json* wpisy = blok.contains("track")    ? &blok["track"]
                            : blok.contains("tracks") ? &blok["tracks"]
                                                      : nullptr;
        if (!wpisy || !wpisy->is_array()) continue;
        for (const auto& w : *wpisy) {
            const std::string title = tekst_z(w, "name");
            if (title.empty()) continue;
            const json* ba = _obiekt(w, "byArtist");
            // Some entries keep the credit inside a nested audio object, which is looked at when
            // the entry has none itself.
            if (!ba)
                if (const json* audio = _obiekt(w, "audio")) ba = _obiekt(*audio, "byArtist");
            std::string artist = ba ? tekst_z(*ba, "name") : naglowek;
            std::string id = _synth_id("apple", artist, title);
            // This duration is ISO text already turned into seconds, so it is not divided by 1000
            // as in the server data.
            utwory.push_back(_utwor(std::move(id), std::move(artist), title, _iso_duration_s(tekst_z(w, "duration"))));
        }
    }
    return utwory;
}

}  // namespace

Lista from_apple_music(const Hosty& hosty, std::string_view link) {
    const std::string sciezka = sciezka_linku(Usluga::apple, link, "Apple Music");
    const auto znak_zapytania = sciezka.find('?');
    // Without a question mark the position is npos and substr takes the whole path.
    const std::string droga = sciezka.substr(0, znak_zapytania);
    const std::string zapytanie = znak_zapytania == std::string::npos ? "" : sciezka.substr(znak_zapytania + 1);

    // The two letters must fill the whole first segment: "/pl/album/x" gives "pl", while
    // "/playlist/x" does not match and leaves the default "us".
    static const Wyrazenie kraj_w_drodze(R"(^/([A-Za-z]{2})(?:/|\z))");
    static const Wyrazenie piosenka(R"(^/(?:([A-Za-z]{2})/)?song/(?:[^/]+/)?([0-9]+)/?\z)");
    // The parameter must start the query or follow "&", so "i=123&l=pl" gives 123 but "ai=123"
    // does not match.
    static const Wyrazenie utwor_albumu(R"((?:^|&)i=([0-9]+)(?:&|\z))");
    std::string kraj = "us";
    if (auto g = kraj_w_drodze.dopasuj(droga)) kraj = male_litery((*g)[1]);
    // An album link with an i parameter points at one track, so it is answered by the lookup
    // before the album page is fetched.
    if (auto g = utwor_albumu.dopasuj(zapytanie)) return _jeden_utwor(hosty, (*g)[1], kraj);
    // Group 1 is the optional country, so the track id is group 2.
    if (auto g = piosenka.dopasuj(droga)) return _jeden_utwor(hosty, (*g)[2], kraj);

    const std::string strona = _fetch(hosty, hosty.adres(Usluga::apple, sciezka));
    std::vector<json> bloki;
    // A block that does not parse is left out, and the others are still used.
    for (const auto& s : skrypty_ld_json(strona))
        if (json b = parsuj(s); !b.is_discarded()) bloki.push_back(std::move(b));
    // Worked out before either reader runs, since both use it for tracks that carry no credit.
    const std::string naglowek = _artysta_naglowka(bloki);

    std::vector<Track> utwory;
    if (auto dane = skrypt_o_id(strona, "serialized-server-data"))
        if (json d = parsuj(*dane); !d.is_discarded()) utwory = _z_danych_serwera(d, naglowek);
    // The ld+json tracks are a fallback, read when the server data is absent, unreadable or holds
    // no tracks; the two lists are not merged.
    if (utwory.empty()) utwory = _z_ld_json(bloki, naglowek);
    if (utwory.empty())
        throw BladImportu(
            "nie znaleziono osadzonej listy utworów na stronie Apple Music — sprawdź, czy link prowadzi do publicznej "
            "playlisty lub albumu");
    return Lista{.utwory = _dedupe(std::move(utwory))};
}

}  // namespace korvana::playlisty
