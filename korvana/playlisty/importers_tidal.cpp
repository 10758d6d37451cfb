/*
 * Turns a Tidal link into a list of tracks without logging in, trying three sources in turn. A
 * link of a known kind goes to the embeddable player, whose HTML is parsed with libxml2 and
 * searched by attribute. If that fails or yields no tracks, the ordinary page is fetched and its
 * JSON-LD blocks, then its __NEXT_DATA__ script, are read. The three readers build tracks through
 * _utwor, so ids and lengths follow one rule, and from_tidal removes repeats afterwards.
 */
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <climits>
#include <memory>
#include <mutex>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

constexpr std::size_t TIDAL_EMBED_LIMIT = 50;  // the embeddable player lists no more than this

const char* const NIC =
    "Tidal nie oddał listy utworów dla tego linku (prywatna playlista albo nieobsługiwany rodzaj "
    "strony) — otwórz ją w przeglądarce i wklej tracklistę jako tekst";

using Dokument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;

// Null when libxml2 cannot build a document, so the caller tests the result. The explicit UTF-8
// overrides a charset named inside the page, because _fetch has already converted the body.
Dokument _html(std::string_view strona) {
    static std::once_flag raz;
    std::call_once(raz, xmlInitParser);
    // htmlReadMemory takes an int length, so a larger size is clamped rather than turned negative
    // by the cast.
    auto rozmiar = static_cast<int>(std::min<std::size_t>(strona.size(), INT_MAX));
    return Dokument(htmlReadMemory(strona.data(), rozmiar, nullptr, "UTF-8",
                                   HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET),
                    xmlFreeDoc);
}

std::string _atrybut(xmlNode* w, const char* nazwa) {
    // xmlGetProp returns an allocated copy that must be released with xmlFree. A missing attribute
    // and an empty one both come out as an empty string.
    xmlChar* v = xmlGetProp(w, reinterpret_cast<const xmlChar*>(nazwa));
    if (!v) return {};
    std::string s(reinterpret_cast<const char*>(v));
    xmlFree(v);
    return s;
}

// The next node after `w` in document order within `korzen` (iterative: pages may nest deeply).
xmlNode* _nastepny(xmlNode* w, xmlNode* korzen, bool do_srodka = true) {
    if (do_srodka && w->children) return w->children;
    // Climbs until an ancestor has a next sibling; stopping at `korzen` keeps the walk inside its
    // subtree.
    while (w && w != korzen) {
        if (w->next) return w->next;
        w = w->parent;
    }
    return nullptr;
}

// Matches come in document order from below `korzen`, which is not tested itself; a null `korzen`
// gives an empty list.
template <class Warunek>
std::vector<xmlNode*> _elementy(xmlNode* korzen, Warunek warunek) {
    std::vector<xmlNode*> wynik;
    for (xmlNode* w = korzen ? korzen->children : nullptr; w;) {
        bool pasuje = w->type == XML_ELEMENT_NODE && warunek(w);
        if (pasuje) wynik.push_back(w);
        // The elements we look for do not nest in one another.
        w = _nastepny(w, korzen, !pasuje);
    }
    return wynik;
}

xmlNode* _pierwszy(xmlNode* korzen, const char* atrybut, std::string_view wartosc, bool klasa = false) {
    auto e = _elementy(korzen, [&](xmlNode* w) {
        std::string v = _atrybut(w, atrybut);
        if (!klasa) return v == wartosc;
        // Padding with spaces makes this a whole-word match: "big media-title" becomes " big
        // media-title " and is found, while "media-title-row" is not.
        std::string slowa = " " + v + " ";
        for (auto& z : slowa)
            if (z == '\t' || z == '\n' || z == '\r') z = ' ';
        return slowa.find(" " + std::string(wartosc) + " ") != std::string::npos;
    });
    return e.empty() ? nullptr : e.front();
}

