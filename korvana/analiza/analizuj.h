#pragma once
// `korvana analizuj [--json] FILE…`: every analysis of the given files (and of
// the audio files inside given folders), all cores across files, through the
// analysis cache, without the server.
#include <filesystem>
#include <condition_variable>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::analizuj {

struct Rodzaj {
    std::string nazwa;                             // the cache kind
    std::function<std::string(const json&)> opis;  // one short Polish line
};

// Every analysis the command runs, in output order.
const std::vector<Rodzaj>& rodzaje();

// Memory the analyses of one file may need at their peak, MB, from its length
// in seconds (unknown: a typical track). The whole-track transforms grow with
// the length up to about 13 minutes; longer files are worked in blocks.
double szacunek_pamieci_mb(std::optional<double> dlugosc_s);

// Shares a memory budget among the workers: a file starts when its estimate
// fits beside those running, or when nothing else runs (a file larger than
// the whole budget still gets analysed, alone).
class BudzetPamieci {
public:
    explicit BudzetPamieci(double mb) : budzet_(mb) {}
    void wez(double mb);
    void oddaj(double mb);

private:
    std::mutex m_;
    std::condition_variable zwolnione_;
    double budzet_, uzyte_ = 0;
    int dzialajacych_ = 0;
};

// One record: {"path": …, kind: result or {"blad": sentence}, …}. Never
// throws. `sam`: the file is analysed alone and its analyses share the cores.
json analizuj_plik(const std::filesystem::path& plik, bool sam = true);

// The command itself; returns the exit status (0 all analysed, 1 some
// analysis failed, 2 wrong usage). Progress goes to `bledy` only when
// `postep` is set (the caller passes whether stderr is a terminal). Records
// are short Polish lines for a person at a terminal, and one JSON object per
// line with --json or when `wyjscie` goes to a file or another program.
int polecenie(const std::vector<std::string>& argumenty, std::ostream& wyjscie, std::ostream& bledy, bool postep,
              bool wyjscie_na_terminal = true);

}  // namespace korvana::analizuj
