// Compiles a pattern once and reuses it for searching, group extraction and replacement through
// PCRE2. The width macro must come before the PCRE2 header, which needs it to map the unsuffixed
// names to the 8-bit library. The constructor builds the shared compiled code; searching and
// extraction then allocate match data per call, so concurrent calls do not write to each other's
// results.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "korvana/wspolne/wyrazenie.h"

#include <pcre2.h>

#include <stdexcept>

namespace korvana {

// Owns the compiled pattern, freed with the last Wyrazenie sharing it. A failed compile leaves
// null, which pcre2_code_free accepts.
struct Wyrazenie::Kod {
    pcre2_code* kod = nullptr;
    ~Kod() { pcre2_code_free(kod); }
};

namespace {

using Dane = std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)>;

PCRE2_SPTR _wsk(std::string_view t) { return reinterpret_cast<PCRE2_SPTR>(t.data()); }

Dane _dane(const pcre2_code* kod) { return {pcre2_match_data_create_from_pattern(kod, nullptr), &pcre2_match_data_free}; }

}  // namespace

Wyrazenie::Wyrazenie(std::string_view wzorzec, bool bez_wielkosci_liter) {
    auto kod = std::make_shared<Kod>();
    // Without PCRE2_MATCH_INVALID_UTF, malformed text would make the match call return an error,
    // which the methods below treat as no match.
    uint32_t opcje = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
    if (bez_wielkosci_liter) opcje |= PCRE2_CASELESS;
    int blad = 0;
    PCRE2_SIZE gdzie = 0;
    kod->kod = pcre2_compile(_wsk(wzorzec), wzorzec.size(), opcje, &blad, &gdzie, nullptr);
    if (!kod->kod) {
        PCRE2_UCHAR opis[256];
        pcre2_get_error_message(blad, opis, sizeof opis);
        throw std::invalid_argument("bad pattern " + std::string(wzorzec) + ": " + reinterpret_cast<char*>(opis));
    }
    pcre2_jit_compile(kod->kod, PCRE2_JIT_COMPLETE);  // falls back to the interpreter when JIT is unavailable
    kod_ = std::move(kod);
}

bool Wyrazenie::szukaj(std::string_view tekst) const {
    auto dane = _dane(kod_->kod);
    // Negative covers errors as well as no match, so both come out as false.
    return pcre2_match(kod_->kod, _wsk(tekst), tekst.size(), 0, 0, dane.get(), nullptr) >= 0;
}

std::optional<std::vector<std::string>> Wyrazenie::dopasuj(std::string_view tekst) const {
    auto dane = _dane(kod_->kod);
    int n = pcre2_match(kod_->kod, _wsk(tekst), tekst.size(), 0, 0, dane.get(), nullptr);
    if (n < 0) return std::nullopt;
    // Sized from the pattern, so there is one pair per group; unset pairs are PCRE2_UNSET.
    uint32_t grup = pcre2_get_ovector_count(dane.get());
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(dane.get());
    std::vector<std::string> wynik;
    for (uint32_t i = 0; i < grup; ++i) {
        // An empty string holds the unset group's place: (a)|(b) on "b" gives "b", "", "b".
        if (ov[2 * i] == PCRE2_UNSET) wynik.emplace_back();
        else wynik.emplace_back(tekst.substr(ov[2 * i], ov[2 * i + 1] - ov[2 * i]));
    }
    return wynik;
}

std::string Wyrazenie::zamien(std::string_view tekst, std::string_view na) const {
    const uint32_t opcje = PCRE2_SUBSTITUTE_GLOBAL | PCRE2_SUBSTITUTE_LITERAL | PCRE2_SUBSTITUTE_OVERFLOW_LENGTH;
    // A first guess: replacing 100 one-byte matches by 5 bytes each starts with 121 bytes, needs
    // 501, and succeeds on the second pass.
    std::string wynik(tekst.size() + na.size() + 16, '\0');
    for (int proba = 0; proba < 2; ++proba) {
        PCRE2_SIZE dlugosc = wynik.size();
        int n = pcre2_substitute(kod_->kod, _wsk(tekst), tekst.size(), 0, opcje, nullptr, nullptr, _wsk(na),
                                 na.size(), reinterpret_cast<PCRE2_UCHAR*>(wynik.data()), &dlugosc);
        if (n >= 0) {
            wynik.resize(dlugosc);
            return wynik;
        }
        if (n != PCRE2_ERROR_NOMEMORY) break;
        wynik.resize(dlugosc);  // the length it needs, terminator included
    }
    // Any other PCRE2 error leaves the text unreplaced.
    return std::string(tekst);
}

}  // namespace korvana
