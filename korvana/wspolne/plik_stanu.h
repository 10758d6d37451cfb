#pragma once
#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "korvana/wspolne/json.h"

namespace korvana {

// One JSON state file owned by one part of the system. Every read-modify-write
// runs under a lock shared by all objects for the same path in this process.
// A missing file reads as `pusty`; a damaged one is kept aside as
// NAME.uszkodzony-TIMESTAMP (with a warning) and also reads as `pusty`.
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
    json _czytaj_bez_blokady() const;
    void _zapisz_bez_blokady(const json& wartosc) const;

    std::filesystem::path sciezka_;
    json pusty_;
    mode_t tryb_;
    int wciecie_;
    Zrzut zrzut_;
    std::mutex* mutex_;
};

}  // namespace korvana
