#pragma once
// Key notation of every kind DJ software and taggers write (Camelot, Open
// Key, musical names, the Base64 JSON some key analysers leave in KEY, and
// lists of these), turned into one Camelot code, and a code into the musical
// name Rekordbox shows.
#include <optional>
#include <string>
#include <string_view>

namespace korvana::dj {

// "8A"/"12B", or nothing when the text is no key.
std::optional<std::string> tonacja_camelot(std::optional<std::string_view> tekst);
// "Am", "F#" (sharps only), or nothing when the text does not convert.
std::optional<std::string> tonacja_rekordbox(std::optional<std::string_view> tekst);

}  // namespace korvana::dj
