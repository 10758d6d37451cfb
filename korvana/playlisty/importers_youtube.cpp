/*
 * Reads a YouTube link as either a whole playlist or a single video and turns the videos into
 * tracks. For a playlist it takes the ytInitialData JSON from the page, collects videos and
 * continuation tokens in one walk, and follows the tokens page by page. For a video it reads the
 * player data and falls back to oEmbed for the title. Both routes end in _yt_track, which cleans
 * the title, splits artist from title and sets the id. Partial playlists are returned with a note
 * instead of failing.
 */
#include "korvana/playlisty/importers_youtube.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

// Pre-accepts the cookie-consent page that would otherwise stand in for every page.
const Naglowki ZGODA = {{"Cookie", "SOCS=CAI; CONSENT=YES+cb.20210328-17-p0.en+FX+419"}};

// A bracket goes when all its words are in this set and at least one is also in _YT_ZNACZNIKI.
// "(Official Video)" qualifies; "(Remastered)" has no marker and stays, and "(Live Video)" stays
// because of "live".
const std::set<std::string, std::less<>> _YT_SZUM_SLOWA = {
    "official", "oficial", "officiel", "offizielles", "music",      "musik",      "video",      "videos", "videoclip",
    "clip",     "audio",   "lyric",    "lyrics",      "visualizer", "visualiser", "hd",         "hq",     "4k",
    "8k",       "uhd",     "1080p",    "720p",        "60fps",      "remaster",   "remastered", "m",      "v",
    "mv",       "full",    "teledysk", "oficjalny",   "with",       "in",         "the",        "new",    "version"};
// A word added here must be in _YT_SZUM_SLOWA too, or it has no effect.
const std::set<std::string, std::less<>> _YT_ZNACZNIKI = {
    "v",     "4k",    "8k",    "hd",    "hq",     "mv",     "uhd",      "720p",      "clip",       "1080p",
    "60fps", "audio", "lyric", "video", "lyrics", "videos", "teledysk", "videoclip", "visualiser", "visualizer"};
// The markers that speak of a picture. "audio", "lyric", "lyrics", "hd" and "hq" are left out, so
// "(Official Audio)" is removed from a title without marking it as a film.
const std::set<std::string, std::less<>> _YT_FILM = {"v",      "4k",       "8k",        "mv",         "uhd",
                                                     "720p",   "clip",     "1080p",     "60fps",      "video",
                                                     "videos", "teledysk", "videoclip", "visualiser", "visualizer"};

const char* const NIEPOPRAWNY_LINK = "link YouTube nie prowadzi ani do playlisty (brak list=), ani do filmu";

// The sets use std::less<>, which lets find take a string_view without building a string.
bool _w(const std::set<std::string, std::less<>>& zbior, std::string_view slowo) {
    return zbior.find(slowo) != zbior.end();
}

// Lower-cased words of a bracket's content, split at anything outside a–z and 0–9.
std::vector<std::string> _slowa(std::string_view tekst) {
    std::vector<std::string> slowa;
    std::string slowo;
    for (char z : male_litery(tekst)) {
        if ((z >= 'a' && z <= 'z') || (z >= '0' && z <= '9')) {
            slowo += z;
        } else if (!slowo.empty()) {
            slowa.push_back(std::move(slowo));
            // A moved-from string has an unspecified value, so it is cleared before the next word.
            slowo.clear();
        }
    }
    if (!slowo.empty()) slowa.push_back(std::move(slowo));
    return slowa;
}

