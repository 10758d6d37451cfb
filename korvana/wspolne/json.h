#pragma once
#include <nlohmann/json.hpp>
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

}  // namespace korvana
