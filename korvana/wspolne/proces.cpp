/*
 * Starts other programs, either collecting their output or letting them run on their own.
 * uruchom_proces joins the child to pipes, then one poll loop feeds its input and drains its
 * outputs until these close or the time limit passes, after which the child is reaped and its
 * status translated. Serving all streams in one loop matters: a child blocked on a full pipe would
 * otherwise never finish. uruchom_odlaczony shares only the argument conversion and returns as
 * soon as the start has succeeded or failed.
 */
#include "korvana/wspolne/proces.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace korvana {
namespace {

// An end set to -1 is closed. zamknij resets the variable it gets, so closing twice does no harm
// and the destructor closes just what is left.
struct Potok {
    int czytaj = -1, pisz = -1;
    bool otworz() {
        int fds[2];
        // With O_CLOEXEC the child keeps only the copies made by dup2, not the original pipe ends.
        if (::pipe2(fds, O_CLOEXEC) != 0) return false;
        czytaj = fds[0];
        pisz = fds[1];
        return true;
    }
    static void zamknij(int& fd) {
        if (fd >= 0) ::close(fd);
        fd = -1;
    }
    ~Potok() {
        zamknij(czytaj);
        zamknij(pisz);
    }
};

std::vector<char*> _argv_c(const std::vector<std::string>& argv) {
    std::vector<char*> wynik;
    // The pointers borrow from argv, which must outlive the call that uses them.
    for (const auto& a : argv) wynik.push_back(const_cast<char*>(a.c_str()));
    wynik.push_back(nullptr);
    return wynik;
}

}  // namespace

