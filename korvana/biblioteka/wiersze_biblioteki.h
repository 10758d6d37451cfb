#pragma once
// The library's rows kept between listings, and the change signal built on
// them. A listing re-reads nothing for a file whose size and mtime are the
// same and whose analysis stores did not change: it concatenates the rows
// written last time. Whenever a row is rebuilt and comes out different (an
// analysis stored by anyone, this process or another, tags written, a file
// added), or a track leaves the library (removed, trashed, turned into a set
// copy), the library's version advances and that row carries the new
// version. So writers call nothing: the memo notices what changed by itself.
//
// The dashboard polls
//   GET /api/tracks/zmiany?od=<wersja>
// with the `wersja` of its last answer (GET /api/tracks carries one too) and gets
//   {"wersja": n, "tracks": [rows changed since], "usuniete": [rel of rows gone]}
// or, when `od` is not one this memo can answer from (another server run,
// another library folder, older than the remembered removals),
//   {"wersja": n, "pelne": true}: reload the whole listing.
// Versions start from the wall clock in microseconds, so a restarted server
// never answers a version handed out by an earlier run as its own.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvana/biblioteka/uklad.h"
#include "korvana/biblioteka/wiersz_utworu.h"

namespace korvana {

// One track's row as last built: the row, its written text and the version
// at which it last changed.
struct WpisWiersza {
    WierszUtworu wiersz;
    std::string tekst;
    std::uint64_t wersja = 0;
};

// Writes a row's text (the web layer's row writer).
using PiszWiersz = std::function<void(std::string& wyjscie, const WierszUtworu& w)>;

struct ListaWierszy {
    std::uint64_t wersja = 0;
    std::shared_ptr<const Uklad> uklad;
    std::vector<std::shared_ptr<const WpisWiersza>> wiersze;  // in the layout's track order
};

struct ZmianyWierszy {
    std::uint64_t wersja = 0;
    bool pelne = false;  // `od` cannot be answered: reload everything
    std::vector<std::shared_ptr<const WpisWiersza>> wiersze;  // changed since `od`, in track order
    std::vector<std::string> usuniete;                        // `rel` of rows gone since `od`
};

// Thread-safe; owned with the other library memos.
class PamiecWierszy {
public:
    PamiecWierszy();

    // Every track's row, rebuilding only what may have changed. Throws like
    // PamiecUkladu::wczytaj.
    ListaWierszy lista(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder,
                       const PiszWiersz& pisz);
    // What changed since version `od` (checks the library the way `lista` does).
    ZmianyWierszy od(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder,
                     const PiszWiersz& pisz, std::uint64_t od);

private:
    struct Stan;
    std::shared_ptr<Stan> stan_;
};

}  // namespace korvana
