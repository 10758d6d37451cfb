#pragma once
// What the system remembers of Rekordbox per library file (marks, grid,
// colour, rating, play count, comment: the DJ's work there), and which
// automatic cues the system itself sent, so a round trip can tell its own
// old intro/drop/outro from the DJ's manual marks instead of freezing them.
// Times here are on Rekordbox's axis, as Rekordbox writes them.
#include <array>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvana/uzytkownik/hotcue.h"
#include "korvana/wspolne/json.h"

namespace korvana::rbimport {

struct TempoRb {
    double inizio_s = 0.0;
    double bpm = 0.0;
    std::string metro = "4/4";
    int battito = 1;
    bool operator==(const TempoRb&) const = default;
};
void to_json(json& j, const TempoRb& t);

struct WpisRekordbox {
    std::string location;
    std::string artist, title;
    std::optional<double> bpm;
    std::string tonality;
    std::optional<double> first_beat_s;
    int battito = 1;
    std::string kolor;
    std::optional<int> ocena;
    std::optional<int> odtworzen;
    std::string komentarz;
    std::vector<TempoRb> tempa;
    std::string zrodlo;  // "rekordbox" or "korvana"; empty in records of earlier versions
    std::vector<Znacznik> znaczniki;
    int pominiete_cue_korvany = 0;  // not stored

    // Marks, colour, rating, play count or comment: something the DJ did.
    bool reczna_praca() const;
    bool operator==(const WpisRekordbox&) const = default;
};
void to_json(json& j, const WpisRekordbox& w);
void from_json(const json& j, WpisRekordbox& w);

struct CueKorvany {
    const char* nazwa;
    int num;
};
inline constexpr std::array<CueKorvany, 3> CUE_KORVANY{{{"intro", 0}, {"drop", 1}, {"outro", 2}}};
inline constexpr double TOLERANCJA_CUE_S = 0.02;
inline constexpr std::size_t MAKS_WYSLANYCH = 5;

std::filesystem::path PLIK_REKORDBOX();  // ~/.korvana/rekordbox.json
std::filesystem::path PLIK_WYSLANYCH();  // ~/.korvana/rekordbox-wyslane.json

using CzasyCue = std::map<std::string, std::vector<double>>;  // cue name -> times

std::optional<WpisRekordbox> dla_pliku(const std::filesystem::path& plik);
std::map<std::string, WpisRekordbox> wszystkie();
// Entries forgotten: the file's, or all of them without a path.
std::size_t wyczysc(const std::optional<std::filesystem::path>& plik = std::nullopt);
// Stores the entries (replacing the files' earlier ones). Non-finite numbers
// are not stored: such a tempo or time is left out.
void zapamietaj(const std::map<std::filesystem::path, WpisRekordbox>& wpisy);
// A renamed file keeps its remembered work (and sent cues).
void przenies(const std::filesystem::path& stara, const std::filesystem::path& nowa);

CzasyCue wyslane_cue(const std::filesystem::path& plik);
// Every file's sent cues in one read, by NFC path: for a whole collection at once.
std::map<std::string, CzasyCue> wszystkie_wyslane();
// Times just written into an XML, per file and cue name; never fails.
void zapamietaj_wyslane(const std::map<std::filesystem::path, std::map<std::string, double>>& wyslane);

// Every time the system's own cue of this name could have: the cue analysis,
// the same shifted onto Rekordbox's axis, and the times it sent.
CzasyCue _wartosci_korvany(const std::filesystem::path& plik);
// The same with the file's sent cues already read.
CzasyCue _wartosci_korvany(const std::filesystem::path& plik, const CzasyCue& wyslane);
// One of the system's automatic cues: its name in its slot, a plain cue
// without end, from the system's own XML or within TOLERANCJA_CUE_S of a known time.
bool _cue_korvany(const Znacznik& z, bool wlasny_plik, const CzasyCue* znane);
// Whether the mark has the name, slot, type and form of an automatic cue.
bool _kandydat(const Znacznik& z);

}  // namespace korvana::rbimport
