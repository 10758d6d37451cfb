#pragma once
// `korvana analizuj [--json] FILE…`: every analysis of the given files (and of
// the audio files inside given folders), all cores across files, through the
// analysis cache, without the server.
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::analizuj {

struct Rodzaj {
    std::string nazwa;                                        // the cache kind
    std::function<json(const std::filesystem::path&)> oblicz;  // cached result; raises on failure
    std::function<std::string(const json&)> opis;             // one short Polish line
    bool obok = false;  // runs on its own thread beside the others (decoders of its own, no input from them)
};

// Every analysis the command runs, in output order.
const std::vector<Rodzaj>& rodzaje();

// One record: {"path": …, kind: result or {"blad": sentence}, …}. Never throws.
json analizuj_plik(const std::filesystem::path& plik);

// The command itself; returns the exit status (0 all analysed, 1 some
// analysis failed, 2 wrong usage). Progress goes to `bledy` only when
// `postep` is set (the caller passes whether stderr is a terminal). Records
// are short Polish lines for a person at a terminal, and one JSON object per
// line with --json or when `wyjscie` goes to a file or another program.
int polecenie(const std::vector<std::string>& argumenty, std::ostream& wyjscie, std::ostream& bledy, bool postep,
              bool wyjscie_na_terminal = true);

}  // namespace korvana::analizuj
