#pragma once
// The beat grid a Rekordbox export of the file would send, as the grid editor
// shows it. Its times are on the analysis axis (the editor plays the file as
// the decoder reads it); the export adds the file's Rekordbox offset to each.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/siatka.h"
#include "korvana/wspolne/json.h"

namespace korvana::web {

struct SiatkaWidoczna {
    std::optional<double> bpm;
    std::optional<double> first_beat_s;
    int battito = 1;
    std::optional<std::vector<ZnacznikTempa>> znaczniki;  // only a grid of several markers
    std::string zrodlo_siatki;                            // "reczna", "rekordbox" or "analiza"
    std::string tryb_siatki;                              // "dynamiczna" or "stała"
    std::optional<std::string> flaga_siatki;              // the analysis's doubt, when the grid is its
};
// Every key, absent values as null.
void to_json(json& j, const SiatkaWidoczna& s);

// From cached data only: the export's enrichment of the file's record,
// without analysing anything.
SiatkaWidoczna _siatka_widoczna(const std::filesystem::path& plik);

}  // namespace korvana::web
