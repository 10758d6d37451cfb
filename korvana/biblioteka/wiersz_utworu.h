#pragma once
// One row of the library listing: tags, stream facts, damage and whatever
// analysis is already cached. Nothing here decodes audio.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <unordered_map>

#include "korvana/biblioteka/tagi.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/wspolne/json.h"

namespace korvana {

// Tag readings by path, valid while the file keeps its size and mtime: a
// repeated listing costs a stat per file instead of opening every file, and
// other scans of the library reuse what the listing has read. Thread-safe.
class PamiecOpisow {
public:
    // An empty reading when the file cannot be stat'ed.
    OpisPliku opis(const std::filesystem::path& sciezka);
    // For a file already stat'ed.
    OpisPliku _opis(const std::string& sciezka, const struct stat& st);

private:
    struct Wpis {
        std::int64_t rozmiar = -1, mtime_ns = 0;
        OpisPliku opis;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Wpis> wpisy_;
};

// The row of one library file; `uklad` gives its set membership and may be null.
json _track_row(PamiecOpisow& opisy, const std::filesystem::path& sciezka, const Uklad* uklad);

// Rows of many files in the given order as one JSON array text, read on all cores.
struct WierszeJson {
    std::string tablica;  // "[row,row,...]"
    double suma_mb = 0;   // sum of the rows' size_mb
};
WierszeJson wiersze_utworow_json(PamiecOpisow& opisy, const std::vector<std::string>& sciezki, const Uklad* uklad);

}  // namespace korvana