// Removes every round or square bracket group (with the whitespace before it)
// that `usun` accepts; brackets do not nest here, an inner one ends the group.
template <class Usun>
std::string _bez_nawiasow(std::string_view tekst, Usun usun) {
    std::string wynik;
    std::size_t i = 0;
    while (i < tekst.size()) {
        char z = tekst[i];
        char zamkniecie = z == '(' ? ')' : z == '[' ? ']' : 0;
        // Looks for the nearest bracket of either kind. If it is not the matching one, the opening
        // bracket is copied as plain text and the scan goes on: "Song (Live [HD])" keeps "(",
        // drops " [HD]" and ends as "Song (Live)".
        std::size_t koniec = zamkniecie ? tekst.find_first_of("()[]", i + 1) : std::string_view::npos;
        if (koniec == std::string_view::npos || tekst[koniec] != zamkniecie ||
            !usun(tekst.substr(i + 1, koniec - i - 1))) {
            wynik += z;
            ++i;
            continue;
        }
        while (!wynik.empty() && (wynik.back() == ' ' || wynik.back() == '\t')) wynik.pop_back();
        i = koniec + 1;
    }
    return wynik;
}

// Returns the first pair with this exact name, its value as written, without percent-decoding.
// "list=" yields an empty string rather than nothing, so callers must test for both.
std::optional<std::string> _parametr(std::string_view sciezka, std::string_view nazwa) {
    auto pyt = sciezka.find('?');
    if (pyt == std::string_view::npos) return std::nullopt;
    std::string_view zapytanie = sciezka.substr(pyt + 1);
    while (!zapytanie.empty()) {
        auto amp = zapytanie.find('&');
        std::string_view para = zapytanie.substr(0, amp);
        if (para.size() > nazwa.size() && para.starts_with(nazwa) && para[nazwa.size()] == '=')
            return std::string(para.substr(nazwa.size() + 1));
        if (amp == std::string_view::npos) break;
        zapytanie.remove_prefix(amp + 1);
    }
    return std::nullopt;
}

// _film puts the id into the address without encoding it, so this check must come first.
bool _id_filmu(std::string_view id) {
    return id.size() == 11 && std::all_of(id.begin(), id.end(), [](char z) {
               return std::isalnum(static_cast<unsigned char>(z)) || z == '_' || z == '-';
           });
}

std::optional<double> _liczba_lub_tekst(const json& wartosc) {
    if (wartosc.is_number()) return wartosc.get<double>();
    if (wartosc.is_string()) return parsuj_liczbe(wartosc.get<std::string>());
    return std::nullopt;
}

// Follows object keys; a missing key or a step that is not an object gives null, and arrays are
// not entered. The pointer leads into `w` and is valid as long as `w` is.
const json* _sciezka(const json& w, std::initializer_list<const char*> klucze) {
    const json* p = &w;
    for (const char* k : klucze) {
        if (!p->is_object()) return nullptr;
        auto it = p->find(k);
        if (it == p->end()) return nullptr;
        p = &*it;
    }
    return p;
}

std::string _tekst_w(const json& w, std::initializer_list<const char*> klucze) {
    const json* p = _sciezka(w, klucze);
    return p && p->is_string() ? p->get<std::string>() : std::string();
}

// A video as the page gives it, before its title is cleaned. An empty `tytul` means no video was
// recognised.
struct PozycjaYt {
    std::string tytul, kanal;
    std::optional<double> dlugosc_s;
};

// `tokeny` keeps the order of the page, and _playlista takes the first one not used yet.
struct SurowePozycje {
    std::vector<PozycjaYt> pozycje;
    std::vector<std::string> tokeny;
};

// Reads the lockupViewModel layout. The channel is the first non-empty text among the metadata
// rows, and without the metadata block the title stays empty, so _yt_raw_items drops the item.
PozycjaYt _z_lockup(const json& l) {
    PozycjaYt p;
    const json* meta = _sciezka(l, {"metadata", "lockupMetadataViewModel"});
    if (meta) {
        p.tytul = _tekst_w(*meta, {"title", "content"});
        const json* wiersze = _sciezka(*meta, {"metadata", "contentMetadataViewModel", "metadataRows"});
        if (wiersze && wiersze->is_array())
            for (const auto& wiersz : *wiersze) {
                const json* czesci = _sciezka(wiersz, {"metadataParts"});
                if (!czesci || !czesci->is_array()) continue;
                for (const auto& czesc : *czesci)
                    if (p.kanal.empty()) p.kanal = _tekst_w(czesc, {"text", "content"});
            }
    }
    // The length is a caption somewhere under the image: the first "text" that reads as a clock
    // wins, so "4:05" gives 245, and a caption such as "LIVE" is passed over.
    if (const json* obraz = _sciezka(l, {"contentImage"}))
        _walk(*obraz, [&](const json& o) {
            if (!p.dlugosc_s) p.dlugosc_s = _clock_s(tekst_z(o, "text"));
        });
    return p;
}

