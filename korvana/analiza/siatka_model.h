#pragma once
// Grid model: the simplest grid that stays on the strong kicks from start to
// end. One constant grid for almost all club music, a few constant-tempo
// segments for a tempo change, a beat-tracked (possibly dynamic) grid for
// live or tape recordings. Works on kick times and weights alone.
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvana::siatka {

inline constexpr int OKNO_BITOW = 16;               // window length in beats (windows start every 8)
inline constexpr double TOL_OKNA_S = 0.005;         // window on the line (tracking model)
inline constexpr double TOL_OKNA_V3_S = 0.008;      // window on the line (comb model)
inline constexpr double TOL_INLIER_S = 0.006;       // kick counted as on a line
inline constexpr double TRAFIENIE_OKNA_S = 0.003;   // window exactly on the line
inline constexpr double DRYF_MAX_S = 0.008;         // largest drift still counted as constant
inline constexpr double ROZJAZD_ZAOKR_S = 0.002;    // drift allowed from rounding the written tempo
inline constexpr double LAPANIE = 0.1;              // beat-tracker capture range, beats
inline constexpr double FLAGA_OKNA_S = 0.012;       // window miss that counts as bad (dynamic)
inline constexpr double UDZIAL_STALEGO = 0.6;       // share on the line for a constant tracking model
inline constexpr double GRZEBIEN_ZAKRES_BPM = 0.15; // comb half-width around the front-end tempo
inline constexpr double GRZEBIEN_KROK_BPM = 0.0005;
inline constexpr double GRZEBIEN_SIGMA_S = 0.002;
inline constexpr int MIN_ODCINEK_BITOW = 64;        // shortest segment when splitting
inline constexpr double ODSTAJE_OKNO_S = 0.015;     // window off the grid
inline constexpr int ODSTAJE_SERIA = 6;             // windows in a row making an off-grid section

inline const std::string FLAGA_DYNAMICZNA =
    "tempo zmienia się w trakcie (nagranie na żywo?) — siatka dynamiczna, sprawdź uchem przejścia";
inline const std::string FLAGA_MALO_STOP = "za mało wyraźnych stóp, żeby sprawdzić siatkę przez cały utwór";

// Tempo marker inside the engine: the grid restarts at `t` with `bpm`;
// `n` numbers grid lines (only differences between markers matter).
struct ZnacznikWew {
    double t = 0;
    double bpm = 0;
    long n = 0;
    bool operator==(const ZnacznikWew&) const = default;
};

struct Okno {
    long start = 0;      // first beat (line number) of the 16-beat window
    double mediana = 0;  // median residual of its kicks, s
    // Enough kicks, but fewer than 6 near a line: kicks of another tempo.
    // Such a window is never on the line and has no meaningful median.
    bool poza = false;
};

struct ModelSiatki {
    std::string tryb = "stała";
    std::vector<ZnacznikWew> znaczniki;
    std::optional<double> bpm_dokladne;
    std::optional<double> odchylka_ms;
    double udzial_na_linii = 0;
    std::optional<std::pair<double, double>> sekcja_obok;  // constant comb model only
    std::optional<double> zle_okno_s;                       // dynamic model only
    std::optional<std::string> flaga;                        // set by the model choice
};

struct WynikGrzebienia {
    double tempo = 0;
    double faza = 0;
    double wynik = 0;
};

// Constant tempo and phase holding the most kick weight on the lines.
std::optional<WynikGrzebienia> _grzebien(std::span<const double> t, std::span<const double> w, double lo, double hi,
                                         double krok = GRZEBIEN_KROK_BPM, double sigma = GRZEBIEN_SIGMA_S);

// 16-beat windows (every 8 beats, at least 6 kicks) of median residuals.
std::vector<Okno> _okna(std::span<const long> n, std::span<const double> reszty);
// The same against the line t = a + n·P, counting only kicks within 0.15·P of a
// line; a stretch of 6 or more kicks of which fewer than 6 lie that near gives
// a window marked `poza`, so a tempo that fits only part of the track cannot
// pass for constant by having no windows where it does not fit.
std::vector<Okno> _okna_v3(std::span<const double> t, double a, double P);

struct Odcinek {
    double a = 0, b = 0;  // first line and period, s
    double bpm = 0;       // exact tempo 60 / b
    std::vector<Okno> okna;
    double udzial = 0;
    long pierwsza = 0, ostatnia = 0;  // lines nearest the earliest and latest kick
};
std::optional<Odcinek> _dopasuj_odcinek(std::span<const double> t, std::span<const double> w, double lo, double hi);

bool _stale_tempo(const std::vector<Okno>& okna);
std::optional<std::pair<double, double>> _sekcja_obok(const std::vector<Okno>& okna, double a, double P);
double _zapis_bpm(double dokladne);
std::vector<ZnacznikWew> _znaczniki_odcinka(double a, double P, long pierwsza, long ostatnia);
std::vector<ZnacznikWew> _znaczniki_co(double a, double P, double zapis, long pierwsza, long ostatnia);

std::optional<ModelSiatki> _model_v3(std::span<const double> t, std::span<const double> w, double B);

struct Prosta {
    double a = 0, b = 0;
    std::vector<double> reszty;  // of every point
};
Prosta _regresja(std::span<const double> n, std::span<const double> t);

struct Bity {
    std::vector<long> n;
    std::vector<double> t;
};
Bity _sledz_bity(std::span<const double> t, double P, double faza);
ModelSiatki _model_siatki(std::span<const long> n, std::span<const double> t, double duration);

// The model choice: comb model, else beat tracking, else one marker at the
// front end's phase. Sets `flaga` as the grid engine reports it.
ModelSiatki _wybierz_model(std::span<const double> t, std::span<const double> w, double tempo, double faza,
                           double duration);

}  // namespace korvana::siatka
