// Tables exported by DJ programs and spreadsheets: CSV, TSV and the like.
#include <algorithm>
#include <array>
#include <cmath>

#include "korvana/playlisty/localplaylist_wspolne.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::playlisty {

namespace {

// Header cells are compared after _komorka, so names in these three lists must be lower case,
// trimmed and free of quotes.
constexpr std::array<std::string_view, 5> ARTIST_COLS = {"artist", "artysta", "author", "wykonawca", "artist name"};
constexpr std::array<std::string_view, 8> TITLE_COLS = {"title", "name",  "tytuł", "tytul",
                                                        "track", "track name", "song", "track title"};
constexpr std::array<std::string_view, 5> TIME_COLS = {"time", "duration", "length", "czas", "total time"};

// Removes quotes too, because _naglowek_tabeli splits its line without parsing them. The second
// trim catches spaces that stood inside the quotes.
std::string _komorka(std::string_view k) {
    std::string t = przytnij(k);
    std::erase(t, '"');
    return male_litery(przytnij(t));
}

// Rows of cells; quoted cells may hold the delimiter, line breaks and "" for a quote.
std::vector<std::vector<std::string>> _wiersze(std::string_view tekst, char sep) {
    std::vector<std::vector<std::string>> wiersze;
    std::vector<std::string> wiersz;
    std::string komorka;
    // byl_cudzyslow remembers that the current cell already had its quoted part, so a later quote
    // in it is plain text even if that part was blank. It is reset at each delimiter and row end.
    bool w_cudzyslowie = false, byl_cudzyslow = false;
    auto koniec_wiersza = [&] {
        wiersz.push_back(std::move(komorka));
        komorka.clear();
        // Rows with only blank cells are dropped, which also disposes of the empty row after a
        // final line break.
        if (std::ranges::any_of(wiersz, [](const std::string& k) { return !przytnij(k).empty(); }))
            wiersze.push_back(std::move(wiersz));
        wiersz.clear();
    };
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        const char c = tekst[i];
        if (w_cudzyslowie) {
            // A doubled quote is checked before a closing one: "a ""b""" in quotes reads as a "b"
            // with its inner quotes kept.
            if (c == '"' && i + 1 < tekst.size() && tekst[i + 1] == '"') {
                komorka += '"';
                ++i;
            } else if (c == '"') {
                w_cudzyslowie = false;
            } else {
                komorka += c;
            }
        } else if (c == '"' && przytnij(komorka).empty() && !byl_cudzyslow) {
            // Discards blanks before the opening quote, so they do not become part of the value.
            komorka.clear();
            w_cudzyslowie = byl_cudzyslow = true;
        } else if (c == sep) {
            wiersz.push_back(std::move(komorka));
            komorka.clear();
            byl_cudzyslow = false;
        } else if (c == '\n') {
            koniec_wiersza();
            byl_cudzyslow = false;
        } else if (c != '\r') {
            komorka += c;
        }
    }
    // The last row may lack a line break. An unclosed quote ends here too, having taken in the
    // rest of the text as one cell.
    koniec_wiersza();
    return wiersze;
}

// The delimiter that splits the sample's rows into the same number of cells
// (at least two), the one giving most cells winning; "," otherwise.
char _separator(std::string_view tekst) {
    auto probka = tekst.substr(0, 4096);
    // If the first 4096 bytes hold no line break, rfind gives npos, adding 1 wraps to 0, and the
    // empty sample leaves "," as the answer.
    if (probka.size() < tekst.size()) probka = probka.substr(0, probka.rfind('\n') + 1);  // no row cut short
    char najlepszy = ',';
    // Starting from 1 means a delimiter that never splits a row cannot win.
    std::size_t najwiecej = 1;
    for (char znak : {',', ';', '\t', '|'}) {
        auto wiersze = _wiersze(probka, znak);
        if (wiersze.size() > 20) wiersze.resize(20);
        if (wiersze.empty()) break;
        const std::size_t ile = wiersze[0].size();
        // For the rows "a;b;c" and "d;e,f;g" the comma gives 1 and 2 cells and is rejected, while
        // the semicolon gives 3 in both and wins. An equal count keeps the earlier candidate.
        if (ile > najwiecej && std::ranges::all_of(wiersze, [&](const auto& w) { return w.size() == ile; }))
            najlepszy = znak, najwiecej = ile;
    }
    return najlepszy;
}