PozycjaYt _z_renderera(const json& r) {
    PozycjaYt p;
    // Titles come as one simpleText or as a list of runs, which are joined without a separator.
    p.tytul = _tekst_w(r, {"title", "simpleText"});
    if (p.tytul.empty())
        if (const json* runy = _sciezka(r, {"title", "runs"}); runy && runy->is_array())
            for (const auto& run : *runy) p.tytul += tekst_z(run, "text");
    if (const json* runy = _sciezka(r, {"shortBylineText", "runs"}); runy && runy->is_array() && !runy->empty())
        p.kanal = tekst_z(runy->front(), "text");
    if (const json* d = _sciezka(r, {"lengthSeconds"})) p.dlugosc_s = _liczba_lub_tekst(*d);
    return p;
}

// Videos (both page layouts) and continuation tokens, in document order.
SurowePozycje _yt_raw_items(const json& dane) {
    SurowePozycje s;
    _walk(dane, [&](const json& o) {
        // Runs before the type check below, whose return leaves this one object and not the walk.
        if (const json* t = _sciezka(o, {"continuationCommand", "token"}); t && t->is_string())
            s.tokeny.push_back(t->get<std::string>());
        PozycjaYt p;
        if (const json* l = _sciezka(o, {"lockupViewModel"}); l && l->is_object()) {
            const json* typ = _sciezka(*l, {"contentType"});
            // A lockup that names another content type is skipped; one that names none is taken as
            // a video.
            if (typ && *typ != "LOCKUP_CONTENT_TYPE_VIDEO") return;
            p = _z_lockup(*l);
        } else if (const json* r = _sciezka(o, {"playlistVideoRenderer"}); r && r->is_object()) {
            p = _z_renderera(*r);
        }
        // Objects of neither layout reach this point with an empty title and are not added.
        if (!p.tytul.empty()) s.pozycje.push_back(std::move(p));
    });
    return s;
}

bool _pusta(const json& w) { return w.is_null() || ((w.is_string() || w.is_array() || w.is_object()) && w.empty()); }

// The playlist's own count of videos, from its header text ("1 234 videos").
std::optional<long> _yt_total(const json& dane) {
    std::optional<std::string> napis;
    _walk(dane, [&](const json& o) {
        // _walk cannot be stopped early, so later objects are skipped once a text has been found.
        if (napis) return;
        for (const char* k : {"stats", "numVideosText", "videoCountText"})
            if (auto it = o.find(k); it != o.end() && !_pusta(*it)) {
                // The whole value is turned back into JSON text, so a plain string and a list of
                // runs can be searched alike for the first digit.
                napis = zrzut(*it);
                return;
            }
    });
    if (!napis) return std::nullopt;
    std::string_view t = *napis;
    auto start = t.find_first_of("0123456789");
    if (start == std::string_view::npos) return std::nullopt;
    std::string cyfry;
    // Spaces, dots and commas between digits are passed over and the first other character ends
    // the number: "1,234 videos" gives 1234. The no-break space is two bytes in UTF-8, hence the
    // step of 2.
    for (std::size_t i = start; i < t.size();) {
        char z = t[i];
        if (z >= '0' && z <= '9')
            cyfry += z;
        else if (t.substr(i).starts_with("\u00a0")) {
            i += 2;
            continue;
        } else if (z != ' ' && z != '.' && z != ',')
            break;
        ++i;
    }
    // A longer run of digits counts as no total instead of going to std::stol. `cyfry` is not
    // empty here, because the loop starts on a digit.
    if (cyfry.size() > 12) return std::nullopt;
    return std::stol(cyfry);
}

