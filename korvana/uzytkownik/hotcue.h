#pragma once
// Hot cues A–H the DJ sets while listening, kept in hotcue.json apart from
// the analysis cache, and how they merge with the cues Rekordbox knows.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana {

// One cue point: a Rekordbox mark, a dashboard hot cue or an automatic cue.
struct Znacznik {
    double start_s = 0.0;
    std::optional<double> koniec_s;  // loops only
    int num = -1;                    // -1 memory cue, 0–7 hot cue A–H
    std::string typ = "0";           // Rekordbox mark type: "0" cue … "4" loop
    std::string nazwa;
    std::string kolor;  // "#RRGGBB" or empty
    bool operator==(const Znacznik&) const = default;
};
// All six fields (the Rekordbox store's form).
void to_json(json& j, const Znacznik& z);
// Absent or mistyped fields keep their defaults.
void from_json(const json& j, Znacznik& z);

namespace hotcue {

inline constexpr std::string_view LITERY = "ABCDEFGH";
inline constexpr std::array<const char*, 8> KOLORY{"#28E214", "#FF127B", "#305AFF", "#FF8C00",
                                                   "#E0D21E", "#A045FF", "#10B176", "#E62828"};
inline constexpr double MAKS_START_S = 21600.0;
inline constexpr std::size_t MAKS_NAZWY = 40;

std::filesystem::path PLIK_HOTCUE();  // ~/.korvana/hotcue.json

// The file's hot cues sorted by slot (empty when none).
std::vector<Znacznik> dla_pliku(const std::filesystem::path& plik);
// Sets slot `num` (replacing its cue) and returns the file's new list. Blad
// niepoprawne "hot cue to sloty A–H (0–7)" or "czas cue poza utworem" (0 ≤ start < 21600 s).
std::vector<Znacznik> ustaw(const std::filesystem::path& plik, int num, double start_s, std::string_view nazwa = "");
// Removes the slot's cue; the file leaves the store with its last cue.
std::vector<Znacznik> usun(const std::filesystem::path& plik, int num);
// Rekordbox memory cues and the Rekordbox hot cues of slots the DJ's own hot
// cues leave free, in stored order, then the own hot cues (the newer decision).
std::vector<Znacznik> scal(const std::vector<Znacznik>& rekordbox, const std::vector<Znacznik>& wlasne);

}  // namespace hotcue
}  // namespace korvana
