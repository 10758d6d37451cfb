#pragma once
// A musical key and every notation DJ software and taggers write for it
// (Camelot, Open Key, musical names, the Base64 JSON some key analysers
// leave in KEY, and lists of these).
#include <optional>
#include <string>
#include <string_view>

namespace korvana {

struct Tonacja {
    int tonika = 0;  // pitch class of the tonic, C = 0; taken modulo 12
    bool moll = false;

    std::string camelot() const;   // "8A", "8B"
    std::string open_key() const;  // "1m", "1d"
    std::string krotka() const;    // "Am", "F#" (sharps only)
    std::string dluga() const;     // "A minor", "F# major"
    bool operator==(const Tonacja&) const = default;
};

// Any of the notations above; nothing when the text is no key.
std::optional<Tonacja> parsuj_tonacje(std::optional<std::string_view> tekst);
// "8A"/"12B", or nothing when the text is no key.
std::optional<std::string> tonacja_camelot(std::optional<std::string_view> tekst);
// "Am", "F#" (the names Rekordbox shows), or nothing when the text does not convert.
std::optional<std::string> tonacja_rekordbox(std::optional<std::string_view> tekst);

}  // namespace korvana
