#pragma once
// The user's slskd daemon as a process: where its executable and configuration
// are, starting and stopping it in the background, and one record of how far
// the chain process → HTTP API → API key → Soulseek login works.
#include <filesystem>
#include <string>

#include "korvana/wspolne/json.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::soulseek {

// How long a restart waits for the old daemon to end before giving up.
inline constexpr double RESTART_WAIT_S = 15.0;

struct Status {
    std::string binary;  // executable found, or empty
    bool running = false;
    bool reachable = false;
    bool authorized = false;
    bool logged_in = false;
    std::string detail;  // one Polish sentence
};
void to_json(json& j, const Status& s);

// The outcome of a start, stop or restart: never thrown, always told.
struct WynikSlskd {
    bool ok = false;
    std::string message;
};
void to_json(json& j, const WynikSlskd& w);

// Where the installer puts the executable ("~/slskd/slskd").
std::filesystem::path install_path();

// The setting `slskd_binary`, the known install locations, then PATH; empty when none.
std::string find_binary();
// The first existing configuration candidate, or empty.
std::string find_config();
// Where every write of the slskd configuration goes: the existing file, else the first candidate.
std::filesystem::path config_write_path();
// The API key held in the configuration's key section, or empty.
std::string api_key_from_slskd_config(const std::filesystem::path& plik);
std::string api_key_from_slskd_config();

// A process named exactly "slskd" runs.
bool is_running();
WynikSlskd start();
// Ends only daemons started from the executable this system knows (the
// setting or an install location, never one merely found on PATH).
WynikSlskd stop();
// Stops, waits (on `zegar`) until the old daemon has ended, then starts.
WynikSlskd restart(Zegar& zegar = zegar_systemowy());
Status status();

}  // namespace korvana::soulseek
