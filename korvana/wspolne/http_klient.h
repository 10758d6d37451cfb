#pragma once
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvana {

struct HttpZadanie {
    std::string metoda = "GET";
    std::string adres;
    std::vector<std::pair<std::string, std::string>> naglowki;
    std::string cialo;
    double limit_s = 15.0;
    double limit_polaczenia_s = 5.0;
    bool przekierowania = true;
    std::size_t max_bajtow = 64u << 20;  // a bigger answer is cut off and reported as an error
    // When set, the body is streamed here instead of collected; return false to stop.
    std::function<bool(std::string_view)> na_dane;
};

struct HttpOdpowiedz {
    bool polaczono = false;  // false: no HTTP answer at all (see `blad`)
    long status = 0;
    std::string cialo;
    std::map<std::string, std::string> naglowki;  // names in lower case
    std::string blad;
    bool za_duza = false;  // cut off at `max_bajtow` (then `polaczono` is false)

    bool ok() const { return polaczono && status >= 200 && status < 300; }
};

HttpOdpowiedz http(const HttpZadanie& zadanie);

// Query-string escaping of one value.
std::string zakoduj_url(std::string_view tekst);
// Percent-encoding byte by byte: ASCII letters, digits and the characters of
// `zostaw` stay, with `spacja_plus` a space becomes "+", every other byte "%XX".
std::string zakoduj_procentowo(std::string_view tekst, std::string_view zostaw = {}, bool spacja_plus = false);
// Every valid "%XX" back to its byte; a "%" without two hex digits stays as it is.
std::string odkoduj_procentowo(std::string_view tekst);

}  // namespace korvana
