// Reading a title into its own words, additions, version notes and guests,
// and a file name into artist and title.
#include <algorithm>

#include "korvana/playlisty/matcher_czesci.h"
#include "korvana/playlisty/matcher_slowa.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {

namespace {

// A control character stands in for the dash, so a plain find can do the cutting; a text already
// containing it would be cut there too.
constexpr char PODZIAL = '\x1f';

// Gives at least one piece, an empty one for empty text, so callers may use front() and back()
// unchecked.
std::vector<std::string> _podziel(const std::string& tekst) {
    std::vector<std::string> czesci;
    std::size_t poczatek = 0;
    for (;;) {
        auto koniec = tekst.find(PODZIAL, poczatek);
        if (koniec == std::string::npos) {
            czesci.push_back(tekst.substr(poczatek));
            return czesci;
        }
        czesci.push_back(tekst.substr(poczatek, koniec - poczatek));
        poczatek = koniec + 1;
    }
}

// " - ", " – ", " — " with any run of white space around the dash.
std::vector<std::string> _czesci_myslnikowe(std::string_view tekst) {
    // White space is required on both sides, which keeps hyphenated words whole.
    static const Wyrazenie MYSLNIK(R"(\s+[-–—]\s+)");
    return _podziel(MYSLNIK.zamien(tekst, std::string(1, PODZIAL)));
}

std::string _zlacz(const std::vector<std::string>& czesci, std::size_t ile) {
    std::string wynik;
    for (std::size_t i = 0; i < ile; ++i) {
        if (i) wynik += " - ";
        wynik += czesci[i];
    }
    return wynik;
}

// A guest marker as a whole word at the start: "feat. X", "ft X", "featuring X", "with X".
const Wyrazenie& _znacznik_goscia() {
    // With the dot no space need follow ("feat.X"); without it one must, so "Without" is no
    // marker.
    static const Wyrazenie w(R"(^(?:(?:feat|ft)\.|(?:feat|ft|featuring|with)(?=\s))\s*)", true);
    return w;
}

bool _jest_wersja(const std::vector<std::string>& surowe) {
    return std::any_of(surowe.begin(), surowe.end(), [](const auto& s) { return _VERSION_HINTS.contains(s); });
}

void _dopisz(std::vector<std::string>& do_czego, const std::vector<std::string>& co) {
    do_czego.insert(do_czego.end(), co.begin(), co.end());
}

// Where a bracket's inner text or a removed dash part belongs.
void _klasyfikuj(std::string_view wnetrze, _Title& t) {
    const std::string tekst = przytnij(wnetrze);
    if (tekst.empty()) return;
    // Guests are tested first, so a guest's name containing a version or junk word still lands in
    // feat.
    if (_znacznik_goscia().szukaj(tekst)) {
        t.feat.push_back(przytnij(_znacznik_goscia().zamien(tekst, "")));
        return;
    }
    const auto surowe = _raw_words(tekst);
    if (surowe.empty()) return;
    std::vector<std::string> znaczace;
    for (const auto& s : surowe)
        if (!NOISE.contains(s) && !_same_digits(s)) znaczace.push_back(s);
    // The emptiness test keeps "(2019)" out of the junk: it has no significant words, and all_of
    // would be true for none.
    const bool smieci =
        std::any_of(surowe.begin(), surowe.end(), [](const auto& s) { return _JUNK_MARKERS.contains(s); }) ||
        (!znaczace.empty() &&
         std::all_of(znaczace.begin(), znaczace.end(), [](const auto& s) { return _JUNK_WORDS.contains(s); }));
    if (smieci) return;
    // A text of digits alone, such as a year, is taken as a version note; surowe is known to hold
    // something here.
    if (_jest_wersja(surowe) || std::all_of(surowe.begin(), surowe.end(), [](const auto& s) { return _same_digits(s); })) {
        _dopisz(t.ver, surowe);
        return;
    }
    for (const auto& s : surowe)
        if (!NOISE.contains(s)) t.extra.push_back(s);
}

// Replaces every innermost bracket group by a space and classifies its text;
// returns whether anything was found.
bool _zdejmij_nawiasy(std::string& tytul, _Title& t) {
    // The kinds of bracket are not paired up: "(" may be closed by "]".
    auto otwiera = [](char c) { return c == '(' || c == '[' || c == '{'; };
    auto zamyka = [](char c) { return c == ')' || c == ']' || c == '}'; };
    std::string wynik;
    bool byly = false;
    std::size_t i = 0;
    while (i < tytul.size()) {
        if (otwiera(tytul[i])) {
            std::size_t j = i + 1;
            while (j < tytul.size() && !otwiera(tytul[j]) && !zamyka(tytul[j])) ++j;
            // An opening bracket that meets another one first, or is never closed, is copied as
            // text. For "Song (Foo (Bar))" this pass removes "(Bar)" and leaves "(Foo  )" to the
            // next.
            if (j < tytul.size() && zamyka(tytul[j])) {
                _klasyfikuj(std::string_view(tytul).substr(i + 1, j - i - 1), t);
                // The space keeps the words on either side of the bracket from joining.
                wynik += ' ';
                i = j + 1;
                byly = true;
                continue;
            }
        }
        wynik += tytul[i++];
    }
    tytul = std::move(wynik);
    return byly;
}

}  // namespace

