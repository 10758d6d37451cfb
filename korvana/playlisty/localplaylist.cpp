/*
 * Turns playlist bytes, text or a music folder into entries of artist, title, length and path.
 * from_file reads the bytes, has decode make UTF-8 of them, lets sniff settle the kind and passes
 * the text to parse_text, which hands it to the reader of that format. The readers go through
 * _resolve for paths and through _z_etykiety or _z_nazwy_pliku for artist and title. decode may
 * itself run parse_text on trial readings, so parsing must not call back into decode. from_folder
 * skips decoding and parsing and works from file names alone.
 */
#include "korvana/playlisty/localplaylist.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>

#include "korvana/biblioteka/slowa.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/playlisty/localplaylist_wspolne.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view BOM = "\xEF\xBB\xBF";

// Text counts as valid when the repair function returns it unchanged.
bool _poprawny_utf8(std::string_view t) { return poprawny_utf8(t) == t; }

// Expects "/" separators for network paths: "//server/share" matches, while its backslash form
// does so only after _resolve has replaced the slashes.
bool _windowsowa(std::string_view p) {
    const bool dysk = p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':';
    return dysk || p.starts_with("//");
}

// Works byte by byte, so the length never changes and offsets taken on the original still fit.
std::string _male_ascii(std::string_view t) {
    std::string w(t);
    for (auto& c : w) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return w;
}

// Binary data read as text has NUL or many other control characters; no playlist has.
bool _binarne(std::string_view t) {
    std::size_t sterujace = 0;
    for (char c : t) {
        if (c == '\0') return true;
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f') || u == 0x7F) ++sterujace;
    }
    // More than one control character in twenty means binary: 1000 bytes may hold 50, and 51 is
    // too many. Empty text gives 0 > 0 and passes.
    return sterujace * 20 > t.size();
}

// Files a reading of the text names: as its own kind, and line by line as a
// bare list of paths (which an M3U without its header is).
std::size_t _znalezione(std::string_view tekst, const fs::path& baza) {
    std::size_t najwiecej = 0;
    for (const std::string& rodzaj : {sniff(tekst), std::string("m3u")}) {
        // A reading that fails to parse just scores nothing, so one bad guess does not stop the
        // comparison of code pages.
        try {
            const auto wpisy = parse_text(tekst, rodzaj, baza);
            najwiecej = std::max(najwiecej, static_cast<std::size_t>(std::ranges::count_if(
                                                wpisy, [](const Entry& e) { return e.path.has_value(); })));
        } catch (const std::exception&) {
        }
    }
    return najwiecej;
}

}  // namespace

std::optional<fs::path> _resolve(std::string_view wartosc, const fs::path& baza) {
    std::string tekst(przytnij(wartosc));
    if (tekst.empty()) return std::nullopt;
    std::vector<std::string> formy;
    if (_male_ascii(tekst.substr(0, 5)) == "file:") {
        std::string_view reszta = std::string_view(tekst).substr(5);
        if (reszta.starts_with("//")) {  // "//host/path": the host is this computer
            reszta.remove_prefix(2);
            const auto ukosnik = reszta.find('/');
            reszta = ukosnik == std::string_view::npos ? std::string_view() : reszta.substr(ukosnik);
        }
        std::string sciezka = odkoduj_procentowo(reszta);
        // A URL writes a drive path as "/C:/Music"; without its leading slash the loop below can
        // recognise and skip it.
        if (sciezka.size() >= 3 && sciezka[0] == '/' && _windowsowa(sciezka.substr(1))) sciezka.erase(0, 1);
        formy.push_back(sciezka);
    } else {
        formy = {tekst, odkoduj_procentowo(tekst)};  // a real name may hold "%20" itself
    }
    std::error_code ec;
    for (auto forma : formy) {
        // Has to come before the _windowsowa test, which knows network paths by forward slashes
        // only.
        std::replace(forma.begin(), forma.end(), '\\', '/');
        if (forma.empty() || _windowsowa(forma)) continue;
        fs::path p(forma);
        if (p.is_relative()) {
            if (baza.empty()) continue;
            p = baza / p;
        }
        p = fs::absolute(p, ec).lexically_normal();
        // The name is tested before the disk is asked, and the first form that exists wins, so a
        // name as written beats its percent-decoded form. A failed file query counts as not found.
        if (!ec && jest_audio(p.filename().string()) && fs::is_regular_file(p, ec)) return p;
    }
    return std::nullopt;
}