// The texts between the element's tags, entities decoded, trimmed, empty ones left out.
std::vector<std::string> _teksty(xmlNode* korzen) {
    std::vector<std::string> wynik;
    for (xmlNode* w = korzen ? korzen->children : nullptr; w; w = _nastepny(w, korzen))
        if ((w->type == XML_TEXT_NODE || w->type == XML_CDATA_SECTION_NODE) && w->content)
            if (auto t = przytnij(reinterpret_cast<const char*>(w->content)); !t.empty()) wynik.push_back(std::move(t));
    return wynik;
}

std::string _zlacz(const std::vector<std::string>& czesci, std::string_view sep) {
    std::string s;
    for (const auto& c : czesci) s += (s.empty() ? "" : std::string(sep)) + c;
    return s;
}

Track _utwor(std::string artist, std::string title, std::optional<double> dlugosc,
             std::vector<std::string> artists = {}) {
    Track t;
    t.artist = std::move(artist);
    t.title = std::move(title);
    t.artists = std::move(artists);
    if (dlugosc && *dlugosc > 0) t.duration_s = dlugosc;
    // Built from the track's own fields, since the parameters have been moved from by now.
    t.id = _synth_id("tidal", t.artist, t.title);
    return t;
}

// Null elements read as no texts, so a missing slot gives an empty field and the caller drops
// entries without a title. Each non-empty text under `artysci` counts as one artist: "A" and "B"
// give the artist "A, B" and two entries in `artists`. A length of "3:45" gives 225.
Track _z_elementu(xmlNode* tytul, xmlNode* artysci, xmlNode* dlugosc) {
    auto a = _teksty(artysci);
    std::optional<double> d;
    if (dlugosc) d = _clock_s(_zlacz(_teksty(dlugosc), " "));
    return _utwor(_zlacz(a, ", "), _zlacz(_teksty(tytul), " "), d, a);
}

// The embeddable player: the first tracks of any list without logging in.
Lista _z_odtwarzacza(const Hosty& hosty, const std::string& rodzaj, const std::string& ident) {
    auto strona = _fetch(hosty, hosty.adres(Usluga::tidal_embed, "/" + rodzaj + "s/" + ident));
    auto dok = _html(strona);
    Lista wynik;
    if (!dok) return wynik;
    // xmlDoc starts with the same fields as xmlNode (type, children, parent, next), which lets the
    // walkers begin at the document itself.
    xmlNode* korzen = reinterpret_cast<xmlNode*>(dok.get());
    auto pozycje = _elementy(korzen, [](xmlNode* w) {
        return std::string_view(reinterpret_cast<const char*>(w->name)) == "list-item" &&
               _atrybut(w, "product-type") == "track";
    });
    for (xmlNode* p : pozycje) {
        auto t = _z_elementu(_pierwszy(p, "slot", "title"), _pierwszy(p, "slot", "artist"),
                             _pierwszy(p, "slot", "duration"));
        if (!t.title.empty()) wynik.utwory.push_back(std::move(t));
    }
    // A single track may come without list items; its title and artist are then looked up by
    // class, and no length is read.
    if (pozycje.empty() && rodzaj == "track") {
        auto t = _z_elementu(_pierwszy(korzen, "class", "media-title", true),
                             _pierwszy(korzen, "class", "media-artist", true), nullptr);
        if (!t.title.empty()) wynik.utwory.push_back(std::move(t));
    }
    std::size_t n = wynik.utwory.size();
    // A full player list may have been cut short, so the ordinary page is asked for the real
    // count.
    if (n >= TIDAL_EMBED_LIMIT) {
        // The lazy [^"]*? leaves the whole number to the group: "150 tracks" gives 150, where a
        // greedy one would leave just the 0. Nine digits fit in a long.
        static const Wyrazenie licznik("content=\"[^\"]*?(\\d{1,9}) (?:items|tracks)\"");
        try {
            auto m = licznik.dopasuj(_fetch(hosty, hosty.adres(Usluga::tidal, "/" + rodzaj + "/" + ident)));
            if (auto total = m ? std::stol((*m)[1]) : 0L; total > static_cast<long>(n)) {
                wynik.zrodlo_total = total;
                wynik.uwagi.push_back("Tidal bez logowania pokazuje tylko " + std::to_string(n) +
                                      " pierwszych utworów — zaimportowano " + std::to_string(n) + " z " +
                                      std::to_string(total) + ". Resztę wklej jako tekst.");
            }
        } catch (const BladImportu&) {
        }
    }
    return wynik;
}

