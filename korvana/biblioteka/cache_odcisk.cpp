// Content fingerprints of audio files, with a process-wide memo.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <tuple>
#include <vector>

#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/skrot.h"

namespace korvana::cache {
namespace {

// (absolute path, size, mtime ns, ctime ns, inode)
using KluczPamieci = std::tuple<std::string, std::uint64_t, std::int64_t, std::int64_t, std::uint64_t>;

// Process-wide memo, with `mutex` guarding every use of `odciski`. File size, times and inode are
// part of the key, so a changed file misses its old entry, which stays until the whole map is
// cleared.
struct Pamiec {
    std::mutex mutex;
    std::map<KluczPamieci, std::string> odciski;
};

Pamiec& _pamiec() {
    static auto* pamiec = new Pamiec();  // used by worker threads until exit
    return *pamiec;
}

std::int64_t _ns(const timespec& czas) { return std::int64_t{czas.tv_sec} * 1'000'000'000 + czas.tv_nsec; }

[[noreturn]] void _blad(const fs::path& sciezka, int kod) {
    throw fs::filesystem_error("nie można odczytać pliku", sciezka, std::error_code(kod, std::generic_category()));
}

// Adds up to `ile` bytes from `od`; a file that shrank meanwhile adds fewer.
void _dodaj(Md5& skrot, int fd, std::vector<char>& bufor, std::uint64_t od, std::size_t ile,
            const fs::path& sciezka) {
    bufor.resize(ile);
    std::size_t przeczytane = 0;
    // `pread` may return fewer bytes than asked, so reading goes on until `ile` bytes or the end
    // of the file. The offset is explicit and the descriptor's own position plays no part.
    while (przeczytane < ile) {
        ssize_t n = ::pread(fd, bufor.data() + przeczytane, ile - przeczytane, static_cast<off_t>(od + przeczytane));
        if (n < 0) {
            if (errno == EINTR) continue;
            _blad(sciezka, errno);
        }
        if (n == 0) break;
        przeczytane += static_cast<std::size_t>(n);
    }
    // Only the bytes read in this call count: the buffer is reused between calls, and its end may
    // still hold an earlier block.
    skrot.dodaj(bufor.data(), przeczytane);
}

}  // namespace

std::string key_for(const fs::path& sciezka) {
    const fs::path pelna = fs::absolute(sciezka);
    struct stat st {};
    if (::stat(pelna.c_str(), &st) != 0) _blad(pelna, errno);
    // Opening a directory read-only can succeed, so it is refused here with a clear error code.
    if (S_ISDIR(st.st_mode)) _blad(pelna, EISDIR);
    const std::uint64_t rozmiar = static_cast<std::uint64_t>(st.st_size);
    KluczPamieci klucz{pelna.string(), rozmiar, _ns(st.st_mtim), _ns(st.st_ctim), static_cast<std::uint64_t>(st.st_ino)};
    {
        std::lock_guard blokada(_pamiec().mutex);
        if (auto it = _pamiec().odciski.find(klucz); it != _pamiec().odciski.end()) return it->second;
    }

    const int fd = ::open(pelna.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) _blad(pelna, errno);
    std::string wynik;
    try {
        Md5 skrot;
        const std::string naglowek = std::to_string(rozmiar);
        // The NUL marks where the size ends, so size 12 followed by content "3" cannot be confused
        // with size 123.
        skrot.dodaj(naglowek.data(), naglowek.size() + 1);  // with the terminating NUL byte
        std::vector<char> bufor;
        _dodaj(skrot, fd, bufor, 0, _BLOK, pelna);
        if (rozmiar > 2 * _BLOK) {
            // Samples start at ninths of the file: for 900000 bytes at 100000, 200000 and so on up
            // to 800000.
            for (int i = 1; i <= _PROBKI; ++i) _dodaj(skrot, fd, bufor, rozmiar * i / (_PROBKI + 1), _PROBKA, pelna);
            _dodaj(skrot, fd, bufor, rozmiar - _BLOK, _BLOK, pelna);
        }
        wynik = skrot.hex();
    } catch (...) {
        ::close(fd);
        throw;
    }
    ::close(fd);

    // The lock is not held while reading, so two threads may hash the same file at once; `emplace`
    // then keeps the first entry.
    std::lock_guard blokada(_pamiec().mutex);
    // The check comes before the insertion, so the map peaks at 50001 entries and then restarts
    // from one.
    if (_pamiec().odciski.size() > MAKS_PAMIECI_ODCISKOW) _pamiec().odciski.clear();
    _pamiec().odciski.emplace(std::move(klucz), wynik);
    return wynik;
}

void _zapomnij_odciski() {
    std::lock_guard blokada(_pamiec().mutex);
    _pamiec().odciski.clear();
}

}  // namespace korvana::cache
