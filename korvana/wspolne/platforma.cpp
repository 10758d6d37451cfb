/*
 * Gives the rest of the program one interface to desktop and file system services that differ
 * between macOS and Linux. Opening an address or a folder starts the platform's own tool through
 * uruchom_odlaczony, so success means only that the tool started. The other functions ask the
 * system directly and report failure through their result.
 */
#include "korvana/wspolne/platforma.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#endif

#include <cstdlib>

#include "korvana/wspolne/proces.h"

namespace korvana {

bool otworz_adres(const std::string& adres) {
    return uruchom_odlaczony({TO_MACOS ? "open" : "xdg-open", adres});
}

bool pokaz_w_menedzerze(const std::filesystem::path& sciezka) {
    if (TO_MACOS) return uruchom_odlaczony({"open", "-R", sciezka.string()});
    return uruchom_odlaczony({"xdg-open", sciezka.parent_path().string()});
}

std::optional<std::uint64_t> wolne_miejsce(const std::filesystem::path& sciezka) {
    struct statvfs s {};
    if (::statvfs(sciezka.c_str(), &s) != 0) return std::nullopt;
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 give 4096000. The cast comes
    // first, so the product is computed in 64 bits.
    return static_cast<std::uint64_t>(s.f_bavail) * s.f_frsize;
}

bool klonuj_plik(int zrodlo, int cel) {
#ifdef FICLONE
    return ::ioctl(cel, FICLONE, zrodlo) == 0;
#else
    (void)zrodlo;
    (void)cel;
    return false;
#endif
}

std::vector<std::filesystem::path> katalogi_woluminow() {
    std::vector<std::filesystem::path> wynik;
    std::error_code ec;
    if (TO_MACOS) {
        wynik.push_back("/Volumes");
    } else {
        wynik.push_back("/media");
        wynik.push_back("/run/media");
    }
    std::erase_if(wynik, [&](const auto& p) { return !std::filesystem::is_directory(p, ec); });
    return wynik;
}

std::filesystem::path sciezka_programu() {
    std::error_code ec;
    // Where /proc is absent, as on macOS, this fails and the result is an empty path.
    auto p = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::path() : p;
}

}  // namespace korvana
