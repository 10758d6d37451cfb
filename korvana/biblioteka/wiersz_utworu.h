#pragma once
// One row of the library listing: tags, stream facts, damage and whatever
// analysis is already cached. Nothing here decodes audio.
#include <filesystem>

#include "korvana/biblioteka/tagi.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/wspolne/json.h"

namespace korvana {

// The row of one library file; `uklad` gives its set membership and may be null.
json _track_row(const std::filesystem::path& sciezka, const Uklad* uklad);

// Rows of many files in the given order as one JSON array text, read on all cores.
struct WierszeJson {
    std::string tablica;  // "[row,row,...]"
    double suma_mb = 0;   // sum of the rows' size_mb
};
WierszeJson wiersze_utworow_json(const std::vector<std::string>& sciezki, const Uklad* uklad);

// The file's tag reading through the same memo (other scans of the library
// reuse what the listing has read); an empty reading when it cannot be stat'ed.
OpisPliku opis_z_pamieci(const std::filesystem::path& sciezka);

// Forgets the per-file memo of tag readings (tests, benchmarks).
void zapomnij_wiersze();

}  // namespace korvana
