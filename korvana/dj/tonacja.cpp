/*
 * Reads a musical key written in one of several notations and gives its Camelot code, or the note
 * name Rekordbox uses. tonacja_camelot is the centre: it normalises blanks, tries base64 JSON,
 * Camelot, Open Key and note names in turn, and finally splits a list and calls itself on the
 * pieces. The JSON branch calls it again with the value found inside. tonacja_rekordbox builds on
 * its result, so both accept the same input.
 */
#include "korvana/dj/tonacja.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "korvana/analiza/klucz.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::dj {
namespace {

// Counted in characters, after runs of blanks have been reduced to one.
constexpr std::size_t MAKS_ZNAKOW = 400;

const Wyrazenie& _biale() {
    static const Wyrazenie w("\\s+");
    return w;
}
// The leading zero stays outside the group, so "08a" gives 8; numbers above 12 do not match.
const Wyrazenie& _wzor_camelot() {
    static const Wyrazenie w("^0?(1[0-2]|[1-9])\\s*([ab])$", true);
    return w;
}
const Wyrazenie& _wzor_open_key() {
    static const Wyrazenie w("^0?(1[0-2]|[1-9])\\s*([dm])$", true);
    return w;
}
// The accidental is tried before the mode, so "Bb" is B flat. A missing mode is read as major by
// _nuta.
const Wyrazenie& _wzor_nuty() {
    static const Wyrazenie w("^([a-g])\\s*(#|♯|b|♭)?\\s*(m|min|minor|moll|maj|major|dur)?$", true);
    return w;
}

std::optional<std::string> _base64_json(const std::string& tekst) {
    // Padded with "=" to a multiple of four, because libsodium's ORIGINAL variant requires
    // padding.
    std::string b64 = tekst;
    while (b64.size() % 4) b64 += '=';
    std::string bajty(b64.size(), '\0');
    std::size_t dlugosc = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bajty.data()), bajty.size(), b64.data(), b64.size(),
                          nullptr, &dlugosc, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    // The buffer was as long as the encoded text, more than decoding needs, so the unused end is
    // cut before parsing.
    bajty.resize(dlugosc);
    const json j = parsuj(bajty);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto klucz = j.find("key");
    if (klucz == j.end() || !klucz->is_string()) return std::nullopt;
    return tonacja_camelot(klucz->get<std::string>());
}

// Turns the note into a pitch class with C as 0 and uses it as the index into the Camelot tables:
// "Ebm" is 4 - 1 = 3 in the minor one.
std::optional<std::string> _nuta(const std::vector<std::string>& g) {
    static constexpr std::array<int, 7> KLASY{9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int klasa = KLASY[static_cast<std::size_t>(male_litery(g[1])[0] - 'a')];
    if (g[2] == "#" || g[2] == "♯") ++klasa;
    if (g[2] == "b" || g[2] == "B" || g[2] == "♭") --klasa;
    // Wraps both ways: C flat goes from -1 to 11 and B sharp from 12 to 0.
    klasa = (klasa + 12) % 12;
    const auto tryb = male_litery(g[3]);
    const bool moll = tryb == "m" || tryb == "min" || tryb == "minor" || tryb == "moll";
    return std::string(moll ? harmonic::_CAMELOT_MINOR[static_cast<std::size_t>(klasa)]
                            : harmonic::_CAMELOT_MAJOR[static_cast<std::size_t>(klasa)]);
}

// Pieces of a list such as "8A/Am" or "Am - 8A"; the text has single blanks only.
std::vector<std::string> _czesci(const std::string& tekst) {
    std::vector<std::string> czesci;
    std::string biezaca;
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        const char c = tekst[i];
        const bool separator = c == '/' || c == '|' || c == ',' || c == ';';
        // A hyphen separates only with a blank on each side; one inside a word stays part of the
        // piece.
        const bool myslnik = c == ' ' && i + 2 < tekst.size() && tekst[i + 1] == '-' && tekst[i + 2] == ' ';
        if (separator || myslnik) {
            czesci.push_back(przytnij(biezaca));
            biezaca.clear();
            if (myslnik) i += 2;
        } else {
            biezaca += c;
        }
    }
    czesci.push_back(przytnij(biezaca));
    return czesci;
}

}  // namespace

std::optional<std::string> tonacja_camelot(std::optional<std::string_view> wejscie) {
    if (!wejscie) return std::nullopt;
    const std::string tekst = przytnij(_biale().zamien(*wejscie, " "));
    if (tekst.empty() || liczba_znakow(tekst) > MAKS_ZNAKOW) return std::nullopt;
    // Text with this start is read only as encoded JSON; if that fails, no other notation is
    // tried.
    if (tekst.starts_with("eyJ")) return _base64_json(tekst);
    if (auto g = _wzor_camelot().dopasuj(tekst))
        return std::to_string(std::stoi((*g)[1])) + static_cast<char>(std::toupper(static_cast<unsigned char>((*g)[2][0])));
    if (auto g = _wzor_open_key().dopasuj(tekst)) {
        const int n = std::stoi((*g)[1]);
        const char litera = std::tolower(static_cast<unsigned char>((*g)[2][0])) == 'm' ? 'A' : 'B';
        // Open Key is seven steps away on the wheel: 1m gives 7 % 12 + 1 = 8, so 8A, and 6d gives
        // 12 % 12 + 1 = 1, so 1B.
        return std::to_string((n + 6) % 12 + 1) + litera;
    }
    if (auto g = _wzor_nuty().dopasuj(tekst)) return _nuta(*g);
    // The first piece that is recognised wins. Skipping a piece equal to the whole text stops the
    // recursion when there was nothing to split.
    for (const auto& czesc : _czesci(tekst))
        if (!czesc.empty() && czesc != tekst)
            if (auto kod = tonacja_camelot(czesc)) return kod;
    return std::nullopt;
}

// The tables are indexed by the Camelot number minus one and use sharps only: 8A gives "Am", 8B
// gives "C", and 6B gives "A#" even if the input said "Bb".
std::optional<std::string> tonacja_rekordbox(std::optional<std::string_view> tekst) {
    static constexpr std::array<const char*, 12> MOLL{"G#m", "D#m", "A#m", "Fm", "Cm", "Gm",
                                                      "Dm",  "Am",  "Em",  "Bm", "F#m", "C#m"};
    static constexpr std::array<const char*, 12> DUR{"B", "F#", "C#", "G#", "D#", "A#", "F", "C", "G", "D", "A", "E"};
    const auto kod = tonacja_camelot(tekst);
    if (!kod) return std::nullopt;
    // The last character of a code is its letter and the rest is a number from 1 to 12, so the
    // index stays within the tables.
    const auto numer = static_cast<std::size_t>(std::stoi(kod->substr(0, kod->size() - 1)) - 1);
    return std::string(kod->back() == 'A' ? MOLL[numer] : DUR[numer]);
}

}  // namespace korvana::dj
