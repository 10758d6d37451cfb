#pragma once
#include <string>
#include <string_view>

namespace korvana {

// A set or export name usable as a file name on every system: trimmed, the
// characters / \ : ? " < > | * and control characters removed, dots and
// blanks stripped at both ends; "set {YYYY-MM-DD}" (today) when nothing is left.
std::string safe_name(std::string_view nazwa);

}  // namespace korvana