WynikProcesu uruchom_proces(const std::vector<std::string>& argv, const OpcjeProcesu& opcje) {
    WynikProcesu wynik;
    if (argv.empty()) {
        wynik.blad = "pusta lista argumentów";
        return wynik;
    }
    Potok we, wy, bl;
    std::vector<Potok> dalsze(opcje.dalsze_wyjscia.size());
    bool otwarte = we.otworz() && wy.otworz() && bl.otworz();
    // The check of otwarte comes first, so nothing is opened after a failure and errno still
    // describes it.
    for (auto& p : dalsze) otwarte = otwarte && p.otworz();
    if (!otwarte) {
        wynik.blad = std::strerror(errno);
        return wynik;
    }
    posix_spawn_file_actions_t akcje;
    posix_spawn_file_actions_init(&akcje);
    posix_spawn_file_actions_adddup2(&akcje, we.czytaj, 0);
    posix_spawn_file_actions_adddup2(&akcje, wy.pisz, 1);
    posix_spawn_file_actions_adddup2(&akcje, bl.pisz, 2);
    // Extra output i becomes descriptor 3 + i in the program: the first is 3, the second 4.
    for (std::size_t i = 0; i < dalsze.size(); ++i)
        posix_spawn_file_actions_adddup2(&akcje, dalsze[i].pisz, static_cast<int>(3 + i));
    posix_spawnattr_t atrybuty;
    posix_spawnattr_init(&atrybuty);
    // Own process group, so a time-out also ends whatever the program started.
    posix_spawnattr_setflags(&atrybuty, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&atrybuty, 0);
    sigset_t pusty, domyslne;
    sigemptyset(&pusty);
    // A blocked signal or an ignored SIGPIPE would be inherited through exec, so the child gets an
    // empty mask and the default SIGPIPE action.
    posix_spawnattr_setsigmask(&atrybuty, &pusty);
    sigemptyset(&domyslne);
    sigaddset(&domyslne, SIGPIPE);
    posix_spawnattr_setsigdefault(&atrybuty, &domyslne);

    auto args = _argv_c(argv);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &akcje, &atrybuty, args.data(), environ);
    posix_spawn_file_actions_destroy(&akcje);
    posix_spawnattr_destroy(&atrybuty);
    if (rc != 0) {
        // posix_spawnp returns the error number instead of setting errno.
        wynik.blad = std::strerror(rc);
        return wynik;
    }
    wynik.uruchomiony = true;
    // This process must drop its copies of the child's ends. While it held a writing end, reading
    // would never reach the end of the stream.
    Potok::zamknij(we.czytaj);
    Potok::zamknij(wy.pisz);
    Potok::zamknij(bl.pisz);
    for (auto& p : dalsze) Potok::zamknij(p.pisz);
    ::fcntl(we.pisz, F_SETFL, O_NONBLOCK);

    std::string_view do_wyslania = opcje.wejscie;
    // With nothing to send, the program sees the end of its input at once.
    if (do_wyslania.empty()) Potok::zamknij(we.pisz);

    const auto koniec = std::chrono::steady_clock::now() + std::chrono::duration<double>(opcje.limit_s);
    char bufor[65536];
    // Reads one chunk of a stream; false once it has ended.
    auto czytaj = [&](int& fd, const std::function<void(std::string_view)>& do_kogo, std::string* albo_tu,
                      std::size_t maks) {
        // An interrupted or not yet ready read leaves the stream open for the next round; other
        // errors count as its end.
        ssize_t r2 = ::read(fd, bufor, sizeof bufor);
        if (r2 > 0) {
            if (do_kogo)
                do_kogo(std::string_view(bufor, static_cast<size_t>(r2)));
            else if (albo_tu && albo_tu->size() < maks)
                albo_tu->append(bufor, static_cast<size_t>(r2));
        } else if (r2 == 0 || (errno != EINTR && errno != EAGAIN)) {
            Potok::zamknij(fd);
        }
    };
    auto otwarte_dalsze = [&] {
        return std::any_of(dalsze.begin(), dalsze.end(), [](const Potok& p) { return p.czytaj >= 0; });
    };
    std::vector<pollfd> fds;
    std::vector<int> ktore_dalsze;
    // Only outputs keep the loop going; input still unsent when they have all closed is dropped.
    while (wy.czytaj >= 0 || bl.czytaj >= 0 || otwarte_dalsze()) {
        // Open standard streams fill the front without gaps and the extra outputs follow from
        // index n. With bl already closed, wy gets 0, we gets 1, n is 2, and ktore_dalsze[k] names
        // the output behind fds[2 + k].
        fds.assign(3, pollfd{-1, 0, 0});
        int n = 0;
        int i_wy = -1, i_bl = -1, i_we = -1;
        if (wy.czytaj >= 0) fds[i_wy = n++] = {wy.czytaj, POLLIN, 0};
        if (bl.czytaj >= 0) fds[i_bl = n++] = {bl.czytaj, POLLIN, 0};
        if (we.pisz >= 0) fds[i_we = n++] = {we.pisz, POLLOUT, 0};
        fds.resize(static_cast<std::size_t>(n));
        ktore_dalsze.clear();
        for (std::size_t i = 0; i < dalsze.size(); ++i)
            if (dalsze[i].czytaj >= 0) {
                fds.push_back({dalsze[i].czytaj, POLLIN, 0});
                ktore_dalsze.push_back(static_cast<int>(i));
            }
        auto zostalo = std::chrono::duration_cast<std::chrono::milliseconds>(koniec - std::chrono::steady_clock::now());
        if (zostalo.count() <= 0) {
            wynik.przekroczono_czas = true;
            break;
        }
        // Waits at most a second at a time; a wait that ends with nothing ready goes back to the
        // deadline check.
        int r = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<long long>(zostalo.count(), 1000)));
        if (r < 0 && errno != EINTR) break;
        if (r <= 0) continue;
        if (i_we >= 0 && (fds[i_we].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t w = ::write(we.pisz, do_wyslania.data(), do_wyslania.size());
            if (w > 0) do_wyslania.remove_prefix(static_cast<size_t>(w));
            // The program may close its input early, for example by exiting. The rest is then
            // discarded, and the run is not treated as failed.
            if (w < 0 && errno != EAGAIN && errno != EINTR) do_wyslania = {};
            if (do_wyslania.empty()) Potok::zamknij(we.pisz);
        }
        constexpr short GOTOWY = POLLIN | POLLHUP | POLLERR;
        if (i_wy >= 0 && (fds[i_wy].revents & GOTOWY))
            czytaj(wy.czytaj, opcje.na_wyjscie, &wynik.wyjscie, std::string::npos);
        // Once bledy has reached max_bledy, further chunks are still read but dropped, so the
        // program does not block on a full pipe.
        if (i_bl >= 0 && (fds[i_bl].revents & GOTOWY)) czytaj(bl.czytaj, {}, &wynik.bledy, opcje.max_bledy);
        for (std::size_t k = 0; k < ktore_dalsze.size(); ++k)
            if (fds[static_cast<std::size_t>(n) + k].revents & GOTOWY) {
                const auto i = static_cast<std::size_t>(ktore_dalsze[k]);
                czytaj(dalsze[i].czytaj, opcje.dalsze_wyjscia[i], nullptr, 0);
            }
    }
    // A negative number addresses the whole process group, whose id equals pid because the child
    // was started with group 0.
    if (wynik.przekroczono_czas) ::kill(-pid, SIGKILL);
    // Comes before the waiting, so a program still reading its input gets the end of it and can
    // exit.
    Potok::zamknij(we.pisz);
    int status = 0;
    if (!wynik.przekroczono_czas) {
        // Streams closed; give the program the rest of its time to exit.
        while (true) {
            // Asks without blocking, about every 2 ms, so that the deadline also covers a program
            // that closed its outputs but keeps running.
            pid_t w = ::waitpid(pid, &status, WNOHANG);
            if (w == pid) break;
            if (w < 0 && errno != EINTR) break;
            if (std::chrono::steady_clock::now() >= koniec) {
                wynik.przekroczono_czas = true;
                ::kill(-pid, SIGKILL);
                ::waitpid(pid, &status, 0);
                break;
            }
            ::usleep(2000);
        }
    } else {
        // SIGKILL has been sent, so a blocking wait is enough; it is repeated only when a signal
        // interrupts it.
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (WIFEXITED(status)) {
        wynik.kod = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        wynik.sygnal = WTERMSIG(status);
        wynik.kod = -1;
    }
    // A time-out gives kod -1 even if the program managed to exit with a code of its own; sygnal
    // keeps what the status said.
    if (wynik.przekroczono_czas) wynik.kod = -1;
    return wynik;
}

