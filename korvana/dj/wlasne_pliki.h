#pragma once
// Export files land where the DJ's own files may already be (a Rekordbox XML
// or Serato crate of the same name). The system remembers what it wrote;
// any other file in the way is kept as a backup before it is replaced.
#include <filesystem>
#include <optional>
#include <string_view>

namespace korvana::dj {

std::filesystem::path PLIK_EKSPORTOW();  // ~/.korvana/eksporty.json

struct ZapisanyPlik {
    std::filesystem::path sciezka;
    std::optional<std::filesystem::path> kopia;  // the earlier file, kept as NAME.kopia-YYYYMMDD-HHMMSS[-n]
};

// Writes the file atomically, creating missing folders. Throws
// std::system_error / fs::filesystem_error when it cannot be written; the
// file in place is then unchanged. A target named like an audio file (or
// holding a NUL) is refused with Blad niepoprawne.
ZapisanyPlik zapisz_eksport(const std::filesystem::path& cel, std::string_view tresc);

}  // namespace korvana::dj
