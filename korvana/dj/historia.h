#pragma once
// What the DJ actually played: the dated history playlists of a collection
// XML kept as sessions of library files, and what they say about the
// library — tracks played every time, what follows what, and the dead
// weight (tracks on disk never played). Nothing here deletes anything.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/biblioteka/uklad.h"
#include "korvana/wspolne/json.h"

namespace korvana::historia {

struct Sesja {
    std::string nazwa;
    std::string data;                  // "YYYY-MM-DD" or empty
    std::vector<std::string> sciezki;  // absolute library paths in play order
    int nieodnalezione = 0;            // entries no library file was found for
    bool operator==(const Sesja&) const = default;
};
void to_json(json& j, const Sesja& s);
void from_json(const json& j, Sesja& s);

struct WynikDopisania {
    int wczytane = 0, nowe = 0, juz_znane = 0, razem = 0;
};
void to_json(json& j, const WynikDopisania& w);

struct Pozycja {
    std::string file, path;
    int zagran = 0;
    std::string ostatnio;
};
void to_json(json& j, const Pozycja& p);

struct Przejscie {
    std::string z, na;
    int razy = 0;
};
void to_json(json& j, const Przejscie& p);

struct Podsumowanie {
    int sesji = 0, utworow_granych = 0, w_bibliotece = 0, martwy_balast = 0;
    int procent_martwych = 0;
    std::uint64_t martwe_bajty = 0;  // size of every dead track together
    std::vector<Pozycja> najczestsze, martwe;
    std::vector<Przejscie> ulubione_przejscia;
    std::vector<std::string> zakres_dat;  // earliest and latest, or empty
};
void to_json(json& j, const Podsumowanie& p);

// A session's figures from what is already known of its files: tag lengths
// and cached analyses, never an audio analysis.
struct Metryki {
    long czas_s = 0;
    std::optional<double> bpm_mediana;
    std::vector<std::string> tonacje;  // Camelot keys in play order
    std::string tonacje_opis;          // "first → last" or empty
};

inline constexpr std::size_t NAJCZESTSZYCH = 15;
inline constexpr std::size_t MARTWYCH_W_LISCIE = 40;
inline constexpr std::size_t PRZEJSC = 10;

std::filesystem::path PLIK_HISTORII();  // ~/.korvana/historia.json

std::string rozpoznaj_date(std::string_view nazwa);

// Sessions from the history playlists of the XML (every playlist with
// `wszystkie_playlisty`), resolved to files of the library `folder`, sorted.
// Malformed XML raises the reader's Blad.
std::vector<Sesja> wczytaj_sesje(PamiecUkladu& pamiec, const std::filesystem::path& xml,
                                 const std::filesystem::path& folder, bool wszystkie_playlisty = false);

// Stores the sessions not known yet (by name and date).
WynikDopisania dopisz(const std::vector<Sesja>& nowe);
std::vector<Sesja> sesje();
// Sessions forgotten.
std::size_t wyczysc();
Podsumowanie podsumowanie(PamiecUkladu& pamiec, const std::filesystem::path& folder);
// Per session, in order; each file is looked at once however often it was played.
std::vector<Metryki> metryki(const std::vector<Sesja>& sesje);

// A renamed file keeps its plays.
void przenies(const std::filesystem::path& stara, const std::filesystem::path& nowa);

}  // namespace korvana::historia
