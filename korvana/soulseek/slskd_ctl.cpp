/*
 * Locates the user's slskd executable and configuration, starts and stops the daemon, and reports
 * how far it can be reached. Nothing is remembered between calls: processes are looked up afresh
 * with pgrep and /proc, and paths are searched for again each time. Stopping compares running
 * processes with the known executable, while starting also accepts one from PATH. A restart chains
 * the two, and polls in between until the signalled processes have ended. Failures to start or
 * stop come back as a result with a message for the user.
 */
#include "korvana/soulseek/slskd_ctl.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <sstream>
#include <utility>
#include <vector>

#include "korvana/powloka/config.h"
#include "korvana/soulseek/slskd.h"
#include "korvana/soulseek/slskd_config.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/proces.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::soulseek {
namespace fs = std::filesystem;
namespace {

// Order is preference: the first executable match wins. The first entry is also what
// install_path() returns, so moving it changes the install target.
const char* const KANDYDACI_PROGRAMU[] = {"~/slskd/slskd", "~/Applications/slskd/slskd", "/Applications/slskd/slskd",
                                          "/usr/local/bin/slskd", "/opt/homebrew/bin/slskd"};
// Searched in order; the first entry doubles as the place for a new file when none of them exists.
const char* const KANDYDACI_KONFIGURACJI[] = {"~/Library/Application Support/slskd/slskd.yml",
                                              "~/.local/share/slskd/slskd.yml", "~/.config/slskd/slskd.yml"};
constexpr double LIMIT_PGREP_S = 5.0;

// The regular-file test matters because access() with X_OK also succeeds for directories that may
// be entered.
bool wykonywalny(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0;
}

// The executable this system knows as the user's: the setting, else an
// install location. One merely found on PATH may be another installation.
fs::path znany_program() {
    const auto ustawiony = config::tekst("slskd_binary");
    std::error_code ec;
    // A setting that names no regular file is passed over, and the search goes on through the
    // install locations.
    if (!ustawiony.empty()) {
        const auto p = rozwin_tylde(ustawiony);
        if (fs::is_regular_file(p, ec)) return p;
    }
    for (const char* k : KANDYDACI_PROGRAMU)
        if (const auto p = rozwin_tylde(k); wykonywalny(p)) return p;
    return {};
}

struct Proces {
    pid_t pid;
    fs::path program;  // empty when it cannot be read
};

std::vector<Proces> procesy_slskd() {
    std::vector<Proces> wynik;
#ifdef __linux__
    OpcjeProcesu o;
    o.limit_s = LIMIT_PGREP_S;
    const auto r = uruchom_proces({"pgrep", "-x", "slskd"}, o);
    if (!r.ok()) return wynik;
    std::istringstream wiersze(r.wyjscie);
    long pid;
    while (wiersze >> pid) {
        std::error_code ec;
        // The exe link gives the path of the running program itself. Reading it fails, for
        // example, for another user's process; the path then stays empty and zatrzymaj() leaves
        // that process alone.
        auto program = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        wynik.push_back({pid_t(pid), ec ? fs::path{} : program});
    }
#endif
    return wynik;
}

// Gone, or a zombie nobody has reaped yet: either way it no longer serves.
bool zakonczony(pid_t pid) {
    // Signal 0 delivers nothing and only tests for existence. An error other than ESRCH, such as
    // EPERM, means the process is still there.
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    const auto stat = czytaj_plik("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    // The state letter follows the program name in parentheses. The name may itself contain ")",
    // so the last one is sought: in "812 (slskd) Z 1" it is at index 10 and the state at 12.
    const auto nawias = stat->rfind(')');
    return nawias != std::string::npos && nawias + 2 < stat->size() && (*stat)[nawias + 2] == 'Z';
}

// Stops the daemons started from the known executable; the ids signalled in `zatrzymane`.
WynikSlskd zatrzymaj(std::vector<pid_t>& zatrzymane) {
    const auto procesy = procesy_slskd();
    // Success with `zatrzymane` left empty tells restart() that there was nothing to wait for.
    if (procesy.empty()) return {true, "slskd nie działa"};
    std::error_code ec;
    const auto znany = znany_program();
    // Symbolic links are resolved on both sides, so a known path that is a link still matches the
    // real file reported by /proc. With no known executable this stays empty and no process is
    // matched.
    const auto kanoniczny = znany.empty() ? fs::path{} : fs::canonical(znany, ec);
    for (const auto& p : procesy) {
        if (kanoniczny.empty() || p.program.empty()) continue;
        if (fs::weakly_canonical(p.program, ec) == kanoniczny) zatrzymane.push_back(p.pid);
    }
    if (zatrzymane.empty())
        return {false,
                "działający slskd nie pochodzi z instalacji, którą zna korvana — zatrzymaj go tam, gdzie go uruchomiłeś"};
    // ESRCH counts as stopped, since the process ended between the listing and the signal.
    for (pid_t pid : zatrzymane)
        if (::kill(pid, SIGTERM) != 0 && errno != ESRCH)
            return {false, std::string("nie udało się zatrzymać: ") + std::strerror(errno)};
    return {true, "slskd zatrzymany"};
}

}  // namespace

