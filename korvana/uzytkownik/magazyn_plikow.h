#pragma once
// The DJ's own per-file work (hot cues, manual grids) lives in small state
// files keyed by the audio file, apart from the analysis cache, so it
// survives retagging, re-analysis and cache clearing.
#include <filesystem>
#include <functional>
#include <string>

#include "korvana/wspolne/json.h"
#include "korvana/wspolne/plik_stanu.h"

namespace korvana {

// The key under which every per-file store keeps a file: absolute, NFC.
std::string klucz_pliku(const std::filesystem::path& plik);

// One state file of entries by klucz_pliku, written atomically under its lock.
class MagazynPlikow {
public:
    explicit MagazynPlikow(std::filesystem::path sciezka);

    // The file's entry; null when it has none.
    json wpis(const std::filesystem::path& plik) const;
    // Runs `zmiana` on the file's entry (null when none) under the lock; an
    // entry left null leaves the store. A file without an entry is left
    // alone (nothing written) when `tylko_istniejacy`. True when it had an entry.
    bool zmien(const std::filesystem::path& plik, const std::function<void(json& wpis)>& zmiana,
               bool tylko_istniejacy = false) const;

private:
    PlikStanu plik_;
};

}  // namespace korvana
