#include "korvana/wspolne/json.h"

#include <cmath>

namespace korvana {

json _clean(json wartosc) {
    if (wartosc.is_number_float()) {
        if (!std::isfinite(wartosc.get<double>())) return nullptr;
    } else if (wartosc.is_structured()) {
        for (auto& element : wartosc) element = _clean(std::move(element));
    }
    return wartosc;
}

std::string zrzut(const json& wartosc, int wciecie) {
    return wartosc.dump(wciecie, ' ', false, json::error_handler_t::replace);
}

std::string zrzut(const ordered_json& wartosc, int wciecie) {
    return wartosc.dump(wciecie, ' ', false, ordered_json::error_handler_t::replace);
}

json parsuj(std::string_view tekst) { return json::parse(tekst, nullptr, false); }

}  // namespace korvana
