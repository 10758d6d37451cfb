#pragma once
// Reading a collection XML back from Rekordbox: each track matched to a
// library file and remembered whole, so the next export gives the DJ's work
// back. The system's own automatic cues and grid are recognised on the way
// back and dropped, so its old analysis is never frozen as manual work.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvana/biblioteka/uklad.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/wspolne/json.h"

namespace korvana::rbimport {

// The library file an entry stands for, or nothing.
using Dopasowanie = std::function<std::optional<std::filesystem::path>(const WpisRekordbox&)>;

// Every TRACK with a Location, as Rekordbox wrote it (times on its axis).
// Automatic cues are told by the times known for the file `dopasowanie`
// gives (by default the decoded location). Throws Blad for malformed XML.
std::vector<WpisRekordbox> wczytaj_xml(const std::filesystem::path& xml, const Dopasowanie& dopasowanie = {});

// The existing file at the location, else the one library track with the
// location's file name (two tracks of that name: none, the match would be a guess).
std::optional<std::filesystem::path> dopasuj(const WpisRekordbox& wpis, PamiecUkladu& uklady,
                                             const std::filesystem::path& folder);

struct Podsumowanie {
    std::size_t w_xml = 0, dopasowane = 0, z_reczna_praca = 0, cue_korvany_pominiete = 0;
    bool plik_korvany = false;
    std::vector<std::string> nieodnalezione;  // the first MAKS_NIEODNALEZIONYCH
    std::size_t nieodnalezionych = 0;
};
void to_json(json& j, const Podsumowanie& p);
inline constexpr std::size_t MAKS_NIEODNALEZIONYCH = 20;

// Reads the XML and replaces the matched files' records whole, in one save.
Podsumowanie scal(const std::filesystem::path& xml, PamiecUkladu& uklady, const std::filesystem::path& folder);

// Where the remembered Rekordbox data and the analysis disagree.
struct Rozbieznosc {
    std::filesystem::path plik;
    std::string pole;  // "BPM" or "tonacja"
    json nasze, rekordbox;
    bool polowa_lub_podwojenie = false;
};
struct Przeglad {
    std::size_t utworow = 0, hot_cue = 0, z_kolorem = 0, z_ocena = 0, zmienne_tempo = 0;
    std::vector<Rozbieznosc> rozbieznosci;  // all of them
};
// Over the remembered entries whose files exist.
Przeglad przeglad();

// An unmatched entry's label: "artist — title", or the location.
std::string _etykieta(const WpisRekordbox& w);

}  // namespace korvana::rbimport
