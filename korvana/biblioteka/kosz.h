#pragma once
// Nothing deletes a music file: removal moves it into a trash folder beside
// it, with a note of where each file came from, and restoring puts it back
// exactly there — never over another file.
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvana::kosz {

namespace fs = std::filesystem;

inline constexpr std::string_view KOSZ = "_korvana_kosz";
inline constexpr std::string_view NOTKA = ".korvana_kosz.json";

struct WpisKosza {
    fs::path w_koszu;  // the file in the trash
    fs::path skad;     // where it came from
    double mb = 0;     // size in MB, one decimal
    double kiedy = 0;  // when it was moved (status-change time, epoch seconds)
};

// "{file's folder}/_korvana_kosz".
fs::path katalog_kosza(const fs::path& sciezka);
bool w_koszu(const fs::path& sciezka);

// Moves the file into the trash (beside it unless `kosz` is given) under a
// free name and returns its new path. Throws fs::filesystem_error.
fs::path do_kosza(const fs::path& sciezka, const std::optional<fs::path>& kosz = std::nullopt);

// Where a file in the trash came from: the note, else the folder above the trash.
fs::path skad(const fs::path& w_koszu);

// Moves the file back to where it came from and returns that path. Throws
// Blad: niepoprawne "to nie jest plik z kosza korvany" or "ścieżka poza
// biblioteką" (with `korzen`, for either path outside it), nie_znaleziono "nie ma
// takiego pliku w koszu", konflikt "plik o tej nazwie już wrócił na miejsce"
// (nothing is ever overwritten); fs::filesystem_error when the move fails.
fs::path przywroc(const fs::path& w_koszu, const std::optional<fs::path>& korzen = std::nullopt);

// Files in every trash folder under `korzen`, newest first.
std::vector<WpisKosza> zawartosc(const fs::path& korzen);

}  // namespace korvana::kosz
