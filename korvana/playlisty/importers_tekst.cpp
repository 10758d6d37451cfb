// Plain tracklists: one "Artist - Title" a line, as DJs and tracklist sites write them.
#include <algorithm>
#include <array>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

// Words that follow "by" in a title without being an artist ("Stand By Me").
constexpr std::array<std::string_view, 20> _BY_NIE_ARTYSTA = {
    "it",  "me",    "us",     "day",     "her",     "him",      "now",     "you",     "them",    "night",
    "chance", "design", "myself", "default", "yourself", "my side", "the sea", "the way", "the river", "your side",
};

// A paste is read up to here; nothing a DJ means to import is longer.
constexpr std::size_t MAKS_LINII = 100'000;
// 10 MiB, counted in bytes, not characters.
constexpr std::size_t MAKS_TEKST = 10u << 20;
constexpr char ROZDZIEL = '\x1F';  // stands for a dash separator while splitting

// Keeps empty pieces: "a,,b" split at ',' gives three, and an empty text gives one empty piece, so
// the result is never empty.
std::vector<std::string> _podziel(std::string_view tekst, char znak) {
    std::vector<std::string> czesci;
    std::size_t p = 0;
    for (;;) {
        const auto k = tekst.find(znak, p);
        czesci.emplace_back(tekst.substr(p, k == std::string_view::npos ? tekst.npos : k - p));
        if (k == std::string_view::npos) return czesci;
        p = k + 1;
    }
}

// Empty text is not a number here, although all_of alone would say yes.
bool _same_cyfry(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Reads "Title by Artist" and returns the artist first. The first group is greedy, so the last
// "by" splits the line: "Stand by Me by Someone" gives the title "Stand by Me".
std::optional<std::pair<std::string, std::string>> _title_by_artist(const std::string& s) {
    static const Wyrazenie by(R"(^(.*)\s+by\s+(.*)\z)", true);
    auto g = by.dopasuj(s);
    if (!g) return std::nullopt;
    std::string artist = przytnij((*g)[2]);
    const std::string male = male_litery(artist);
    const auto slowa = std::ranges::count_if(_podziel(artist, ' '), [](const std::string& w) { return !w.empty(); });
    // More than five words after "by" looks like a sentence, not a name.
    if (std::ranges::find(_BY_NIE_ARTYSTA, male) != _BY_NIE_ARTYSTA.end() || slowa > 5) return std::nullopt;
    return std::pair{std::move(artist), przytnij((*g)[1])};
}

// Last resort for "Artist-Title" without spaces. Exactly one hyphen is allowed, and both sides
// need a letter, so "Artist-99" and "7-Title" are refused.
std::optional<std::pair<std::string, std::string>> _jeden_lacznik(const std::string& s) {
    static const Wyrazenie litera(R"(\p{L})");
    if (std::ranges::count(s, '-') != 1) return std::nullopt;
    const auto p = s.find('-');
    std::string lewa = przytnij(s.substr(0, p)), prawa = przytnij(s.substr(p + 1));
    if (lewa.empty() || prawa.empty() || _same_cyfry(prawa) || !litera.szukaj(lewa) || !litera.szukaj(prawa))
        return std::nullopt;
    return std::pair{std::move(lewa), std::move(prawa)};
}

// Tracklist sites end a line with the record label in square brackets; a
// bracketed version note ("[Extended Mix]") is part of the title and stays.
std::string _bez_wytworni(std::string tytul) {
    // Matches only a bracket at the very end and takes off one at most: "Song [Extended Mix]
    // [Label]" becomes "Song [Extended Mix]".
    static const Wyrazenie grupa(R"(^(.*?)\s*\[([^\[\]]*)\]\z)");
    static const Wyrazenie wersja(
        R"(\b(?:remix|remixed|rmx|mix|edit|dub|vip|extended|original|rework|reworked|bootleg|version|remaster|)"
        R"(remastered|instrumental|acapella|cappella|radio|club|refix|flip|live|reprise|mashup|cut|intro|outro|)"
        R"(feat|ft|featuring)\b)",
        true);
    auto g = grupa.dopasuj(tytul);
    if (!g || wersja.szukaj((*g)[2])) return tytul;
    std::string reszta = przytnij((*g)[1]);
    // A title that is nothing but a bracket is kept, otherwise the track would lose its title.
    return reszta.empty() ? tytul : reszta;
}

}  // namespace