void to_json(json& j, const Status& s) {
    j = json{{"binary", s.binary},       {"running", s.running},     {"reachable", s.reachable},
             {"authorized", s.authorized}, {"logged_in", s.logged_in}, {"detail", s.detail}};
}

void to_json(json& j, const WynikSlskd& w) { j = json{{"ok", w.ok}, {"message", w.message}}; }

fs::path install_path() { return rozwin_tylde(KANDYDACI_PROGRAMU[0]); }

std::string find_binary() {
    const auto znany = znany_program();
    if (!znany.empty()) return znany.string();
    const char* path = std::getenv("PATH");
    std::istringstream katalogi(path ? path : "");
    std::string katalog;
    // Empty PATH entries are skipped, so the current directory is not searched through them.
    while (std::getline(katalogi, katalog, ':'))
        if (!katalog.empty() && wykonywalny(fs::path(katalog) / "slskd")) return (fs::path(katalog) / "slskd").string();
    return {};
}

std::string find_config() {
    std::error_code ec;
    for (const char* k : KANDYDACI_KONFIGURACJI)
        if (const auto p = rozwin_tylde(k); fs::is_regular_file(p, ec)) return p.string();
    return {};
}

fs::path config_write_path() {
    const auto istniejaca = find_config();
    return istniejaca.empty() ? rozwin_tylde(KANDYDACI_KONFIGURACJI[0]) : fs::path(istniejaca);
}

std::string api_key_from_slskd_config(const fs::path& plik) {
    const auto tekst = czytaj_plik(plik);
    if (!tekst) return {};
    std::string klucz;
    bool w_sekcji = false;
    std::istringstream wiersze(*tekst);
    std::string l;
    while (std::getline(wiersze, l)) {
        const auto t = przytnij(l);
        if (!t.empty() && t[0] == '#') continue;
        const auto poczatek = l.find_first_not_of(" \t\r\n\f\v");
        // The section header may be indented by at most 6 characters and must have nothing after
        // the colon. "    api_keys:" starts at 4 and opens the section; the same text after 8
        // spaces does not.
        if (poczatek != std::string::npos && poczatek <= 6 && l.compare(poczatek, 9, "api_keys:") == 0 &&
            przytnij(std::string_view(l).substr(poczatek + 9)).empty()) {
            w_sekcji = true;
            continue;
        }
        // Blank lines do not end the section; a non-blank line that doesn't begin with a space
        // does.
        if (!w_sekcji || t.empty()) continue;
        if (l[0] != ' ') {
            w_sekcji = false;
            continue;
        }
        // "key:" needs a blank after it, so "key:abc" is not taken as a key.
        if (t.rfind("key:", 0) != 0 || t.size() < 5 || (t[4] != ' ' && t[4] != '\t')) continue;
        const auto wartosc = rozbij_skalar(std::string_view(t).substr(4)).first;
        // Values under 16 characters or with blanks inside are ignored. There is no early exit, so
        // with several acceptable keys the last one is returned.
        if (wartosc.size() >= 16 && wartosc.find_first_of(" \t") == std::string::npos) klucz = wartosc;
    }
    return klucz;
}