// The leftmost matching column wins, not the order of the names: in "Track,Title" the title column
// is 0.
template <std::size_t N>
std::optional<std::size_t> _kolumna(const std::vector<std::string>& naglowek, const std::array<std::string_view, N>& nazwy) {
    for (std::size_t i = 0; i < naglowek.size(); ++i)
        if (std::ranges::find(nazwy, _komorka(naglowek[i])) != nazwy.end()) return i;
    return std::nullopt;
}

// "m:ss", "h:mm:ss" (parts may have decimals) or plain seconds.
std::optional<double> _czas(std::string_view tekst) {
    const std::string t = przytnij(tekst);
    if (t.find(':') == std::string::npos) return _dodatnia(t);
    double sekundy = 0;
    std::size_t p = 0;
    for (;;) {
        const auto k = t.find(':', p);
        const auto czesc = parsuj_liczbe(t.substr(p, k == std::string::npos ? std::string::npos : k - p));
        if (!czesc || *czesc < 0) return std::nullopt;
        // Each part shifts the sum by 60: "1:02:03" goes 1, 62, 3723. Parts are not held below 60,
        // so "75:30" is 4530 seconds.
        sekundy = sekundy * 60 + *czesc;
        if (k == std::string::npos) break;
        p = k + 1;
    }
    if (!std::isfinite(sekundy) || sekundy <= 0) return std::nullopt;
    return sekundy;
}

}  // namespace

// The delimiter is not known yet, so the line is split on all the candidates at once. Asking for
// both columns keeps a tracklist whose first line merely contains a comma from being taken for a
// table.
bool _naglowek_tabeli(std::string_view tekst) {
    const std::string_view linia = tekst.substr(0, tekst.find('\n'));
    if (linia.find_first_of("\t,;") == std::string_view::npos) return false;
    std::vector<std::string> komorki{""};
    for (char c : linia) {
        if (c == '\t' || c == ',' || c == ';' || c == '|')
            komorki.emplace_back();
        else
            komorki.back() += c;
    }
    return _kolumna(komorki, TITLE_COLS) && _kolumna(komorki, ARTIST_COLS);
}

std::vector<Entry> _tabela(std::string_view tekst) {
    const auto wiersze = _wiersze(tekst, _separator(tekst));
    std::vector<Entry> wpisy;
    // Must stay ahead of the header lookup, which reads the first row.
    if (wiersze.empty()) return wpisy;
    const auto artysta = _kolumna(wiersze[0], ARTIST_COLS), tytul = _kolumna(wiersze[0], TITLE_COLS),
               czas = _kolumna(wiersze[0], TIME_COLS);
    if (!tytul) {
        // No header to go by: each row read as one "Artist - Title" line.
        for (const auto& w : wiersze) {
            // Non-blank cells are joined with spaces, so "Artist - Title, Part 2" split at its
            // comma becomes "Artist - Title Part 2". Rows that yield no artist are left out as
            // headings or notes.
            std::string linia;
            for (const auto& k : w)
                if (auto t = przytnij(k); !t.empty()) linia += (linia.empty() ? "" : " ") + t;
            Entry e = _z_etykiety(pierwsze_znaki(linia, 200));
            if (!e.artist.empty()) wpisy.push_back(std::move(e));
        }
        return wpisy;
    }
    auto komorka = [](const std::vector<std::string>& w, std::optional<std::size_t> i) {
        // A missing column and a row too short to reach it both read as an empty cell.
        return i && *i < w.size() ? przytnij(w[*i]) : std::string();
    };
    for (std::size_t i = 1; i < wiersze.size(); ++i) {
        const auto& w = wiersze[i];
        // A title is required, but an empty artist or an unreadable time still gives an entry.
        if (komorka(w, tytul).empty()) continue;
        wpisy.push_back({komorka(w, artysta), komorka(w, tytul), _czas(komorka(w, czas)), std::nullopt});
    }
    return wpisy;
}

}  // namespace korvana::playlisty
