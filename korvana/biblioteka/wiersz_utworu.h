#pragma once
// One row of the library listing: tags, stream facts, damage and whatever
// analysis is already cached. Nothing here decodes audio; korvana/web writes it.
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "korvana/biblioteka/cache.h"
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

// One row of the library listing. Fields taken from a stored analysis keep
// the stored value (null when absent or of another type).
struct WierszUtworu {
    std::string file, rel;  // names as the API writes them (see nazwa_do_api)
    std::string artist, title, ext;
    json genre, album, year, comment;  // from the tags; null when they lack it
    int sr = 0;
    std::optional<int> bits;
    long long duration = 0;  // whole seconds
    bool uszkodzony = false;
    json uwaga;  // a Polish note on damage, or null
    double size_mb = 0;
    bool has_cover = false;
    std::vector<std::string> w_setach;  // set folders using the track
    json bpm, camelot, key, key_conf;
    bool analyzed = false;
    json quality, quality_note;
    std::optional<json> bitrate_kbps;  // only when the file has a quality record
};

// The row of one library file; `uklad` gives its set membership and may be null.
WierszUtworu wiersz_utworu(PamiecOpisow& opisy, const std::filesystem::path& sciezka, const Uklad* uklad);

// The kinds of stored results a row shows.
const std::vector<std::string>& RODZAJE_WIERSZA();
// The same for a file already stat'ed (`st` null when it cannot be), its
// stored results looked up in a snapshot of the stores.
WierszUtworu wiersz_utworu(PamiecOpisow& opisy, const std::string& sciezka, const struct stat* st, const Uklad* uklad,
                           const cache::Migawka& analizy);
// Threads for building many rows.
unsigned WATKI_WIERSZY();

// Rows of many files in the given order, read on all cores.
std::vector<WierszUtworu> wiersze_utworow(PamiecOpisow& opisy, const std::vector<std::string>& sciezki,
                                          const Uklad* uklad);

}  // namespace korvana
