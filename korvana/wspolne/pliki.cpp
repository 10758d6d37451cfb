/*
 * Low-level file work on POSIX calls: atomic replacement, bounded reading, short-lived files and a
 * lock between processes. Atomic writes and PlikChwilowy both take their files from
 * _utworz_tymczasowy, and plik_tymczasowy_zapisu recognises the names it makes. The sweep relies
 * on that check and on the file's age to find what a killed process left behind. The name pattern
 * is therefore shared by the writing and the cleaning side, and both must change together.
 */
#include "korvana/wspolne/pliki.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <system_error>

namespace korvana {
namespace {

// Reads errno, so no other call that could change it may come between the failure and this one.
[[noreturn]] void _rzuc(const std::string& co) { throw std::system_error(errno, std::generic_category(), co); }

constexpr char ZNAKI_PRZYROSTKA[] = "abcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t DLUGOSC_PRZYROSTKA = 10;

std::string _losowy_przyrostek() {
    // One generator per thread, so drawing a name needs no lock.
    static thread_local std::mt19937_64 gen{std::random_device{}()};
    static constexpr auto& znaki = ZNAKI_PRZYROSTKA;
    std::string wynik(DLUGOSC_PRZYROSTKA, 'x');
    // The minus one leaves out the terminating zero of the array, so the index runs from 0 to 35.
    for (auto& c : wynik) c = znaki[gen() % (sizeof(znaki) - 1)];
    return wynik;
}

void _zapisz_calosc(int fd, std::string_view tresc) {
    while (!tresc.empty()) {
        ssize_t n = ::write(fd, tresc.data(), tresc.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            _rzuc("write");
        }
        // write may take fewer bytes than offered; the loop goes on with the rest.
        tresc.remove_prefix(static_cast<size_t>(n));
    }
}

// ".NAME.xxxxxxxxxx.tmp" in `folder`, created exclusively; its descriptor.
int _utworz_tymczasowy(const fs::path& folder, std::string_view nazwa, mode_t tryb, fs::path& sciezka) {
    int fd = -1;
    // Only a name already taken leads to another try; a different error, such as a missing folder,
    // throws at once.
    for (int proba = 0; proba < 100 && fd < 0; ++proba) {
        std::string n = ".";
        n.append(nazwa).append(".").append(_losowy_przyrostek()).append(".tmp");
        sciezka = folder / n;
        fd = ::open(sciezka.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, tryb);
        if (fd < 0 && errno != EEXIST) _rzuc("open " + sciezka.string());
    }
    if (fd < 0) _rzuc("open " + sciezka.string());
    return fd;
}

}  // namespace

PlikChwilowy::PlikChwilowy(const fs::path& folder, std::string_view nazwa, std::string_view tresc) {
    fs::path sciezka;
    const int fd = _utworz_tymczasowy(folder, nazwa, 0600, sciezka);
    try {
        _zapisz_calosc(fd, tresc);
    } catch (const std::system_error&) {
        ::close(fd);
        ::unlink(sciezka.c_str());
        // The constructor has not finished, so the destructor will not run and the file had to be
        // removed here.
        throw;
    }
    if (::close(fd) != 0) {
        ::unlink(sciezka.c_str());
        _rzuc("close");
    }
    sciezka_ = std::move(sciezka);
}

PlikChwilowy::~PlikChwilowy() {
    std::error_code ec;
    fs::remove(sciezka_, ec);
}

void zapisz_atomowo(const fs::path& cel, std::string_view tresc, mode_t tryb) {
    zapisz_atomowo(cel, [&](int fd) { _zapisz_calosc(fd, tresc); }, tryb);
}

void zapisz_atomowo(const fs::path& cel, const std::function<void(int fd)>& pisz, mode_t tryb) {
    // A bare name such as "stan.json" has no parent path. The temporary file must lie in the
    // target's folder because rename does not work across file systems.
    const fs::path folder = cel.has_parent_path() ? cel.parent_path() : fs::path(".");
    fs::path tymczasowy;
    int fd = _utworz_tymczasowy(folder, cel.filename().string(), tryb, tymczasowy);
    try {
        ::fchmod(fd, tryb);  // umask must not widen or narrow the intended mode
        pisz(fd);
        // The data must reach the disk before the rename; otherwise a power cut could leave the
        // new name on incomplete content.
        if (::fsync(fd) != 0) _rzuc("fsync");
        if (::close(fd) != 0) {
            // The descriptor counts as gone even when close fails. Closing it again in the handler
            // could hit a number another thread has just been given.
            fd = -1;
            _rzuc("close");
        }
        fd = -1;
        if (::rename(tymczasowy.c_str(), cel.c_str()) != 0) _rzuc("rename " + cel.string());
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tymczasowy.c_str());
        throw;
    }
    // Makes the rename itself durable. Errors are ignored here, as the target has already been
    // replaced.
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

std::optional<std::string> czytaj_plik(const fs::path& sciezka) {
    std::error_code ec;
    return czytaj_plik(sciezka, ec);
}

std::optional<std::string> czytaj_plik(const fs::path& sciezka, std::error_code& ec) {
    return czytaj_plik(sciezka, ec, std::string::npos);
}

std::optional<std::string> czytaj_plik(const fs::path& sciezka, std::error_code& ec, std::size_t maks) {
    ec.clear();
    const int fd = ::open(sciezka.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        ec.assign(errno, std::generic_category());
        return std::nullopt;
    }
    std::string tresc;
    char bufor[1 << 16];
    while (tresc.size() < maks) {
        // With maks 100000 the first read asks for 65536 bytes and the next for at most 34464.
        const ssize_t n = ::read(fd, bufor, std::min(sizeof bufor, maks - tresc.size()));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ec.assign(errno, std::generic_category());
        if (n <= 0) break;
        tresc.append(bufor, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // An error midway discards what was already read, so a caller never takes a part for the
    // whole.
    if (ec) return std::nullopt;
    return tresc;
}

bool plik_tymczasowy_zapisu(std::string_view nazwa) {
    constexpr std::string_view ogon = ".tmp";
    // "." + at least one character of the target's name + "." + suffix + ".tmp"
    if (nazwa.size() < 3 + DLUGOSC_PRZYROSTKA + ogon.size() || nazwa.front() != '.' || !nazwa.ends_with(ogon))
        return false;
    // The shortest match is ".a.xxxxxxxxxx.tmp", 17 characters. Without ".tmp" 13 remain: the
    // suffix starts at index 3 and the dot before it is at index 2.
    nazwa.remove_suffix(ogon.size());
    const auto przyrostek = nazwa.substr(nazwa.size() - DLUGOSC_PRZYROSTKA);
    if (przyrostek.find_first_not_of(ZNAKI_PRZYROSTKA) != std::string_view::npos) return false;
    return nazwa[nazwa.size() - DLUGOSC_PRZYROSTKA - 1] == '.';
}

std::size_t usun_porzucone_tymczasowe(const fs::path& folder, bool w_glab, std::chrono::seconds wiek,
                                      std::stop_token stop) {
    // Computed once, so files that reach the age during the sweep stay for the next one.
    const auto granica = fs::file_time_type::clock::now() - wiek;
    std::size_t usuniete = 0;
    auto sprawdz = [&](const fs::directory_entry& wpis) {
        std::error_code ec;
        // is_regular_file follows links, so links are ruled out separately.
        if (!plik_tymczasowy_zapisu(wpis.path().filename().native()) || !wpis.is_regular_file(ec) ||
            wpis.is_symlink(ec))
            return;
        const auto czas = wpis.last_write_time(ec);
        // Counts only files this call removed; one that vanished meanwhile makes remove return
        // false.
        if (!ec && czas < granica && fs::remove(wpis.path(), ec)) ++usuniete;
    };
    std::error_code ec;
    // Folders without permission are skipped; any other iteration error ends the sweep quietly
    // with the count so far.
    const auto opcje = fs::directory_options::skip_permission_denied;
    if (w_glab) {
        for (fs::recursive_directory_iterator it(folder, opcje, ec), koniec;
             !ec && it != koniec && !stop.stop_requested(); it.increment(ec))
            sprawdz(*it);
    } else {
        for (fs::directory_iterator it(folder, opcje, ec), koniec; !ec && it != koniec && !stop.stop_requested();
             it.increment(ec))
            sprawdz(*it);
    }
    return usuniete;
}

fs::path katalog_domowy() {
    const char* home = std::getenv("HOME");
    return (home && *home) ? fs::path(home) : fs::path("/");
}

fs::path rozwin_tylde(std::string_view sciezka) {
    if (sciezka == "~") return katalog_domowy();
    // Only the user's own home is expanded; "~name/x" is returned unchanged.
    if (sciezka.starts_with("~/")) return katalog_domowy() / fs::path(sciezka.substr(2));
    return fs::path(sciezka);
}

BlokadaPliku::BlokadaPliku(const fs::path& plik_blokady) {
    fd_ = ::open(plik_blokady.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) _rzuc("open " + plik_blokady.string());
    // Waits without a time limit until the lock is free; a signal only restarts the wait.
    while (::flock(fd_, LOCK_EX) != 0) {
        if (errno != EINTR) {
            ::close(fd_);
            _rzuc("flock " + plik_blokady.string());
        }
    }
}

BlokadaPliku::~BlokadaPliku() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
}

}  // namespace korvana