// Tries separators from the surest to the weakest: a spaced dash, then tabs, then "by", then a
// lone hyphen. A weaker one is used only if the stronger ones left fewer than two parts.
std::optional<std::pair<std::string, std::string>> split_artist_title(std::string_view linia) {
    static const Wyrazenie czas(R"(^[\[(]?[0-9]{1,2}:[0-9]{2}(?::[0-9]{2})?[\])]?\s+)");
    static const Wyrazenie numer(R"(^[0-9]{1,3}\s*[.)\]]\s+)");
    static const Wyrazenie myslnik(R"(\s+[-–—]\s+)");
    std::string s = przytnij(linia);
    // Clears the marker from the input, so that below it can only mean a dash that was matched.
    std::replace(s.begin(), s.end(), ROZDZIEL, ' ');
    // Repeats until nothing changes, because times and numbers come in either order. "1. 03:15
    // Artist - Title" loses "1. " in the first pass and the time in the second.
    for (std::string przed; przed != s;) {
        przed = s;
        s = przytnij(numer.zamien(przytnij(czas.zamien(s, "")), ""));
    }

    auto czesci = _podziel(myslnik.zamien(s, std::string_view(&ROZDZIEL, 1)), ROZDZIEL);
    if (czesci.size() < 2 && s.find('\t') != std::string::npos) {
        czesci.clear();
        for (auto& kawalek : _podziel(s, '\t'))
            if (auto t = przytnij(kawalek); !t.empty()) czesci.push_back(std::move(t));
    }
    if (czesci.size() < 2) {
        auto para = _title_by_artist(s);
        if (!para) para = _jeden_lacznik(s);
        if (!para) return std::nullopt;
        czesci = {para->first, para->second};
    }
    // "07 - Artist - Title" drops its track number. With only two parts a numeric name is kept, so
    // "311 - Title" still has its artist.
    if (czesci.size() >= 3 && czesci[0].size() <= 3 && _same_cyfry(czesci[0])) czesci.erase(czesci.begin());

    std::string artist = przytnij(czesci[0]), title;
    // Further dashes belong to the title: "Artist - Song - Remix" gives "Song - Remix".
    for (std::size_t i = 1; i < czesci.size(); ++i) title += (i > 1 ? " - " : "") + przytnij(czesci[i]);
    title = _bez_wytworni(std::move(title));
    if (artist.empty() || title.empty()) return std::nullopt;
    return std::pair{std::move(artist), std::move(title)};
}

Lista from_text(std::string_view tekst) {
    Lista wynik;
    std::vector<Track> utwory;
    std::vector<std::string> pokazane;  // only the few the note shows are kept
    std::size_t pominiete = 0, linie = 0, p = 0;
    bool uciete = false;
    while (p < tekst.size()) {
        // Tested only while text remains, so input ending exactly at a limit is not reported as
        // cut. Blank and comment lines count towards the line limit.
        if (linie == MAKS_LINII || p >= MAKS_TEKST) {
            uciete = true;
            break;
        }
        const auto k = std::min(tekst.find('\n', p), tekst.size());
        // The line is also cut at the byte limit, which may fall inside a character, so the UTF-8
        // repair has to run on the piece after the cut.
        const std::string linia = przytnij(poprawny_utf8(tekst.substr(p, std::min(k, MAKS_TEKST) - p)));
        p = k + 1;
        ++linie;
        if (linia.empty() || linia.starts_with("#") || linia.starts_with("//")) continue;
        if (auto para = split_artist_title(linia)) {
            // Braced initialisers are evaluated in order, so the id is computed before artist and
            // title are moved away.
            utwory.push_back({.id = _synth_id("text", para->first, para->second),
                              .artist = std::move(para->first),
                              .title = std::move(para->second)});
        } else if (++pominiete <= 5) {
            pokazane.push_back("„" + pierwsze_znaki(linia, 60) + "”");
        }
    }
    if (uciete)
        wynik.uwagi.push_back("Wklejony tekst jest bardzo długi — wczytano pierwsze " + std::to_string(linie) + " linii.");
    if (pominiete > 0) {
        std::string pokaz;
        for (const auto& l : pokazane) pokaz += (pokaz.empty() ? "" : ", ") + l;
        // With 8 skipped lines, five are quoted and the rest appear as "i 3 innych".
        if (pominiete > 5) pokaz += " i " + std::to_string(pominiete - 5) + " innych";
        wynik.uwagi.push_back("Pominięto " + std::to_string(pominiete) + " linii, których nie rozumiem: " + pokaz +
                              ". Użyj formatu „Artysta - Tytuł”.");
    }
    // Taken before the move, as the vector's size can't be relied on afterwards; the difference is
    // the number of repeats reported.
    const std::size_t przed = utwory.size();
    wynik.utwory = _dedupe(std::move(utwory));
    if (wynik.utwory.size() < przed)
        wynik.uwagi.push_back("Pominięto " + std::to_string(przed - wynik.utwory.size()) + " powtórzonych utworów.");
    return wynik;
}

}  // namespace korvana::playlisty