// One continuation page; nothing when the request or its JSON failed.
std::optional<SurowePozycje> _kontynuacja(const Hosty& hosty, const std::string& klucz, const std::string& wersja,
                                          const std::string& token) {
    json cialo = {
        {"context", {{"client", {{"clientName", "WEB"}, {"clientVersion", wersja}, {"hl", "en"}, {"gl", "US"}}}}},
        {"continuation", token}};
    HttpZadanie z;
    z.metoda = "POST";
    z.adres = hosty.adres(Usluga::youtube, "/youtubei/v1/browse?key=" + zakoduj_url(klucz) + "&prettyPrint=false");
    z.naglowki = {{"User-Agent", std::string(USER_AGENT)}, ZGODA.front(), {"Content-Type", "application/json"}};
    z.cialo = zrzut(cialo);
    z.limit_s = TIMEOUT;
    z.max_bajtow = MAKS_STRONA;
    // Sent directly and not through _fetch, so a bad status gives nothing instead of a BladImportu
    // and the caller can keep the pages it already has.
    auto odp = hosty.zapytaj(std::move(z));
    if (!odp.ok()) return std::nullopt;
    // Invalid bytes are replaced before parsing, since the nlohmann parser rejects malformed
    // UTF-8.
    json dane = parsuj(poprawny_utf8(odp.cialo));
    if (dane.is_discarded()) return std::nullopt;
    return _yt_raw_items(dane);
}

std::optional<std::string> _z_ytcfg(std::string_view strona, const char* nazwa) {
    // The name goes into the pattern unescaped, so it must hold no regex characters. It differs
    // between calls, which is why the pattern is not static.
    Wyrazenie w(std::string("\"") + nazwa + "\"\\s*:\\s*\"([^\"]+)\"");
    auto m = w.dopasuj(strona);
    if (!m) return std::nullopt;
    return (*m)[1];
}

// The Polish word fits the sentence "N z wielu filmów" when the count is unknown.
std::string _liczba_tekstem(std::optional<long> n) { return n ? std::to_string(*n) : "wielu"; }