bool uruchom_odlaczony(const std::vector<std::string>& argv, const std::string& katalog, std::string* blad) {
    if (argv.empty()) return false;
    posix_spawn_file_actions_t akcje;
    posix_spawn_file_actions_init(&akcje);
    // The program outlives the call, so it must not hold this process's terminal or pipes.
    posix_spawn_file_actions_addopen(&akcje, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&akcje, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&akcje, 2, "/dev/null", O_WRONLY, 0);
    // The folder changes in the child alone; this process keeps its own working directory.
    if (!katalog.empty()) posix_spawn_file_actions_addchdir_np(&akcje, katalog.c_str());
    posix_spawnattr_t atrybuty;
    posix_spawnattr_init(&atrybuty);
    // A new session detaches the program from the controlling terminal, so Ctrl+C there does not
    // end it.
    posix_spawnattr_setflags(&atrybuty, POSIX_SPAWN_SETSID);
    auto args = _argv_c(argv);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &akcje, &atrybuty, args.data(), environ);
    posix_spawn_file_actions_destroy(&akcje);
    posix_spawnattr_destroy(&atrybuty);
    if (rc != 0) {
        // Set only when the start fails; an empty argv returns false and leaves blad untouched.
        if (blad) *blad = std::strerror(rc);
        return false;
    }
    // Reap it in the background so no zombie is left behind.
    std::thread([pid] {
        int status;
        ::waitpid(pid, &status, 0);
    }).detach();
    return true;
}

}  // namespace korvana
