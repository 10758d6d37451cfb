#pragma once
// Library tracks into the files DJ software reads: a Rekordbox XML
// collection with one playlist (tempo, key, beat grid, structure cues and
// hot cues, all on Rekordbox's time axis), an extended M3U8 playlist and
// Serato crates. Every writer takes the same records, in listing order.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/siatka.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/dj/wlasne_pliki.h"
#include "korvana/uzytkownik/hotcue.h"

namespace korvana::dj {

// One track to export; absent fields were not known.
struct UtworEksportu {
    std::string path;  // absolute
    std::string artist, title;
    double duration_s = 0.0;
    std::optional<double> bpm;          // only values above 0 count
    std::optional<std::string> key;     // Camelot code
    std::optional<double> first_beat_s;  // grid anchor, analysis axis; 0 is valid
    std::optional<int> battito;          // bar position of the anchor, 1–4
    std::optional<std::vector<ZnacznikTempa>> siatka_znaczniki;  // multi-tempo grid, analysis axis
    std::optional<std::vector<Znacznik>> znaczniki;  // marks remembered from Rekordbox, analysis axis
    std::string kolor;                   // remembered from Rekordbox, passed through
    std::optional<int> ocena, odtworzen;
    std::string komentarz;
    std::optional<std::vector<Znacznik>> hot_cue;  // set in the dashboard
    std::optional<double> intro_end_s, drop_s, outro_start_s;
    bool bez_analizy = false;
};

// The file's structure-cue record as the export reads it: its tempo hint is
// the tempo analysis. Cached records only, or with `licz` both are computed
// and stored when missing; nothing for a file the decoder cannot read.
std::optional<Cues> cues_pliku(const std::filesystem::path& plik, bool licz);

// A record from the file's name, tags and cached tempo/key (never analyses).
UtworEksportu track_from_file(const std::filesystem::path& plik);
// Every library track (set copies once), sorted by file name.
std::vector<UtworEksportu> collect(PamiecUkladu& uklady, const std::filesystem::path& folder);
// Harmonic set order; tracks without a cached tempo/key record follow in their order.
std::vector<UtworEksportu> w_kolejnosci_setu(std::vector<UtworEksportu> utwory);
// Grid, cues, hot cues and Rekordbox data, in place. Without `licz_brakujace`
// only cached analyses are used (a track without them is marked bez_analizy).
void wzbogac_o_siatke(std::vector<UtworEksportu>& utwory, bool licz_brakujace = true);

// Writers: each creates missing folders and replaces the file (keeping a
// file the system did not write as a backup, reported in `kopie` when given).
std::filesystem::path to_rekordbox_xml(const std::vector<UtworEksportu>& utwory, const std::string& playlista,
                                       const std::filesystem::path& wyjscie,
                                       std::vector<std::filesystem::path>* kopie = nullptr);
// Tracks whose path holds a line break cannot be an M3U8 entry: they are left
// out and their paths listed in `pominiete` when given.
std::filesystem::path to_m3u8(const std::vector<UtworEksportu>& utwory, const std::filesystem::path& wyjscie,
                              std::vector<std::filesystem::path>* kopie = nullptr,
                              std::vector<std::string>* pominiete = nullptr);
std::filesystem::path to_serato_crate(const std::vector<UtworEksportu>& utwory, const std::filesystem::path& skrzynka,
                                      std::vector<std::filesystem::path>* kopie = nullptr);
// One crate per volume under {volume root}/_Serato_/Subcrates, the system
// volume (at `korzen`) first.
std::vector<std::filesystem::path> install_serato_crates(const std::vector<UtworEksportu>& utwory,
                                                         const std::filesystem::path& korzen,
                                                         const std::string& nazwa = "korvana",
                                                         std::vector<std::filesystem::path>* kopie = nullptr);
std::filesystem::path install_serato_crate(const std::vector<UtworEksportu>& utwory, const std::filesystem::path& korzen,
                                           const std::string& nazwa = "korvana",
                                           std::vector<std::filesystem::path>* kopie = nullptr);

// The parts writers share, exposed for their tests.
std::string _xml_rekordbox(const std::vector<UtworEksportu>& utwory, const std::string& playlista,
                           std::map<std::filesystem::path, std::map<std::string, double>>* wyslane = nullptr);
std::string _location(const std::string& sciezka);  // "file://localhost" + percent-encoded path
std::string _kind(const std::filesystem::path& plik);
std::vector<ZnacznikTempa> _znaczniki_tempa(const std::vector<ZnacznikTempa>& znaczniki);
std::string _m3u8(const std::vector<UtworEksportu>& utwory, std::vector<std::string>* pominiete = nullptr);
std::string _skrzynka(const std::vector<UtworEksportu>& utwory);
std::string _sciezka_woluminu(const std::string& sciezka);  // path as Serato resolves it on its volume
std::string _nazwa_skrzynki(const std::string& nazwa);

}  // namespace korvana::dj
