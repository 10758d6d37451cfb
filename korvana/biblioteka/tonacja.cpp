/*
 * Reads a musical key from text in several notations and writes it out again in others.
 * parsuj_tonacje squeezes the blanks, tries Base64 JSON, Camelot, Open Key and note names in that
 * order, and last splits the text as a list and calls itself on the pieces. All of them end in the
 * same pair, a pitch class and a minor flag, and the output methods work from that pair alone.
 * Open Key is converted through Camelot numbers in both directions, and the two Camelot tables are
 * indexed by pitch class.
 */
#include "korvana/biblioteka/tonacja.h"

#include <sodium.h>

#include <array>
#include <vector>

#include "korvana/wspolne/json.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana {
namespace {

constexpr std::size_t MAKS_ZNAKOW = 400;

constexpr std::array<const char*, 12> NOTE_NAMES{"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"};
// Camelot code by pitch class of the tonic.
constexpr std::array<const char*, 12> _CAMELOT_MAJOR{"8B", "3B", "10B", "5B",  "12B", "7B",
                                                     "2B", "9B", "4B",  "11B", "6B",  "1B"};
constexpr std::array<const char*, 12> _CAMELOT_MINOR{"5A",  "12A", "7A", "2A", "9A", "4A",
                                                     "11A", "6A",  "1A", "8A", "3A", "10A"};

const Wyrazenie& _biale() {
    static const Wyrazenie w("\\s+");
    return w;
}
const Wyrazenie& _wzor_camelot() {
    static const Wyrazenie w("^0?(1[0-2]|[1-9])\\s*([ab])$", true);
    return w;
}
const Wyrazenie& _wzor_open_key() {
    static const Wyrazenie w("^0?(1[0-2]|[1-9])\\s*([dm])$", true);
    return w;
}
const Wyrazenie& _wzor_nuty() {
    static const Wyrazenie w("^([a-g])\\s*(#|♯|b|♭)?\\s*(m|min|minor|moll|maj|major|dur)?$", true);
    return w;
}

// The % operator keeps the sign in C++, so 12 is added before the second modulo: Cb arrives as -1
// and becomes 11 (B), B# arrives as 12 and becomes 0 (C).
int _pc(int klasa) { return (klasa % 12 + 12) % 12; }

// The key of a Camelot number 1–12 and letter A (minor) or B (major).
Tonacja _z_camelot(int numer, bool moll) {
    const auto& tabela = moll ? _CAMELOT_MINOR : _CAMELOT_MAJOR;
    const auto kod = std::to_string(numer) + (moll ? 'A' : 'B');
    for (int pc = 0; pc < 12; ++pc)
        if (kod == tabela[static_cast<std::size_t>(pc)]) return {pc, moll};
    return {};
}

// The padding may have been left off, and the decoder demands it, so it is restored first. The
// text under "key" goes back through parsuj_tonacje and may use any notation; bad Base64, a
// non-object or a missing key gives nothing.
std::optional<Tonacja> _base64_json(const std::string& tekst) {
    std::string b64 = tekst;
    while (b64.size() % 4) b64 += '=';
    std::string bajty(b64.size(), '\0');
    std::size_t dlugosc = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(bajty.data()), bajty.size(), b64.data(), b64.size(), nullptr,
                          &dlugosc, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
        return std::nullopt;
    bajty.resize(dlugosc);
    const json j = parsuj(bajty);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    const auto klucz = j.find("key");
    if (klucz == j.end() || !klucz->is_string()) return std::nullopt;
    return parsuj_tonacje(klucz->get<std::string>());
}

Tonacja _nuta(const std::vector<std::string>& g) {
    static constexpr std::array<int, 7> KLASY{9, 11, 0, 2, 4, 5, 7};  // A B C D E F G
    int klasa = KLASY[static_cast<std::size_t>(male_litery(g[1])[0] - 'a')];
    if (g[2] == "#" || g[2] == "♯") ++klasa;
    // The pattern ignores case, so the flat sign may arrive as a capital: "BB" is B flat, 11 - 1 =
    // 10.
    if (g[2] == "b" || g[2] == "B" || g[2] == "♭") --klasa;
    const auto tryb = male_litery(g[3]);
    // No mode at all means major. Lower-casing makes "AM" minor, just like "Am".
    return {_pc(klasa), tryb == "m" || tryb == "min" || tryb == "minor" || tryb == "moll"};
}

// Pieces of a list such as "8A/Am" or "Am - 8A"; the text has single blanks only.
std::vector<std::string> _czesci(const std::string& tekst) {
    std::vector<std::string> czesci;
    std::string biezaca;
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        const char c = tekst[i];
        const bool separator = c == '/' || c == '|' || c == ',' || c == ';';
        // A hyphen splits only with a blank on both sides. In "Am - 8A" the blank at index 2
        // matches, i moves to 4, and the loop's own step goes on at "8".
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

std::string Tonacja::camelot() const {
    return (moll ? _CAMELOT_MINOR : _CAMELOT_MAJOR)[static_cast<std::size_t>(_pc(tonika))];
}

std::string Tonacja::open_key() const {
    // stoi stops at the letter, so "8A" gives 8, and (8 + 4) % 12 + 1 = 1 makes "1m".
    // parsuj_tonacje undoes this with (1 + 6) % 12 + 1 = 8.
    const int numer = std::stoi(camelot());
    return std::to_string((numer + 4) % 12 + 1) + (moll ? 'm' : 'd');
}

std::string Tonacja::krotka() const {
    return std::string(NOTE_NAMES[static_cast<std::size_t>(_pc(tonika))]) + (moll ? "m" : "");
}

std::string Tonacja::dluga() const {
    return std::string(NOTE_NAMES[static_cast<std::size_t>(_pc(tonika))]) + (moll ? " minor" : " major");
}

std::optional<Tonacja> parsuj_tonacje(std::optional<std::string_view> wejscie) {
    if (!wejscie) return std::nullopt;
    const std::string tekst = przytnij(_biale().zamien(*wejscie, " "));
    if (tekst.empty() || liczba_znakow(tekst) > MAKS_ZNAKOW) return std::nullopt;
    // This branch is final: text with this prefix that does not decode is not tried as another
    // notation.
    if (tekst.starts_with("eyJ")) return _base64_json(tekst);
    if (auto g = _wzor_camelot().dopasuj(tekst))
        return _z_camelot(std::stoi((*g)[1]), std::tolower(static_cast<unsigned char>((*g)[2][0])) == 'a');
    if (auto g = _wzor_open_key().dopasuj(tekst))
        return _z_camelot((std::stoi((*g)[1]) + 6) % 12 + 1,
                          std::tolower(static_cast<unsigned char>((*g)[2][0])) == 'm');
    if (auto g = _wzor_nuty().dopasuj(tekst)) return _nuta(*g);
    // The first piece that parses wins. Text without separators comes back as one piece equal to
    // itself, and skipping that piece ends the recursion; real pieces are shorter than the text.
    for (const auto& czesc : _czesci(tekst))
        if (!czesc.empty() && czesc != tekst)
            if (auto t = parsuj_tonacje(czesc)) return t;
    return std::nullopt;
}

std::optional<std::string> tonacja_camelot(std::optional<std::string_view> tekst) {
    const auto t = parsuj_tonacje(tekst);
    return t ? std::optional(t->camelot()) : std::nullopt;
}

std::optional<std::string> tonacja_rekordbox(std::optional<std::string_view> tekst) {
    const auto t = parsuj_tonacje(tekst);
    return t ? std::optional(t->krotka()) : std::nullopt;
}

}  // namespace korvana
