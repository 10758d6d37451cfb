#pragma once
// The library's long-lived memos, owned by whoever runs the program (the
// server's context, a command, a test) and passed to what reads the library.
#include "korvana/biblioteka/uklad.h"
#include "korvana/biblioteka/wiersze_biblioteki.h"
#include "korvana/biblioteka/wiersz_utworu.h"

namespace korvana {

struct PamieciBiblioteki {
    PamiecUkladu uklady;
    PamiecOpisow opisy;
    PamiecWierszy wiersze;
};

}  // namespace korvana