// Takes blocks typed MusicPlaylist or MusicAlbum and skips entries without a name. "tracks" is
// consulted when "track" is absent, not when it has another shape. `artists` stays empty here,
// unlike in the other two readers.
std::vector<Track> _z_ld_json(std::string_view strona) {
    std::vector<Track> wynik;
    for (const auto& skrypt : skrypty_ld_json(strona)) {
        json blok = parsuj(skrypt);
        if (!blok.is_object()) continue;
        std::string typ = tekst_z(blok, "@type");
        if (typ != "MusicPlaylist" && typ != "MusicAlbum") continue;
        auto it = blok.find("track");
        if (it == blok.end()) it = blok.find("tracks");
        if (it == blok.end() || !it->is_array()) continue;
        for (const auto& w : *it) {
            std::string nazwa = tekst_z(w, "name");
            if (nazwa.empty()) continue;
            std::string artysta;
            if (auto a = w.find("byArtist"); a != w.end() && a->is_object()) artysta = tekst_z(*a, "name");
            wynik.push_back(_utwor(artysta, nazwa, _iso_duration_s(tekst_z(w, "duration"))));
        }
    }
    return wynik;
}

std::vector<Track> _z_next_data(std::string_view strona) {
    std::vector<Track> wynik;
    auto skrypt = skrypt_o_id(strona, "__NEXT_DATA__");
    if (!skrypt) return wynik;
    json dane = parsuj(*skrypt);
    if (dane.is_discarded()) return wynik;
    // Tracks are recognised by shape, a non-empty title beside an array of artists, wherever they
    // sit in the data. The same track may be met several times, so the result needs the later
    // _dedupe.
    _walk(dane, [&](const json& o) {
        std::string tytul = tekst_z(o, "title");
        auto a = o.find("artists");
        if (tytul.empty() || a == o.end() || !a->is_array()) return;
        std::vector<std::string> imiona;
        for (const auto& x : *a)
            if (auto imie = tekst_z(x, "name"); !imie.empty()) imiona.push_back(imie);
        wynik.push_back(_utwor(_zlacz(imiona, ", "), tytul, liczba_pola(o, "duration"), imiona));
    });
    return wynik;
}

}  // namespace

Lista from_tidal(const Hosty& hosty, std::string_view link) {
    std::string adres = przytnij(link);
    std::string h = host_adresu(adres);
    // The dot matters: "listen.tidal.com" passes, "nottidal.com" does not.
    if (h != "tidal.com" && !h.ends_with(".tidal.com")) throw BladImportu(NIC);
    std::string sciezka = sciezka_adresu(adres).value_or("/");

    // The plural "s" stays outside the group, so "/playlists/x" and "/browse/playlist/x" both give
    // "playlist", to which _z_odtwarzacza adds its own "s".
    static const Wyrazenie forma("^/(?:browse/)?(playlist|album|track|mix)s?/([A-Za-z0-9-]+)(?:[/?]|$)", true);
    if (auto m = forma.dopasuj(sciezka)) {
        try {
            auto wynik = _z_odtwarzacza(hosty, male_litery((*m)[1]), (*m)[2]);
            if (!wynik.utwory.empty()) {
                wynik.utwory = _dedupe(std::move(wynik.utwory));
                return wynik;
            }
        } catch (const BladImportu&) {
        }
    }

    // From here a failed fetch reaches the caller, whereas a BladImportu from the player merely
    // leads to this second attempt.
    std::string strona = _fetch(hosty, hosty.adres(Usluga::tidal, sciezka));
    auto utwory = _z_ld_json(strona);
    if (utwory.empty()) utwory = _z_next_data(strona);
    if (utwory.empty()) throw BladImportu(NIC);
    Lista wynik;
    wynik.utwory = _dedupe(std::move(utwory));
    return wynik;
}

}  // namespace korvana::playlisty