Lista _playlista(const Hosty& hosty, const std::string& lista) {
    std::string strona = _fetch(hosty, hosty.adres(Usluga::youtube, "/playlist?list=" + zakoduj_url(lista)), ZGODA);
    auto dane = _json_after(strona, "ytInitialData");
    if (!dane)
        throw BladImportu(
            "nie znaleziono danych ytInitialData na stronie YouTube — sprawdź, czy playlista jest publiczna");
    auto surowe = _yt_raw_items(*dane);
    auto total = _yt_total(*dane);
    // A reference, so videos from later pages are appended to those of the first.
    auto& pozycje = surowe.pozycje;

    bool przerwana = false;
    // Without videos on the first page the tokens are not followed, and the import ends below with
    // the error about an empty playlist.
    if (!surowe.tokeny.empty() && !pozycje.empty()) {
        auto klucz = _z_ytcfg(strona, "INNERTUBE_API_KEY");
        auto wersja = _z_ytcfg(strona, "INNERTUBE_CLIENT_VERSION");
        // Without the key or client version no further page can be requested; the loop is skipped
        // and the result is reported as cut short.
        przerwana = !klucz || !wersja;
        // Tokens already sent. A page may repeat an old one, and following it again would fetch
        // the same videos.
        std::set<std::string> uzyte;
        std::optional<std::string> token = surowe.tokeny.front();
        for (int strony = 0; !przerwana && token; ++strony) {
            // At most YT_MAX_STRON continuation pages are read; a token still waiting then counts
            // as an interruption.
            if (strony == YT_MAX_STRON) {
                przerwana = true;
                break;
            }
            uzyte.insert(*token);
            auto dalej = _kontynuacja(hosty, *klucz, *wersja, *token);
            if (!dalej) {
                przerwana = true;
                break;
            }
            // An empty page is a normal end, not an interruption, so no note about a failed
            // download follows.
            if (dalej->pozycje.empty()) break;
            std::move(dalej->pozycje.begin(), dalej->pozycje.end(), std::back_inserter(pozycje));
            // Cleared first, so a page with no unused token ends the loop.
            token.reset();
            for (auto& t : dalej->tokeny)
                if (!uzyte.count(t)) {
                    token = t;
                    break;
                }
        }
    }

    std::vector<Track> utwory;
    for (const auto& p : pozycje)
        if (auto t = _yt_track(p.tytul, p.kanal, p.dlugosc_s)) utwory.push_back(std::move(*t));
    if (utwory.empty()) throw BladImportu("playlista YouTube nie zawiera pozycji (prywatna, usunięta lub pusta?)");

    Lista wynik;
    std::size_t przed = utwory.size();
    wynik.utwory = _dedupe(std::move(utwory));
    wynik.zrodlo_total = total;
    // Counts videos as received, before untitled ones and repeats are dropped, so it can be
    // compared with YouTube's own total: 118 received out of 120 gives a note about the missing
    // two.
    std::string n = std::to_string(pozycje.size());
    if (przerwana)
        wynik.uwagi.push_back("YouTube oddał " + n + " z " + _liczba_tekstem(total) +
                              " filmów playlisty — reszty nie udało się pobrać (spróbuj ponownie albo wklej resztę "
                              "jako tekst).");
    else if (total && *total > static_cast<long>(pozycje.size()))
        wynik.uwagi.push_back("Zaimportowano " + n + " z " + std::to_string(*total) +
                              " filmów — pozostałe są prywatne, usunięte albo niedostępne w Polsce.");
    // Compares track counts before and after _dedupe; videos lost to an empty title are not
    // reported as repeats.
    if (wynik.utwory.size() < przed)
        wynik.uwagi.push_back("Pominięto " + std::to_string(przed - wynik.utwory.size()) + " powtórzonych filmów.");
    return wynik;
}

Lista _film(const Hosty& hosty, const std::string& id) {
    std::string watch = "/watch?v=" + id;
    std::string strona = _fetch(hosty, hosty.adres(Usluga::youtube, watch), ZGODA);
    std::string tytul, kanal;
    std::optional<double> dlugosc;
    if (auto gracz = _json_after(strona, "ytInitialPlayerResponse"))
        if (const json* d = _sciezka(*gracz, {"videoDetails"})) {
            tytul = tekst_z(*d, "title");
            kanal = tekst_z(*d, "author");
            if (const json* s = _sciezka(*d, {"lengthSeconds"})) dlugosc = _liczba_lub_tekst(*s);
        }
    // oEmbed supplies title and author but no length; one already read from the player data is
    // kept.
    if (tytul.empty()) {
        std::string url = "https://" + std::string(host(Usluga::youtube)) + watch;
        try {
            json o = parsuj(
                _fetch(hosty, hosty.adres(Usluga::youtube, "/oembed?url=" + zakoduj_url(url) + "&format=json"), ZGODA));
            if (o.is_object()) {
                tytul = tekst_z(o, "title");
                kanal = tekst_z(o, "author_name");
            }
        } catch (const BladImportu&) {
        }
    }
    if (tytul.empty())
        throw BladImportu("nie udało się odczytać tytułu filmu YouTube — sprawdź, czy film jest publiczny");
    Lista wynik;
    // A title that is empty once cleaned gives a list without tracks, not an error.
    if (auto t = _yt_track(tytul, kanal, dlugosc)) wynik.utwory.push_back(std::move(*t));
    return wynik;
}

}  // namespace