Entry _z_etykiety(std::string_view etykieta) {
    Entry e;
    if (auto para = split_artist_title(etykieta)) {
        e.artist = std::move(para->first);
        e.title = std::move(para->second);
    } else {
        // The artist stays empty here, and _tabela relies on that to drop rows that are not tracks
        // when a table has no header.
        e.title = przytnij(etykieta);
    }
    return e;
}

Entry _z_nazwy_pliku(std::string_view lokalizacja) {
    std::string nazwa = odkoduj_procentowo(lokalizacja);
    // Decoding came first, so a separator written as "%2F" is cut at as well.
    if (const auto k = nazwa.find_last_of("/\\"); k != std::string::npos) nazwa.erase(0, k + 1);
    // Only the last dot counts, and a leading one is kept: "a.b.mp3" gives "a.b", while ".mp3"
    // stays whole.
    if (const auto kropka = nazwa.rfind('.'); kropka != std::string::npos && kropka > 0) nazwa.resize(kropka);
    // "8A - 124 - Artist - Title": key and tempo first, then the track.
    static const Wyrazenie przedrostek(
        R"(^\s*(?:(?:0?[1-9]|1[0-2])[abdm]|[a-g][#b]?(?:m|min|maj)?|[0-9]{2,3}(?:[.,][0-9]+)?(?:\s*bpm)?)\s+[-–—]\s+(?=.+\s[-–—]\s))",
        true);
    // Each pass strips one leading segment until nothing changes: "8A - 124 - Artist - Title",
    // "124 - Artist - Title", "Artist - Title". The pattern demands another dash separator further
    // on, so "124 - Title" keeps "124" as its artist.
    for (std::string przed; przed != nazwa;) {
        przed = nazwa;
        nazwa = przedrostek.zamien(nazwa, "");
    }
    return _z_etykiety(nazwa);
}

std::optional<double> _dodatnia(std::string_view tekst) {
    const auto liczba = parsuj_liczbe(przytnij(tekst));
    // NaN would slip through the comparison with 0, hence the separate finite check. Values such
    // as -1 for an unknown length become nothing.
    if (!liczba || !std::isfinite(*liczba) || *liczba <= 0) return std::nullopt;
    return liczba;
}

std::string decode(std::string_view bajty, const fs::path& baza) {
    if (bajty.starts_with(BOM)) return poprawny_utf8(bajty.substr(3));
    if (bajty.starts_with("\xFF\xFE")) return z_kodowania(bajty.substr(2), "UTF-16LE", 2).value_or("");
    if (bajty.starts_with("\xFE\xFF")) return z_kodowania(bajty.substr(2), "UTF-16BE", 2).value_or("");
    const auto probka = bajty.substr(0, 2000);
    const auto zera = std::ranges::count(probka, '\0');
    // ASCII letters in UTF-16 make every second byte zero, so over a quarter of zeros in the
    // sample means UTF-16. This must precede the UTF-8 test, because NUL is valid UTF-8 and such
    // text would pass it.
    if (!probka.empty() && static_cast<std::size_t>(zera) > probka.size() / 4) {
        std::size_t parzyste = 0;
        // The high byte comes first in big-endian text: "A" is 00 41, with its zero at an even
        // offset, against 41 00 in little-endian. A 2000-byte ASCII sample has 1000 even zeros or
        // none, compared with 500.
        for (std::size_t i = 0; i < probka.size(); i += 2) parzyste += probka[i] == '\0';
        return z_kodowania(bajty, parzyste > probka.size() / 4 ? "UTF-16BE" : "UTF-16LE", 2).value_or("");
    }
    if (_poprawny_utf8(bajty)) return std::string(bajty);
    std::string cp1250 = z_kodowania(bajty, "WINDOWS-1250").value_or(poprawny_utf8(bajty));
    if (baza.empty()) return cp1250;
    // A failed conversion falls back to the other reading, which then ties with itself.
    std::string cp1252 = z_kodowania(bajty, "WINDOWS-1252").value_or(cp1250);
    return _znalezione(cp1252, baza) > _znalezione(cp1250, baza) ? cp1252 : cp1250;
}

