/*
 * Parses, checks, cleans and writes JSON, with malformed text giving a value to test rather than
 * an exception. Text enters through parsuj, which measures its nesting before parsing; ma_pola and
 * the field readers then look keys up through _pole. On the way out, _clean replaces numbers JSON
 * cannot hold, and zrzut or dopisz_tekst_json produces the text.
 */
#include "korvana/wspolne/json.h"

#include <utf8proc.h>

#include <cmath>

namespace korvana {

// Walks arrays and objects, moving each child out and back so that no subtree is copied. NaN and
// infinities become null: [1.5, NaN] gives [1.5, null].
json _clean(json wartosc) {
    if (wartosc.is_number_float()) {
        if (!std::isfinite(wartosc.get<double>())) return nullptr;
    } else if (wartosc.is_structured()) {
        for (auto& element : wartosc) element = _clean(std::move(element));
    }
    return wartosc;
}

std::string zrzut(const json& wartosc, int wciecie) {
    // The replace handler is needed because dump by default throws on invalid UTF-8. A negative
    // wciecie gives one compact line.
    return wartosc.dump(wciecie, ' ', false, json::error_handler_t::replace);
}

std::string zrzut(const ordered_json& wartosc, int wciecie) {
    return wartosc.dump(wciecie, ' ', false, ordered_json::error_handler_t::replace);
}

void dopisz_tekst_json(std::string& w, std::string_view tekst) {
    static constexpr char HEX[] = "0123456789abcdef";
    w += '"';
    std::size_t i = 0;
    while (i < tekst.size()) {
        const auto c = static_cast<unsigned char>(tekst[i]);
        if (c < 0x80) {
            if (c == '"' || c == '\\') {
                w += '\\';
                w += static_cast<char>(c);
            } else if (c < 0x20) {
                w += "\\u00";
                w += HEX[c >> 4];
                w += HEX[c & 15];
            } else {
                w += static_cast<char>(c);
            }
            ++i;
            continue;
        }
        utf8proc_int32_t kod = 0;
        // Gets only the bytes left, so a sequence cut short at the end is an error, not a read
        // past it. After a failure reading resumes at the very next byte.
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(tekst.data() + i),
                                        static_cast<utf8proc_ssize_t>(tekst.size() - i), &kod);
        if (n <= 0) {
            w += "\xEF\xBF\xBD";  // U+FFFD for a byte that is not UTF-8
            ++i;
        } else {
            w.append(tekst.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        }
    }
    w += '"';
}

namespace {

// Deeper than any document of ours: refused before parsing, so the recursive
// walks of a value (copy, dump, compare) cannot run out of stack.
constexpr int NAJGLEBIEJ = 256;

// Counts open brackets outside strings in a loop, without recursion: 256 levels pass, the 257th is
// refused. Whether the brackets match is left to the parser.
bool _za_gleboko(std::string_view tekst) {
    int glebokosc = 0;
    bool w_tekscie = false;
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        const char c = tekst[i];
        if (w_tekscie) {
            // Steps over the escaped character, so an escaped quote does not end the string.
            if (c == '\\')
                ++i;
            else if (c == '"')
                w_tekscie = false;
        } else if (c == '"') {
            w_tekscie = true;
        } else if (c == '[' || c == '{') {
            if (++glebokosc > NAJGLEBIEJ) return true;
        } else if (c == ']' || c == '}') {
            --glebokosc;
        }
    }
    return false;
}

}  // namespace

// Both kinds of failure return a discarded value, which callers can tell by is_discarded();
// ma_pola and the field readers treat it as no object.
json parsuj(std::string_view tekst) {
    if (_za_gleboko(tekst)) return json(json::value_t::discarded);
    return json::parse(tekst, nullptr, false);
}

namespace {

bool _ma_typ(const json& v, Typ typ) {
    switch (typ) {
        case Typ::liczba: return v.is_number();
        case Typ::liczba_lub_null: return v.is_number() || v.is_null();
        case Typ::logiczna: return v.is_boolean();
        case Typ::tekst: return v.is_string();
        case Typ::tekst_lub_null: return v.is_string() || v.is_null();
        case Typ::tablica_lub_null: return v.is_array() || v.is_null();
    }
    return false;
}

// Returns a pointer into rekord, to be used only while the record is unchanged. An absent key
// gives nullptr, a key holding null gives a pointer to that null.
const json* _pole(const json& rekord, const char* klucz) {
    if (!rekord.is_object()) return nullptr;
    auto it = rekord.find(klucz);
    return it == rekord.end() ? nullptr : &*it;
}

}  // namespace

bool ma_pola(const json& rekord, std::initializer_list<Pole> pola) {
    if (!rekord.is_object()) return false;
    for (const auto& p : pola) {
        const json* v = _pole(rekord, p.nazwa);
        // A present field must have its type even when it is optional; an absent one fails only if
        // wymagane. Keys outside pola are ignored.
        if (v ? !_ma_typ(*v, p.typ) : p.wymagane) return false;
    }
    return true;
}

// Absent, null and wrongly typed fields all give nullopt, so the text "120" is no number here.
// Integers beyond 2^53 may be rounded by the double.
std::optional<double> liczba_pola(const json& rekord, const char* klucz) {
    const json* v = _pole(rekord, klucz);
    return v && v->is_number() ? std::optional(v->get<double>()) : std::nullopt;
}

std::optional<bool> logiczne_pola(const json& rekord, const char* klucz) {
    const json* v = _pole(rekord, klucz);
    return v && v->is_boolean() ? std::optional(v->get<bool>()) : std::nullopt;
}

std::optional<std::string> tekst_pola(const json& rekord, const char* klucz) {
    const json* v = _pole(rekord, klucz);
    return v && v->is_string() ? std::optional(v->get<std::string>()) : std::nullopt;
}

}  // namespace korvana
