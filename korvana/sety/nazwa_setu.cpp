#include "korvana/sety/nazwa_setu.h"

#include <ctime>

#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/zegar.h"

namespace korvana {

std::string safe_name(std::string_view nazwa) {
    std::string wynik;
    for (char c : przytnij(nazwa)) {
        // Control characters too: a NUL would cut the name short where the system reads it.
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u != 0x7F && std::string_view("/\\:?\"<>|*").find(c) == std::string_view::npos) wynik += c;
    }
    const auto poczatek = wynik.find_first_not_of(". ");
    if (poczatek == std::string::npos) return "set " + czas_lokalny("%Y-%m-%d");
    return wynik.substr(poczatek, wynik.find_last_not_of(". ") - poczatek + 1);
}

}  // namespace korvana
