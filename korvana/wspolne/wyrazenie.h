#pragma once
// Compiled regular expressions: PCRE2 in UTF + UCP mode (so \w, \d, \s and
// \b know every script), JIT-compiled, safe on invalid UTF-8 input.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvana {

class Wyrazenie {
public:
    // Throws std::invalid_argument when the pattern does not compile.
    explicit Wyrazenie(std::string_view wzorzec, bool bez_wielkosci_liter = false);

    // True when the pattern matches anywhere in the text.
    bool szukaj(std::string_view tekst) const;
    // Every match replaced by `na`, taken literally.
    std::string zamien(std::string_view tekst, std::string_view na) const;
    // The whole first match and its groups (an unset group is empty), or nothing.
    std::optional<std::vector<std::string>> dopasuj(std::string_view tekst) const;

private:
    struct Kod;
    std::shared_ptr<const Kod> kod_;  // read-only after construction; shared across threads
};

}  // namespace korvana
