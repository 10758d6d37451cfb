// A POST body as the web core takes it before any handler runs: parsed,
// checked for an object, its text fields read; and an answer made of it
// goes out through _clean and zrzut and must read back as the same value.
#include <cstdlib>

#include "fuzz/wsparcie.h"
#include "korvana/web/trasy.h"

namespace korvana::fuzz {

std::vector<Ziarno> ziarna() {
    return {
        {"obiekt", R"({"file": "  Muzyka/Artysta - Tytuł.mp3 ", "kind": "harmonic", "num": 3, "start_s": 12.5})"},
        {"zagniezdzone", R"({"pliki": ["a.mp3", "b.flac"], "opcje": {"wszystko": true, "limit": null}})"},
        {"liczby", R"([0, -0, 1e308, 1e309, -1e400, 18446744073709551615, -9223372036854775808, 0.1, 5e-324])"},
        {"znaki", R"({"t": "\u0000\ud83c\udfb5\u00a0zażółć\t\"\\", "": ""})"},
        {"tekst", R"("tylko tekst")"},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    const json cialo = parsuj(fuzz::tekst(dane, n));
    if (cialo.is_discarded()) return 0;
    for (const char* klucz : {"file", "path", "kind", "num", ""}) (void)web::_field(cialo, klucz);
    if (cialo.is_object())
        for (const auto& [klucz, _] : cialo.items()) (void)web::_field(cialo, klucz);

    const json czysty = _clean(cialo);
    for (int wciecie : {-1, 2}) {
        const json znowu = parsuj(zrzut(czysty, wciecie));
        if (znowu.is_discarded() || znowu != czysty) std::abort();  // the answer would not say what we meant
    }
    return 0;
}
