#pragma once
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvana {

namespace fs = std::filesystem;

// Replaces `cel` atomically: a uniquely named temporary file in the same
// folder (O_EXCL, created with `tryb`), fsync, rename over the target, fsync
// of the folder. Readers see the old or the new file, never a torn one.
// Throws std::system_error; the temporary file is removed on failure.
void zapisz_atomowo(const fs::path& cel, std::string_view tresc, mode_t tryb = 0644);

// Whole file, or nothing when it cannot be read.
std::optional<std::string> czytaj_plik(const fs::path& sciezka);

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