std::string sniff(std::string_view tekst, std::string_view nazwa_pliku) {
    const std::string ext = rozszerzenie(fs::path(nazwa_pliku));
    // A known extension decides at once, whatever the content; the tests below serve text with no
    // file name or an unfamiliar one.
    for (std::string_view znane : {".m3u", ".m3u8", ".pls", ".xml", ".nml", ".csv", ".txt"})
        if (ext == znane) return ext.substr(1);
    std::string poczatek = przytnij(pierwsze_znaki(przytnij(tekst), 400));
    poczatek = male_litery(poczatek);
    if (poczatek.starts_with(BOM)) poczatek.erase(0, BOM.size());
    if (poczatek.starts_with("#extm3u") || poczatek.find("#extinf:") != std::string::npos) return "m3u";
    if (poczatek.starts_with("[playlist]")) return "pls";
    // Tested before XML, since an NML file may also open with an XML declaration.
    if (poczatek.find("<nml") != std::string::npos || poczatek.find("<traktor") != std::string::npos) return "nml";
    if (poczatek.starts_with("<?xml") || poczatek.find("<dj_playlists") != std::string::npos) return "xml";
    // The commas are counted over the whole opening, not per line. A plain tracklist can therefore
    // land in "csv", where _tabela reads rows without a title header as "Artist - Title" lines.
    if (poczatek.find('\t') != std::string::npos || std::ranges::count(poczatek, ',') >= 2) return "csv";
    return "txt";
}

std::vector<Entry> parse_text(std::string_view tekst, std::string_view kind, const fs::path& baza,
                              const std::optional<std::string>& playlista) {
    if (tekst.starts_with(BOM)) tekst.remove_prefix(BOM.size());
    if (_binarne(tekst)) throw Blad(RodzajBledu::niepoprawne, "to nie jest plik tekstowy z playlistą");
    // Kinds are accepted in any letter case and with a leading dot, so ".M3U" works as "m3u".
    std::string rodzaj = _male_ascii(kind);
    if (rodzaj.starts_with('.')) rodzaj.erase(0, 1);
    if (rodzaj == "m3u" || rodzaj == "m3u8") return _m3u(tekst, baza);
    if (rodzaj == "pls") return _pls(tekst, baza);
    if (rodzaj == "xml") return _rekordbox(tekst, baza, playlista);
    if (rodzaj == "nml") return _nml(tekst, baza);
    // A text file whose first line is a table header is read as a table; other text, and any
    // unknown kind, goes on to the tracklist reader.
    if (rodzaj == "csv" || (rodzaj == "txt" && _naglowek_tabeli(tekst))) return _tabela(tekst);
    std::vector<Entry> wpisy;
    for (auto& t : from_text(tekst).utwory) wpisy.push_back({t.artist, t.title, t.duration_s, std::nullopt});
    return wpisy;
}

Parsed from_file(const fs::path& plik, const std::optional<std::string>& playlista) {
    std::error_code ec;
    // Asking for one byte beyond the limit lets the size check tell a file of exactly
    // MAX_PLAYLIST_BYTES, which is accepted, from a longer one.
    const auto bajty = czytaj_plik(plik, ec, MAX_PLAYLIST_BYTES + 1);
    if (!bajty) throw Blad(RodzajBledu::niepoprawne, "nie można odczytać pliku: " + ec.message());
    if (bajty->size() > MAX_PLAYLIST_BYTES) throw Blad(RodzajBledu::niepoprawne, "plik playlisty jest za duży (limit 8 MB)");
    // Relative paths in a playlist are meant from its own folder, not from the working directory.
    const fs::path baza = fs::absolute(plik, ec).parent_path();
    const std::string tekst = decode(*bajty, baza);
    const std::string rodzaj = sniff(tekst, plik.filename().string());
    return {parse_text(tekst, rodzaj, baza, playlista), rodzaj, plik.stem().string()};
}

