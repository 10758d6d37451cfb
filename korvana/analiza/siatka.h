#pragma once
// Beat grid anchored on the kick drum: the entry point `oszacuj` (front end,
// grid model, corrections, anchor, downbeat) and the small operations other
// modules use to read a grid.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana {

// A tempo marker: the grid restarts at `t` with `bpm`; `battito` is the bar
// position (1–4) of the beat lying exactly at `t`.
struct ZnacznikTempa {
    double t = 0;
    double bpm = 0;
    int battito = 1;
    bool operator==(const ZnacznikTempa&) const = default;
};
void to_json(json& j, const ZnacznikTempa& z);
void from_json(const json& j, ZnacznikTempa& z);

struct Siatka {
    double bpm = 0;           // written tempo of the first marker
    double first_beat_s = 0;  // the anchor
    int battito = 1;
    double pewnosc = 0.0;        // phase coherence of the weighted kicks
    double pewnosc_taktu = 0.0;  // downbeat confidence
    int kickow = 0;
    std::string opis;
    std::vector<ZnacznikTempa> znaczniki;
    std::string tryb = "stała";
    std::optional<double> bpm_dokladne;
    std::optional<double> odchylka_ms;
    std::optional<std::string> flaga;
};
void to_json(json& j, const Siatka& s);

namespace siatka {

inline const std::string FLAGA_ZLOZONA =
    "stopa złożona (klik i korpus osobno) — siatka ustawiona na klik, sprawdź uchem, czy trafia";
inline const std::string FLAGA_NIEWYRAZNA = "stopa niewyraźna — siatka może leżeć obok, sprawdź uchem";

// The grid of a whole track (mono samples), or none when there is nothing to
// anchor it on (under 10 s of audio, fewer than 30 transients, no kick).
// The hint decides the tempo octave; the start of music keeps the anchor out
// of the silence or noise before the first sound.
std::optional<Siatka> oszacuj(std::span<const float> x, int rate, std::optional<double> podpowiedz,
                              double poczatek_muzyki = 0.0);

// Downbeat times of a grid given by its markers.
std::vector<double> jedynki_taktu(std::span<const ZnacznikTempa> znaczniki, double duration);
// The nearest downbeat (the time itself when there is none).
std::optional<double> do_taktu(std::optional<double> t, std::span<const double> jedynki);
// Bar position of the anchor when downbeats lie on lines with index ≡ b (mod 4).
int battito_dla(int b);
// Every beat (time, 4 decimals; position in bar 1–4), also back to 0 s.
std::vector<std::pair<double, int>> bity_siatki(double tempo, double first_beat, int battito,
                                                std::span<const ZnacznikTempa> znaczniki, double duration);

}  // namespace siatka
}  // namespace korvana
