#pragma once
// The operating system's own file and folder dialog: a browser hands over a
// file's bytes but never where it lies, and this tool works on files in place.
// The dialog program is run through a seam so callers can swap the runner.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/wspolne/proces.h"

namespace korvana::odkrywanie {

inline constexpr double TIMEOUT_S = 180.0;
inline constexpr std::string_view PROMPT_FOLDER = "Wskaż folder z muzyką";
inline constexpr std::string_view PROMPT_PLIK = "Wskaż plik playlisty";

// Runs a dialog program: argv and a time limit, as uruchom_proces does.
using Uruchamiacz = std::function<WynikProcesu(const std::vector<std::string>&, const OpcjeProcesu&)>;
// Whether a program can be found on PATH (seam for the Linux dialogs).
using Szukacz = std::function<bool(std::string_view program)>;

struct Wybieracz {
    Uruchamiacz uruchom;  // default: uruchom_proces
    Szukacz jest_program;  // default: looks on PATH
    bool macos;           // default: compiled for macOS

    Wybieracz();
};

enum class WynikWyboru { wybrano, anulowano, niedostepne };

struct Wybor {
    WynikWyboru wynik = WynikWyboru::niedostepne;
    std::string sciezka;    // when chosen
    std::string komunikat;  // Polish sentence when cancelled or unavailable
};

// Whether a native dialog can be shown on this system.
bool dostepny(const Wybieracz& w);
Wybor wybierz_folder(const Wybieracz& w, std::string_view prompt = PROMPT_FOLDER);
Wybor wybierz_plik(const Wybieracz& w, std::string_view prompt = PROMPT_PLIK);

}  // namespace korvana::odkrywanie
