#pragma once
// The user's own slskd configuration file (YAML), edited as text line by line
// without a YAML parser: only the values this system owns change; every other
// line, comment, order and indentation of the user stays byte for byte.
// Sections the file lacks go into one managed block between two marker
// comments, replaced whole on every write. The file holds the Soulseek
// password, so it and its backups are owner-only from creation, and the
// password is never returned or logged.
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvana/wspolne/bledy.h"

namespace korvana::soulseek {

inline constexpr const char* ZNACZNIK_POCZATKU = "# === zarządzane przez korvana — nie edytuj ręcznie ===";
inline constexpr const char* ZNACZNIK_KONCA = "# === koniec bloku korvana ===";
inline constexpr const char* KOPIA_PIERWSZA = ".przed-korvana";  // suffix: the text before the first change ever
inline constexpr const char* KOPIA_OSTATNIA = ".kopia-korvana";  // suffix: the text before the latest change

// A section of the file has a form the writer cannot change safely; the file
// stays untouched. Answered with 409.
struct NietypowyZapis : Blad {
    explicit NietypowyZapis(std::string zdanie) : Blad(RodzajBledu::konflikt, std::move(zdanie)) {}
};

// What one write puts into the file.
struct KonfiguracjaSlskd {
    std::string api_key;
    std::filesystem::path downloads;
    std::filesystem::path incomplete;  // empty: left as the file has it
    // Written only when both are known (given, or already in the file): an
    // empty login or password never logs the user out.
    std::string login;
    std::string haslo;
    // Added to the user's shared folders; empty: sharing left as it is.
    std::vector<std::filesystem::path> udostepnione;
};

// Writes the configuration (and its backups) or throws NietypowyZapis,
// Blad niepoprawne (a character YAML cannot carry, a folder that may not be
// shared) or a file-system error; on any failure nothing on disk changes.
void zapisz_konfiguracje(const std::filesystem::path& plik, const KonfiguracjaSlskd& k);

// The file exists and holds a non-empty Soulseek login and password.
bool konto_ustawione(const std::filesystem::path& plik);

// Refuses (Blad niepoprawne) a folder whose sharing would expose the user's
// home folder itself or this system's own state folder.
void sprawdz_udostepnienie(const std::filesystem::path& folder);

// YAML scalar after "key:" → (value, end-of-line comment); double-quoted,
// single-quoted or plain.
std::pair<std::string, std::string> rozbij_skalar(std::string_view tekst);
// A value as a double-quoted YAML string; throws Blad niepoprawne for a lone surrogate.
std::string yaml_tekst(std::string_view wartosc);

}  // namespace korvana::soulseek
