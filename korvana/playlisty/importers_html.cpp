// The little HTML the readers need: entity decoding and script elements, read
// as plain text (no page is ever run or rendered).
#include <utf8proc.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::playlisty {
namespace {

// Names of U+00A0 … U+00FF, in code point order.
constexpr std::array<std::string_view, 96> LACINSKIE = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

// Lookup in this table is case-sensitive, and it has to be: "dagger" and "Dagger" are different
// characters, as are "prime" and "Prime".
constexpr std::pair<std::string_view, char32_t> INNE[] = {
    {"amp", '&'},        {"lt", '<'},         {"gt", '>'},         {"quot", '"'},       {"apos", '\''},
    {"ndash", 0x2013},   {"mdash", 0x2014},   {"lsquo", 0x2018},   {"rsquo", 0x2019},   {"sbquo", 0x201A},
    {"ldquo", 0x201C},   {"rdquo", 0x201D},   {"bdquo", 0x201E},   {"hellip", 0x2026},  {"bull", 0x2022},
    {"dagger", 0x2020},  {"Dagger", 0x2021},  {"permil", 0x2030},  {"lsaquo", 0x2039},  {"rsaquo", 0x203A},
    {"prime", 0x2032},   {"Prime", 0x2033},   {"euro", 0x20AC},    {"trade", 0x2122},   {"ensp", 0x2002},
    {"emsp", 0x2003},    {"thinsp", 0x2009},  {"zwnj", 0x200C},    {"zwj", 0x200D},     {"lrm", 0x200E},
    {"rlm", 0x200F},     {"circ", 0x02C6},    {"tilde", 0x02DC},   {"fnof", 0x0192},    {"OElig", 0x0152},
    {"oelig", 0x0153},   {"Scaron", 0x0160},  {"scaron", 0x0161},  {"Yuml", 0x0178},    {"Zcaron", 0x017D},
    {"zcaron", 0x017E},  {"Aogon", 0x0104},   {"aogon", 0x0105},   {"Cacute", 0x0106},  {"cacute", 0x0107},
    {"Ccaron", 0x010C},  {"ccaron", 0x010D},  {"Eogon", 0x0118},   {"eogon", 0x0119},   {"Ecaron", 0x011A},
    {"ecaron", 0x011B},  {"Lstrok", 0x0141},  {"lstrok", 0x0142},  {"Nacute", 0x0143},  {"nacute", 0x0144},
    {"Rcaron", 0x0158},  {"rcaron", 0x0159},  {"Sacute", 0x015A},  {"sacute", 0x015B},  {"Zacute", 0x0179},
    {"zacute", 0x017A},  {"Zdot", 0x017B},    {"zdot", 0x017C},
};

// Numeric references 0x80–0x9F mean the Windows-1252 characters there, as
// browsers read them (pages write &#150; for an en dash); 0 keeps the value.
constexpr char16_t OKNO_1252[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178,
};

// A Latin-1 name gets its code from its position in the table, so moving or dropping one entry
// shifts each name after it. "copy" is at index 9 and gives 0xA0 + 9 = 0xA9.
std::optional<char32_t> _nazwana(std::string_view nazwa) {
    if (auto it = std::find(LACINSKIE.begin(), LACINSKIE.end(), nazwa); it != LACINSKIE.end())
        return static_cast<char32_t>(0xA0 + (it - LACINSKIE.begin()));
    // Reached only when the Latin-1 table has no such name; an unknown name ends as nullopt, which
    // makes the caller leave the text undecoded.
    for (const auto& [n, kod] : INNE)
        if (n == nazwa) return kod;
    return std::nullopt;
}

// Appends one code point as UTF-8. Both kinds of reference end here, so the replacement of
// impossible values and the Windows-1252 remapping are kept in one place.
void _dopisz(std::string& wynik, std::uint32_t kod) {
    // Zero, surrogates and values above the Unicode range have no valid encoding here, so they
    // become U+FFFD. This must come before the encoding call, whose result is used as a byte count
    // without a check.
    if (kod == 0 || kod > 0x10FFFF || (kod >= 0xD800 && kod <= 0xDFFF)) kod = 0xFFFD;
    // The range test guards the table index. For &#150; the code is 0x96, index 22, which holds
    // 0x2013, the en dash.
    if (kod >= 0x80 && kod <= 0x9F && OKNO_1252[kod - 0x80]) kod = OKNO_1252[kod - 0x80];
    utf8proc_uint8_t bufor[4];
    const auto n = utf8proc_encode_char(static_cast<utf8proc_int32_t>(kod), bufor);
    wynik.append(reinterpret_cast<const char*>(bufor), static_cast<std::size_t>(n));
}

// The decoded reference starting at `tekst[i]` == '&', appended; the number
// of bytes it took, or 0 when it is not a reference (the '&' stays as it is).
std::size_t _odwolanie(std::string_view tekst, std::size_t i, std::string& wynik) {
    std::size_t j = i + 1;
    if (j < tekst.size() && tekst[j] == '#') {
        ++j;
        // The prefix may be "x" or "X", and the bounds check matters because the text can end
        // right after "&#".
        const bool hex = j < tekst.size() && (tekst[j] == 'x' || tekst[j] == 'X');
        if (hex) ++j;
        const std::size_t start = j;
        std::uint32_t kod = 0;
        for (; j < tekst.size(); ++j) {
            const char c = tekst[j];
            int cyfra;
            if (c >= '0' && c <= '9')
                cyfra = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                cyfra = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                cyfra = c - 'A' + 10;
            else
                break;
            // Capping at 0x110000 after each digit keeps a very long number from wrapping round to
            // a valid code. The largest intermediate value, 0x110000 * 16 + 15, still fits in 32
            // bits, and a capped value stays out of range, so _dopisz turns it into U+FFFD.
            kod = std::min<std::uint32_t>(kod * (hex ? 16 : 10) + static_cast<std::uint32_t>(cyfra), 0x110000);
        }
        // No digits, as in "&#;" or "&#xg", means this is not a reference; nothing has been
        // appended yet, so returning 0 leaves the text as written.
        if (j == start) return 0;
        // The semicolon is optional for numeric references: "&#65 " gives "A" and leaves the
        // space. Named references below need it.
        if (j < tekst.size() && tekst[j] == ';') ++j;
        _dopisz(wynik, kod);
        return j - i;
    }
    // Names are short: look no further, so a page full of bare '&' stays linear.
    const auto srednik = tekst.substr(0, j + 10).find(';', j);
    // The semicolon must be among the ten bytes after '&', which limits names to nine characters.
    if (srednik == std::string_view::npos) return 0;
    const auto kod = _nazwana(tekst.substr(j, srednik - j));
    if (!kod) return 0;
    _dopisz(wynik, *kod);
    return srednik + 1 - i;
}

// Folds ASCII letters only and ignores the locale. Bytes of multi-byte UTF-8 characters pass
// unchanged.
char _male(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Finds a pattern ignoring ASCII case, without making a lower-cased copy of the page, so the
// offsets returned are offsets into the original text. The start is clamped to the text's size, so
// a position past the end gives npos.
std::size_t _znajdz(std::string_view tekst, std::string_view wzor, std::size_t od) {
    auto it = std::search(tekst.begin() + static_cast<std::ptrdiff_t>(std::min(od, tekst.size())), tekst.end(),
                          wzor.begin(), wzor.end(), [](char a, char b) { return _male(a) == _male(b); });
    return it == tekst.end() ? std::string_view::npos : static_cast<std::size_t>(it - tekst.begin());
}

using Atrybuty = std::vector<std::pair<std::string, std::string>>;

// Attributes of an opening tag's inside (after the tag name), names lower-cased.
Atrybuty _atrybuty(std::string_view wnetrze) {
    // Each pass of the main loop reads one name and, if '=' follows, its value. The index may step
    // past the end after an unclosed quote, so each access checks the bound first.
    Atrybuty wynik;
    std::size_t i = 0;
    // Returns false past the end, which is what stops the skipping loops there.
    auto odstep = [&](std::size_t k) {
        return k < wnetrze.size() && std::string_view(" \t\r\n\f").find(wnetrze[k]) != std::string_view::npos;
    };
    auto pomin = [&] {
        while (odstep(i)) ++i;
    };
    while (i < wnetrze.size()) {
        while (odstep(i) || (i < wnetrze.size() && wnetrze[i] == '/')) ++i;
        const std::size_t a = i;
        while (i < wnetrze.size() && wnetrze[i] != '=' && !odstep(i)) ++i;
        std::string nazwa;
        for (char c : wnetrze.substr(a, i - a)) nazwa += _male(c);
        // Spaces are allowed on both sides of '=', so `type = "x"` reads the same as `type="x"`.
        pomin();
        std::string wartosc;
        if (i < wnetrze.size() && wnetrze[i] == '=') {
            ++i;
            pomin();
            std::size_t b = i, koniec;
            if (i < wnetrze.size() && (wnetrze[i] == '"' || wnetrze[i] == '\'')) {
                b = i + 1;
                // With no closing quote the value runs to the end of the tag's inside instead of
                // being lost.
                koniec = std::min(wnetrze.find(wnetrze[i], b), wnetrze.size());
                i = koniec + 1;
            } else {
                while (i < wnetrze.size() && !odstep(i)) ++i;
                koniec = i;
            }
            // Values are decoded here, so the comparisons on type and id made later see plain
            // text, not entities.
            wartosc = html_tekst(wnetrze.substr(b, koniec - b));
        }
        // An attribute without a value, such as async, is kept with an empty one; a value without
        // a name is dropped. Repeated names are all kept, in order.
        if (!nazwa.empty()) wynik.emplace_back(std::move(nazwa), std::move(wartosc));
    }
    return wynik;
}

// Every script element of the page in order, until `gosc` returns true.
template <class Gosc>
void _skrypty(std::string_view strona, Gosc gosc) {
    // The visitor receives the attributes and a view into `strona`, so it must copy any content it
    // wants to keep longer than the page text lives.
    std::size_t p = 0;
    while ((p = _znajdz(strona, "<script", p)) != std::string_view::npos) {
        std::size_t i = p + 7;
        // Moving past the match before the check below guarantees progress when that check rejects
        // it.
        p = i;
        // The name must end here, otherwise "<scripture>" would pass for a script element.
        if (i >= strona.size() || std::string_view(" \t\r\n\f/>").find(strona[i]) == std::string_view::npos) continue;
        // The opening tag ends at the first '>' outside a quoted value.
        char cudzyslow = 0;
        // Tracking the open quote keeps a '>' inside a value, as in `data-x="a>b"`, from ending
        // the tag early.
        for (; i < strona.size(); ++i) {
            if (cudzyslow) {
                if (strona[i] == cudzyslow) cudzyslow = 0;
            } else if (strona[i] == '"' || strona[i] == '\'') {
                cudzyslow = strona[i];
            } else if (strona[i] == '>') {
                break;
            }
        }
        // The opening tag never closes, so there is no content to hand over and nothing further
        // can be read reliably.
        if (i >= strona.size()) return;
        const auto atrybuty = _atrybuty(strona.substr(p, i - p));
        const std::size_t tresc = i + 1;
        // Without a closing tag the content reaches to the end of the page.
        const std::size_t koniec = std::min(_znajdz(strona, "</script", tresc), strona.size());
        if (gosc(atrybuty, strona.substr(tresc, koniec - tresc))) return;
        // The search resumes at the closing tag, so a "<script" written inside a script's own text
        // is not taken for another element.
        p = koniec;
    }
}

// Returns the first match, so the earliest of repeated attributes wins. A missing attribute and an
// empty one both give an empty string. Pass `nazwa` in lower case, because the stored names are
// lower-cased.
std::string _atrybut(const Atrybuty& atrybuty, std::string_view nazwa) {
    for (const auto& [n, w] : atrybuty)
        if (n == nazwa) return w;
    return {};
}

}  // namespace

// Decodes in a single pass and never rereads its output: "&amp;lt;" becomes "&lt;", not "<".
std::string html_tekst(std::string_view html) {
    std::string wynik;
    // The input size is enough, as no reference decodes to more bytes than it takes; the tightest
    // case is "&#0", three bytes replaced by the three of U+FFFD.
    wynik.reserve(html.size());
    std::size_t i = 0;
    while (i < html.size()) {
        const auto amp = html.find('&', i);
        if (amp == std::string_view::npos) {
            wynik.append(html.substr(i));
            break;
        }
        wynik.append(html.substr(i, amp - i));
        const std::size_t dlugosc = _odwolanie(html, amp, wynik);
        if (dlugosc == 0) wynik += '&';
        // When nothing was decoded, the step is one byte, past the '&' just copied, so the loop
        // always advances.
        i = amp + std::max<std::size_t>(dlugosc, 1);
    }
    return wynik;
}

// The script text is copied as it stands, without entity decoding. The type is compared whole, so
// a value with parameters after it does not match.
std::vector<std::string> skrypty_ld_json(std::string_view strona) {
    std::vector<std::string> wynik;
    _skrypty(strona, [&](const Atrybuty& atrybuty, std::string_view tresc) {
        std::string typ;
        for (char c : przytnij(_atrybut(atrybuty, "type"))) typ += _male(c);
        if (typ == "application/ld+json") wynik.emplace_back(tresc);
        // Returning false keeps the walk going, since a page may hold several such blocks.
        return false;
    });
    return wynik;
}

// An empty optional means no script has this id, while an empty string means one was found without
// content. The id is compared case-sensitively, and the first match ends the walk.
std::optional<std::string> skrypt_o_id(std::string_view strona, std::string_view id) {
    std::optional<std::string> wynik;
    _skrypty(strona, [&](const Atrybuty& atrybuty, std::string_view tresc) {
        if (_atrybut(atrybuty, "id") != id) return false;
        wynik.emplace(tresc);
        return true;
    });
    return wynik;
}

}  // namespace korvana::playlisty
