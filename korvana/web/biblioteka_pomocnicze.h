#pragma once
// Library helpers of every endpoint that names library files: the path
// safety rules and how paths appear in answers.
#include <filesystem>
#include <string>
#include <vector>

namespace korvana::web {

struct Kontekst;

// Every file or folder name taken from a request passes here before any
// file-system call. Throws Blad niepoprawne on NUL or another control character.
void _sprawdz_nazwe(const std::string& wartosc);

// A path from a request joined to the library folder (an absolute value
// replaces it) and normalised, after _sprawdz_nazwe. When nothing lies there,
// the form with the "%XX" bytes of a non-UTF-8 name undone (as _rel writes it).
std::filesystem::path _sciezka_z_zadania(const Kontekst& k, const std::string& wartosc);

// A library file parameter as an absolute path to an existing file in the
// library; a value that is not such a file is looked up by its base name.
// Containment is checked after resolving symlinks. Throws Blad niepoprawne "brak
// nazwy pliku" or "ścieżka poza biblioteką", nie_znaleziono "nie ma takiego pliku".
std::filesystem::path _safe(Kontekst& k, const std::string& wartosc);

// For endpoints that may touch files outside the library: the path is one of
// the extra files, or lies (after resolving symlinks) in the library, the
// downloads folder or a folder the user picked.
bool _within_allowed(const Kontekst& k, const std::filesystem::path& sciezka);
std::vector<std::filesystem::path> _allowed_roots(const Kontekst& k);

// The path relative to the library folder, as every answer names files
// (bytes that are not UTF-8 as "%XX", see nazwa_do_api).
std::string _rel(const Kontekst& k, const std::filesystem::path& sciezka);
// The base name, written the same way.
std::string _nazwa(const std::filesystem::path& sciezka);

// The library's tracks (set copies excluded), sorted. Throws Blad nie_znaleziono
// when the library folder does not exist.
std::vector<std::filesystem::path> _paths(Kontekst& k);

}  // namespace korvana::web
