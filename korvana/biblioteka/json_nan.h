#pragma once
// JSON whose numbers may be the bare tokens NaN, Infinity and -Infinity
// (the analysis cache stores loudness of silence and similar results so).
#include <rapidjson/document.h>

#include <string>
#include <string_view>

#include "korvana/wspolne/json.h"

namespace korvana::json_nan {

// False when the text is not JSON (the document is then left as it was).
bool parsuj(std::string_view tekst, rapidjson::Document& dokument);

// UTF-8 text with non-ASCII characters as they are, indented by `wciecie`.
std::string zrzut(const rapidjson::Value& wartosc, int wciecie = 2);

json do_json(const rapidjson::Value& wartosc);
rapidjson::Value z_json(const json& wartosc, rapidjson::Document::AllocatorType& alokator);

}  // namespace korvana::json_nan
