#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace korvana {

struct OpcjeProcesu {
    double limit_s = 60.0;  // whole run; on expiry the process group is killed and reaped
    std::string wejscie;    // written to stdin, which is then closed
    // When set, stdout goes here in chunks instead of into WynikProcesu::wyjscie.
    std::function<void(std::string_view)> na_wyjscie;
    // More output streams: the program sees the i-th as descriptor 3 + i
    // (e.g. ffmpeg's "pipe:3"); each is drained into its reader as it arrives.
    std::vector<std::function<void(std::string_view)>> dalsze_wyjscia;
    std::size_t max_bledy = 1 << 20;  // stderr beyond this is drained and dropped
};

struct WynikProcesu {
    bool uruchomiony = false;        // false: the program could not start (see `blad`)
    bool przekroczono_czas = false;  // killed after limit_s
    int kod = -1;                    // exit status, -1 when killed by a signal
    int sygnal = 0;
    std::string wyjscie;
    std::string bledy;
    std::string blad;  // why it did not start

    bool ok() const { return uruchomiony && !przekroczono_czas && kod == 0; }
};

// Runs argv[0] (a path, or a name looked up on PATH) with the arguments as
// given: no shell. Both streams are drained while it runs.
WynikProcesu uruchom_proces(const std::vector<std::string>& argv, const OpcjeProcesu& opcje = {});

// Starts a program in a new session (in `katalog` when given, with its
// streams on /dev/null) and does not wait for it. False with the reason in
// `blad` when it could not start.
bool uruchom_odlaczony(const std::vector<std::string>& argv, const std::string& katalog = {},
                       std::string* blad = nullptr);

}  // namespace korvana
