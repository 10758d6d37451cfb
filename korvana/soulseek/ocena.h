#pragma once
// Whether a described Soulseek candidate is the wanted track in the wanted
// version: sure enough to fetch unattended, worth asking the user about, or
// not this track at all.
#include <optional>
#include <string>

#include "korvana/wspolne/json.h"

namespace korvana::poszukiwacz {

inline constexpr const char* PEWNE = "pewne";
inline constexpr const char* DO_POTWIERDZENIA = "do-potwierdzenia";

// `kandydat` is a candidate map as the client describes it (path, filename,
// length_s, artist_match). Answers PEWNE, DO_POTWIERDZENIA or "" (not this track).
std::string ocena(const json& kandydat, const std::string& artist, const std::string& title,
                  std::optional<double> duration_s);

}  // namespace korvana::poszukiwacz