Parsed from_folder(PamiecUkladu& uklady, const fs::path& folder) {
    Parsed wynik{{}, "folder", fs::absolute(folder).lexically_normal().filename().string()};
    // A trailing slash survives normalisation and leaves the file name empty: for "/Music/Rock/"
    // the parent is "/Music/Rock", which gives "Rock". The root folder keeps an empty name.
    if (wynik.name.empty()) wynik.name = fs::absolute(folder).lexically_normal().parent_path().filename().string();
    for (const auto& plik : audio_files(uklady, folder)) {
        Entry e = _z_nazwy_pliku(plik.filename().string());
        e.path = plik;
        wynik.entries.push_back(std::move(e));
    }
    return wynik;
}

// ---- M3U and PLS ----

std::vector<Entry> _m3u(std::string_view tekst, const fs::path& baza) {
    std::vector<Entry> wpisy;
    // Holds the last #EXTINF until a path line uses it. Blank lines and other "#" lines in between
    // leave it alone, and a second #EXTINF replaces it.
    std::optional<Entry> oczekujacy;
    std::size_t p = 0;
    while (p < tekst.size()) {
        const auto k = std::min(tekst.find('\n', p), tekst.size());
        const std::string linia = przytnij(tekst.substr(p, k - p));
        p = k + 1;
        if (linia.empty()) continue;
        if (_male_ascii(linia.substr(0, 8)) == "#extinf:") {
            const std::string_view reszta = std::string_view(linia).substr(8);
            const auto przecinek = reszta.find(',');
            Entry e = _z_etykiety(przecinek == std::string_view::npos ? "" : reszta.substr(przecinek + 1));
            const std::string dlugosc = przytnij(reszta.substr(0, przecinek));
            // Attributes may follow the length after a space, so only the first word is read: "215
            // id=7" gives 215.
            e.duration_s = _dodatnia(dlugosc.substr(0, dlugosc.find_first_of(" \t")));
            oczekujacy = std::move(e);
            continue;
        }
        if (linia.starts_with('#')) continue;
        // An #EXTINF without a label still lends its length, while the names then come from the
        // path. A path that does not resolve keeps its entry, with no path.
        Entry e = oczekujacy && !oczekujacy->title.empty() ? std::move(*oczekujacy) : _z_nazwy_pliku(linia);
        if (oczekujacy && !e.duration_s) e.duration_s = oczekujacy->duration_s;
        e.path = _resolve(linia, baza);
        wpisy.push_back(std::move(e));
        oczekujacy.reset();
    }
    return wpisy;
}

std::vector<Entry> _pls(std::string_view tekst, const fs::path& baza) {
    static const Wyrazenie wiersz(R"(^\s*(file|title|length)([0-9]+)\s*=\s*(.*?)\s*$)", true);
    struct Pola {
        std::optional<std::string> file, title;
        std::optional<double> length;
    };
    // Keyed by number, so File2 and Title2 meet wherever they stand and entries come out in
    // numeric order. If a key repeats, the later line wins.
    std::map<long, Pola> numery;
    std::size_t p = 0;
    while (p < tekst.size()) {
        const auto k = std::min(tekst.find('\n', p), tekst.size());
        const auto g = wiersz.dopasuj(std::string(tekst.substr(p, k - p)));
        p = k + 1;
        if (!g) continue;
        const std::string klucz = _male_ascii((*g)[1]);
        // Nine digits at most, 999999999, fit even a 32-bit long, so std::stol cannot throw for
        // range.
        Pola& pola = numery[std::stol((*g)[2].substr(0, 9))];
        if (klucz == "file") pola.file = (*g)[3];
        if (klucz == "title") pola.title = (*g)[3];
        if (klucz == "length") pola.length = _dodatnia((*g)[3]);
    }
    std::vector<Entry> wpisy;
    for (auto& [n, pola] : numery) {
        // A number with only a length names no track and is dropped.
        if (!pola.file && !pola.title) continue;
        Entry e = pola.title ? _z_etykiety(*pola.title) : _z_nazwy_pliku(*pola.file);
        e.duration_s = pola.length;
        if (pola.file) e.path = _resolve(*pola.file, baza);
        wpisy.push_back(std::move(e));
    }
    return wpisy;
}

}  // namespace korvana::playlisty