_Title _parse_title(std::string_view tytul_) {
    _Title t;
    std::string tytul(tytul_);
    // Each pass peels one level of nesting, from the inside out, and stops early when nothing is
    // found; levels beyond the third stay in the title.
    for (int przebieg = 0; przebieg < 3 && _zdejmij_nawiasy(tytul, t); ++przebieg) {
    }

    auto czesci = _czesci_myslnikowe(tytul);
    // Runs after the brackets are gone, so a dash inside one does not cut the title. Parts are
    // taken from the end until one is neither version nor guest, and the first always stays: "Song
    // - Radio Edit" leaves "Song".
    while (czesci.size() > 1 &&
           (_jest_wersja(_raw_words(czesci.back())) || _znacznik_goscia().szukaj(czesci.back()))) {
        _klasyfikuj(czesci.back(), t);
        czesci.pop_back();
    }
    tytul = _zlacz(czesci, czesci.size());

    // The earliest marker wins, and all after it is the guest. "with" is missing on purpose of
    // meaning: in running text it is often part of the title.
    static const Wyrazenie GOSC(R"(^(.*?)\s+(?:feat\.?|ft\.?|featuring)\s+(.*)$)", true);
    if (auto m = GOSC.dopasuj(tytul)) {
        t.feat.push_back(przytnij((*m)[2]));
        tytul = (*m)[1];
    }

    t.core = _words(tytul);
    auto surowe = _raw_words(tytul);
    std::vector<std::string> ogon;
    // Raw words are used so that NOISE cannot hide part of the tail. One word always remains: "Foo
    // Extended Mix" gives core foo and ver extended, mix, while "Radio Edit" keeps radio as its
    // core.
    while (surowe.size() > 1 && _TRAIL_VER.contains(surowe.back())) {
        ogon.insert(ogon.begin(), surowe.back());
        surowe.pop_back();
    }
    if (!ogon.empty()) {
        // The tail goes before the notes already collected from brackets and dashes.
        _dopisz(ogon, t.ver);
        t.ver = std::move(ogon);
        std::erase_if(surowe, [](const auto& s) { return NOISE.contains(s); });
        t.core = std::move(surowe);
    }
    return t;
}

ArtystaITytul _split_stem(std::string_view nazwa) {
    // Something must follow the number, so a file named just "1999" keeps its name.
    static const Wyrazenie NUMER(R"(^\s*(?:\d{1,2}[-.]\d{1,3}|\d{1,4})(?:\s*[.\-_)]\s*|\s+)(?=\S))");
    // DJ tools write the key glued to the name: "1A-Artist - Title".
    static const Wyrazenie KLUCZ_DOKLEJONY(R"(^\d{1,2}[ab]\s*[-_.]\s*(?=\S.*\s[-–—]\s))", true);
    static const Wyrazenie KLUCZ(R"(^\d{1,2}[ab]$)", true);
    std::string s = przytnij(NUMER.zamien(nazwa, ""));
    // Must precede the key and dash steps, which look for white space: "Artist_-_Title" splits
    // only after this.
    std::replace(s.begin(), s.end(), '_', ' ');
    s = KLUCZ_DOKLEJONY.zamien(s, "");
    auto czesci = _czesci_myslnikowe(s);
    for (auto& c : czesci) c = przytnij(c);
    // Key and tempo in front ("8A - 124 - Artist - Title") name no artist.
    while (czesci.size() >= 3 && (_same_digits(czesci.front()) || KLUCZ.szukaj(czesci.front())))
        czesci.erase(czesci.begin());
    // With no dash left the whole name is the title and nobody is credited.
    if (czesci.size() < 2) return {"", przytnij(s)};
    std::vector<std::string> reszta(czesci.begin() + 1, czesci.end());
    // Only the first part is the artist; "Artist - Title - Radio Edit" returns "Title - Radio
    // Edit", a form _parse_title can take apart.
    return {czesci.front(), _zlacz(reszta, reszta.size())};
}

}  // namespace korvana::playlisty
