#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana {

// One JSON state file owned by one part of the system. Every read-modify-write
// runs under a lock shared by all objects for the same path in this process.
// A missing file reads as `pusty`; a damaged one is kept aside as
// NAME.uszkodzony-TIMESTAMP (with a warning) and also reads as `pusty`.
// A file that exists but cannot be read (permissions, a disk error) reads as
// `pusty` with a warning, and is never written over: zapisz and zmien throw
// Blad wewnetrzny instead, so nothing the user cannot see is lost.
// Each file keeps its own layout on disk: an indentation (-1 writes one line),
// or a writer of its own where the order of keys is fixed.
class PlikStanu {
public:
    using Zrzut = std::string (*)(const json&);

    PlikStanu(std::filesystem::path sciezka, json pusty = json::object(), mode_t tryb = 0644, int wciecie = 2,
              Zrzut zrzut = nullptr);

    json czytaj() const;
    void zapisz(const json& wartosc) const;
    // Runs `zmiana` on the current value under the lock and saves the result.
    json zmien(const std::function<void(json&)>& zmiana) const;

    const std::filesystem::path& sciezka() const { return sciezka_; }

private:
    json _czytaj_bez_blokady(bool do_zmiany) const;
    void _zapisz_bez_blokady(const json& wartosc) const;

    std::filesystem::path sciezka_;
    json pusty_;
    mode_t tryb_;
    int wciecie_;
    Zrzut zrzut_;
    std::mutex* mutex_;
};

// Moves a damaged file aside as "NAME.uszkodzony-TIMESTAMP" (with "-2", "-3"
// … when that name is taken, so no earlier copy is lost) and warns about it
// on stderr and in ostrzezenia_plikow, naming it `co`. Returns the new path,
// empty when the move failed.
std::filesystem::path odloz_uszkodzony(const std::filesystem::path& plik, const char* co);

// Polish sentences about state files found damaged or unreadable in this
// process, for files lying inside one of `foldery`; oldest first.
std::vector<std::string> ostrzezenia_plikow(const std::vector<std::filesystem::path>& foldery);

}  // namespace korvana
