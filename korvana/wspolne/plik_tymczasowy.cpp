/*
 * Writes given bytes to a uniquely named file and ties that file's life to the object. The
 * constructor creates the folder if needed, writes everything and closes the descriptor, so a
 * reader can open the path at once.
 */
#include "korvana/wspolne/plik_tymczasowy.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace korvana {

namespace fs = std::filesystem;

PlikTymczasowy::PlikTymczasowy(const fs::path& folder, std::string_view przedrostek, std::string_view przyrostek,
                               std::string_view tresc) {
    fs::create_directories(folder);
    std::string wzor = (folder / (std::string(przedrostek) + "-XXXXXX" + std::string(przyrostek))).string();
    // Replaces the X characters inside wzor itself; the suffix length tells it how many characters
    // after them to leave alone.
    const int fd = ::mkostemps(wzor.data(), static_cast<int>(przyrostek.size()), O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "nie udało się utworzyć pliku tymczasowego");
    sciezka_ = wzor;
    std::size_t zapisane = 0;
    while (zapisane < tresc.size()) {
        const auto n = ::write(fd, tresc.data() + zapisane, tresc.size() - zapisane);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // Saved first, because close and remove may change errno. The file is removed here
            // since the destructor does not run when a constructor throws.
            const int blad = errno;
            ::close(fd);
            std::error_code ec;
            fs::remove(sciezka_, ec);
            throw std::system_error(blad, std::generic_category(), "nie udało się zapisać pliku tymczasowego");
        }
        zapisane += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

PlikTymczasowy::~PlikTymczasowy() {
    std::error_code ec;
    fs::remove(sciezka_, ec);
}

}  // namespace korvana
