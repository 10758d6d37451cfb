/*
 * Scoped helpers that change the file system, the environment or the thread's identity in the
 * constructor and undo it in the destructor.
 */
#include "tests/wsparcie/katalog_testowy.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/fsuid.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace korvana::testy {

KatalogTestowy::KatalogTestowy() {
    std::string wzor = (std::filesystem::temp_directory_path() / "korvana-test-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, hence the writable buffer.
    if (!::mkdtemp(wzor.data())) throw std::runtime_error("mkdtemp");
    sciezka_ = wzor;
}

KatalogTestowy::~KatalogTestowy() {
    // The error code keeps a failed removal from throwing out of a destructor.
    std::error_code ec;
    std::filesystem::remove_all(sciezka_, ec);
}

DomTestowy::DomTestowy() {
    if (const char* h = std::getenv("HOME")) {
        poprzedni_ = h;
        byl_ = true;
    }
    ::setenv("HOME", katalog_.sciezka().c_str(), 1);
}

// HOME is restored before katalog_, a member, removes the folder.
DomTestowy::~DomTestowy() {
    if (byl_)
        ::setenv("HOME", poprzedni_.c_str(), 1);
    else
        ::unsetenv("HOME");
}

ZmiennaTestowa::ZmiennaTestowa(std::string nazwa, const std::string& wartosc) : nazwa_(std::move(nazwa)) {
    // Copied first, because setenv may invalidate getenv's pointer.
    if (const char* v = std::getenv(nazwa_.c_str())) {
        poprzednia_ = v;
        byla_ = true;
    }
    if (wartosc.empty())
        ::unsetenv(nazwa_.c_str());
    else
        ::setenv(nazwa_.c_str(), wartosc.c_str(), 1);
}

ZmiennaTestowa::~ZmiennaTestowa() {
    if (byla_)
        ::setenv(nazwa_.c_str(), poprzednia_.c_str(), 1);
    else
        ::unsetenv(nazwa_.c_str());
}

NieczytelnyPlik::NieczytelnyPlik(std::filesystem::path plik) : plik_(std::move(plik)) {
    ::chmod(plik_.c_str(), 0);
    root_ = ::geteuid() == 0;
    if (root_) {
        constexpr uid_t NOBODY = 65534;
        ::setfsuid(NOBODY);
        // setfsuid reports no errors and returns the previous id, so the second call shows whether
        // the first took effect.
        if (::setfsuid(NOBODY) != static_cast<int>(NOBODY)) return;  // the call answers with the current id
    }
    // A real open settles it: dziala_ is true only if reading fails.
    const int fd = ::open(plik_.c_str(), O_RDONLY | O_CLOEXEC);
    dziala_ = fd < 0;
    if (fd >= 0) ::close(fd);
}

NieczytelnyPlik::~NieczytelnyPlik() {
    // Root's identity must return first, or chmod on a file of root's would be refused.
    if (root_) ::setfsuid(0);
    ::chmod(plik_.c_str(), 0644);
}

void zapisz_tekst(const std::filesystem::path& sciezka, const std::string& tresc) {
    std::filesystem::create_directories(sciezka.parent_path());
    std::ofstream(sciezka, std::ios::binary) << tresc;
}

}  // namespace korvana::testy
