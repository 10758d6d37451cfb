#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <system_error>

namespace korvana {

namespace fs = std::filesystem;

// Replaces `cel` atomically: a uniquely named temporary file in the same
// folder (O_EXCL, created with `tryb`), fsync, rename over the target, fsync
// of the folder. Readers see the old or the new file, never a torn one.
// Throws std::system_error; the temporary file is removed on failure.
void zapisz_atomowo(const fs::path& cel, std::string_view tresc, mode_t tryb = 0644);
// The same, with the content written by `pisz` into the open temporary file
// (its descriptor); what `pisz` throws passes through and nothing is renamed.
void zapisz_atomowo(const fs::path& cel, const std::function<void(int fd)>& pisz, mode_t tryb = 0644);

// Whole file, or nothing when it cannot be read.
std::optional<std::string> czytaj_plik(const fs::path& sciezka);
// The same, with the reason in `ec` when nothing came back (no_such_file_or_directory when it is missing).
std::optional<std::string> czytaj_plik(const fs::path& sciezka, std::error_code& ec);
// At most `maks` bytes from the start: a caller with a size limit asks for one
// byte more than it accepts and never holds more than that.
std::optional<std::string> czytaj_plik(const fs::path& sciezka, std::error_code& ec, std::size_t maks);

// Whether `nazwa` is a temporary file of zapisz_atomowo (".NAME.xxxxxxxxxx.tmp").
bool plik_tymczasowy_zapisu(std::string_view nazwa);
// A write killed midway leaves its temporary file behind; these are removed
// from `folder` (with `w_glab`, its whole tree, never following links) once
// they are older than `wiek`, which no write in progress ever is. Returns how
// many were removed; stops early when `stop` is requested.
inline constexpr std::chrono::minutes WIEK_PORZUCONYCH_TYMCZASOWYCH{10};
std::size_t usun_porzucone_tymczasowe(const fs::path& folder, bool w_glab,
                                      std::chrono::seconds wiek = WIEK_PORZUCONYCH_TYMCZASOWYCH,
                                      std::stop_token stop = {});

// Bytes on disk under a unique name in `folder` (".NAME.xxxxxxxxxx.tmp",
// created exclusively, mode 0600, swept like an abandoned write if the process
// dies), removed when the object goes. Throws std::system_error when it cannot be written.
class PlikChwilowy {
public:
    PlikChwilowy(const fs::path& folder, std::string_view nazwa, std::string_view tresc);
    ~PlikChwilowy();
    PlikChwilowy(const PlikChwilowy&) = delete;
    PlikChwilowy& operator=(const PlikChwilowy&) = delete;
    const fs::path& sciezka() const { return sciezka_; }

private:
    fs::path sciezka_;
};

// "~" and "~/..." expanded with $HOME.
fs::path rozwin_tylde(std::string_view sciezka);
fs::path katalog_domowy();

// Exclusive advisory lock (flock) on a lock file, held for the object's life.
// Excludes other processes; threads of this process must also hold a mutex.
class BlokadaPliku {
public:
    explicit BlokadaPliku(const fs::path& plik_blokady);
    ~BlokadaPliku();
    BlokadaPliku(const BlokadaPliku&) = delete;
    BlokadaPliku& operator=(const BlokadaPliku&) = delete;

private:
    int fd_ = -1;
};

}  // namespace korvana
