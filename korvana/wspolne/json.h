#pragma once
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace korvana {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Non-finite numbers become null at any depth (browsers cannot parse NaN).
json _clean(json wartosc);

// Compact or indented text; invalid UTF-8 is replaced, never thrown on.
std::string zrzut(const json& wartosc, int wciecie = -1);
std::string zrzut(const ordered_json& wartosc, int wciecie = -1);

// Appends `tekst` as a JSON string literal; invalid UTF-8 becomes U+FFFD.
void dopisz_tekst_json(std::string& wyjscie, std::string_view tekst);

// Parsed JSON, or a discarded value (is_discarded()) when the text is not JSON.
json parsuj(std::string_view tekst);

// Stored JSON is read back by field type, never trusted: a record written by an
// older build, another program or a damaged disk may hold anything.
enum class Typ { liczba, liczba_lub_null, logiczna, tekst, tekst_lub_null, tablica_lub_null };
struct Pole {
    const char* nazwa;
    Typ typ;
    bool wymagane = false;  // otherwise it may be absent (its reader has a default)
};
// Whether `rekord` is an object whose listed fields have their types, the
// required ones present.
bool ma_pola(const json& rekord, std::initializer_list<Pole> pola);
// One field when it holds that type; nothing when it is absent or of another type.
std::optional<double> liczba_pola(const json& rekord, const char* klucz);
std::optional<bool> logiczne_pola(const json& rekord, const char* klucz);
std::optional<std::string> tekst_pola(const json& rekord, const char* klucz);

}  // namespace korvana