// Cleans a title in two passes over its brackets, then reduces each run of whitespace to one
// space. "Artist - Song (Official Video) [HD]" becomes "Artist - Song" with `film` set by "video".
TytulYt _oczysc_tytul_yt(std::string_view tytul) {
    TytulYt wynik;
    std::string t = _bez_nawiasow(tytul, [&](std::string_view wnetrze) {
        auto slowa = _slowa(wnetrze);
        // all_of is true for an empty bracket, but any_of is not, so "()" stays.
        bool szum = std::all_of(slowa.begin(), slowa.end(), [](const auto& s) { return _w(_YT_SZUM_SLOWA, s); });
        bool znacznik = std::any_of(slowa.begin(), slowa.end(), [](const auto& s) { return _w(_YT_ZNACZNIKI, s); });
        if (!szum || !znacznik) return false;
        if (std::any_of(slowa.begin(), slowa.end(), [](const auto& s) { return _w(_YT_FILM, s); })) wynik.film = true;
        return true;
    });
    // Catches labels that the word sets miss because they are written together, such as
    // "(officialvideo)". This pass does not set `film`.
    static const Wyrazenie oznaczenie(
        "^\\s*(official\\s*)?((music|lyrics?)\\s*)?(videos?|audio|visuali[sz]er|hd|4k|m/v)\\s*$", true);
    t = _bez_nawiasow(t, [](std::string_view wnetrze) { return oznaczenie.szukaj(wnetrze); });
    static const Wyrazenie odstepy("\\s+");
    wynik.tekst = przytnij(odstepy.zamien(t, " "));
    return wynik;
}

// An artist found in the title wins over the channel name. Nothing is returned when no title is
// left after cleaning.
std::optional<Track> _yt_track(std::string_view tytul, std::string_view kanal, std::optional<double> dlugosc_s) {
    auto czysty = _oczysc_tytul_yt(tytul);
    Track t;
    if (auto para = split_artist_title(czysty.tekst)) {
        t.artist = para->first;
        t.title = para->second;
    } else {
        // A channel called "Artist - Topic" gives the artist "Artist"; other names are just
        // trimmed.
        static const Wyrazenie temat("\\s*-\\s*Topic$");
        t.artist = przytnij(temat.zamien(kanal, ""));
        t.title = czysty.tekst;
    }
    if (t.title.empty()) return std::nullopt;
    t.id = _synth_id("yt", t.artist, t.title);
    // For a title marked as a film the length is left unset, so the length of a clip is not stored
    // as that of the track.
    if (!czysty.film && dlugosc_s && *dlugosc_s > 0) t.duration_s = dlugosc_s;
    return t;
}

Lista from_youtube(const Hosty& hosty, std::string_view link) {
    std::string adres = przytnij(link);
    std::string h = host_adresu(adres);
    bool krotki = h == host(Usluga::youtube_krotki);
    if (!krotki && h != "youtube.com" && h != "www.youtube.com" && h != "m.youtube.com" && h != "music.youtube.com")
        throw BladImportu(NIEPOPRAWNY_LINK);
    std::string sciezka = sciezka_adresu(adres).value_or("/");
    // A playlist takes precedence over a video: "/watch?v=...&list=..." imports the whole list. An
    // empty "list=" is ignored and the link is read as a video.
    if (auto lista = _parametr(sciezka, "list"); lista && !lista->empty()) return _playlista(hosty, *lista);

    std::string_view sam = std::string_view(sciezka).substr(0, sciezka.find('?'));
    auto segment = [](std::string_view od) { return std::string(od.substr(0, od.find('/'))); };
    std::optional<std::string> id;
    // Needs a path that starts with "/". A bare short link leaves an empty id, which _id_filmu
    // refuses below.
    if (krotki) id = segment(sam.substr(1));
    // The id is the segment after the prefix, up to the next "/"; the "v" parameter is consulted
    // when no prefix matched.
    for (std::string_view przed : {"/shorts/", "/live/", "/embed/"})
        if (!krotki && sam.starts_with(przed)) id = segment(sam.substr(przed.size()));
    if (!id && !krotki) id = _parametr(sciezka, "v");
    if (!id || !_id_filmu(*id)) throw BladImportu(NIEPOPRAWNY_LINK);
    return _film(hosty, *id);
}

}  // namespace korvana::playlisty