std::string api_key_from_slskd_config() {
    const auto plik = find_config();
    return plik.empty() ? std::string{} : api_key_from_slskd_config(plik);
}

bool is_running() {
#ifdef __linux__
    OpcjeProcesu o;
    o.limit_s = LIMIT_PGREP_S;
    return uruchom_proces({"pgrep", "-x", "slskd"}, o).ok();
#else
    return false;
#endif
}

// Starts the executable found, whatever else runs.
static WynikSlskd uruchom() {
    const auto program = find_binary();
    if (program.empty()) return {false, "nie znalazłem slskd — zainstaluj go i wskaż ścieżkę w ustawieniach"};
    std::string blad;
    if (!uruchom_odlaczony({program}, fs::path(program).parent_path().string(), &blad))
        return {false, "nie udało się uruchomić slskd: " + blad};
    return {true, "slskd uruchomiony"};
}

WynikSlskd start() {
    if (is_running()) return {true, "slskd już działa"};
    return uruchom();
}

WynikSlskd stop() {
    std::vector<pid_t> zatrzymane;
    return zatrzymaj(zatrzymane);
}

WynikSlskd restart(Zegar& zegar) {
    std::vector<pid_t> zatrzymane;
    const auto zatrzymanie = zatrzymaj(zatrzymane);
    // Nothing is started after a failed stop, including when the running slskd belongs to another
    // installation.
    if (!zatrzymanie.ok) return zatrzymanie;
    // A second daemon beside the old one would fight it for the port and the account.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock l(m);
    // The deadline covers all signalled processes together, not each one separately.
    const double koniec = zegar.teraz() + RESTART_WAIT_S;
    auto wszystkie = [&] {
        for (pid_t pid : zatrzymane)
            if (!zakonczony(pid)) return false;
        return true;
    };
    while (!wszystkie()) {
        if (zegar.teraz() >= koniec)
            return {false, "stary slskd nie zakończył się w ciągu " + std::to_string(int(RESTART_WAIT_S)) +
                               " s — nie uruchamiam drugiego; spróbuj ponownie za chwilę"};
        // The condition is constantly false because nothing announces a process's end; the loop
        // simply checks again after about 0.1 s of `zegar` time.
        zegar.czekaj(l, cv, 0.1, [] { return false; });
    }
    // Another installation's slskd may still run: it must not pass for ours restarted.
    return zatrzymane.empty() ? start() : uruchom();
}

Status status() {
    Status s;
    s.binary = find_binary();
    s.running = is_running();
    const SlskdClient klient;
    const auto api = klient.zavu_api();
    // Each stage that fails returns early, so the later flags keep their false defaults. `running`
    // is set independently: a process may exist while the API does not answer, and the message
    // tells these cases apart.
    if (api == "brak") {
        s.detail = s.running            ? "slskd działa, ale nie odpowiada pod adresem z Ustawień"
                   : !s.binary.empty() ? "slskd nie odpowiada — uruchom go"
                                       : "slskd nie jest zainstalowany";
        return s;
    }
    s.reachable = true;
    // Any answer other than "brak" means the API was reached, but only "ok" means the key was
    // accepted.
    s.authorized = api == "ok";
    if (!s.authorized) {
        s.detail = config::tekst("slskd_api_key").empty() ? "brak klucza API" : "klucz API nie działa — wygeneruj go ponownie";
        return s;
    }
    s.logged_in = klient.logged_in();
    s.detail = s.logged_in ? "połączony z siecią Soulseek" : "slskd działa, ale nie jest zalogowany do Soulseeka";
    return s;
}

}  // namespace korvana::soulseek
