#pragma once
// Grid corrections against the audible kick: the click of a composite kick,
// the jump of the whole loudness when there is no click, a steady drift of
// the attacks across the track, a pasted section; then the anchor and the
// downbeat. Each works on envelopes (one value per ~1 ms frame) and grid
// lines in seconds.
#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace korvana::siatka {

inline constexpr int MIN_KICKOW_DO_TAKTU = 32;
// Weakest click rise (relative to the click profile's median) that may move
// the grid: a bump below the profile's own level (a kick with no click at all
// leaves only such) is not a click, and a grid moved 20 ms by it is audible.
inline constexpr double MIN_SILA_KLIKU = 1.0;

// |second difference| of the signal (a 3-sample high-pass that does not smear
// an attack in time, unlike band filters, which ring before it), a centred
// 1 ms moving average, the maximum per envelope step. Streamed: no copy of
// the signal is made.
std::vector<double> _obwiednia_kliku(std::span<const float> x, int rate, int krok);

struct KorektaKliku {
    double przesuniecie_s = 0;
    bool pewna = true;
};
KorektaKliku _korekta_kliku(std::span<const double> klik, std::span<const double> szeroka, double fps,
                            std::span<const double> linie, std::span<const double> bas, std::span<const double> srodek);

// Shift (s) from the jump of the loudness in averaged mid and bass profiles
// whose line lies at index `zero`; 0 when nothing convincing.
double _korekta_glosnosci(std::span<const double> srodek, std::span<const double> bas, std::size_t zero, double fps);

std::optional<double> _dryf_osemek(std::span<const double> klik, std::span<const double> szeroka, double fps,
                                   std::span<const double> linie, double duration);

bool _sekcja_przesunieta(std::span<const double> obw, double fps, std::span<const double> linie, double start,
                         double koniec);

struct Jedynka {
    int klasa = 0;          // downbeats on grid lines with index ≡ klasa (mod 4), counted from the anchor
    double pewnosc = 0.0;
};
Jedynka _jedynka(std::span<const double> bas, std::span<const double> szeroka, std::span<const double> wysokie,
                 double fps, double kotwica, double P, double duration);

struct Kotwica {
    double t = 0;
    long n = 0;
};
// t0, n0: the first marker; `mocne`: flags of the strong kicks among the transients.
Kotwica _kotwica(std::span<const double> t, std::span<const double> sila, std::span<const double> wagi,
                 std::span<const char> mocne, double t0, long n0, double P, std::size_t znacznikow,
                 double poczatek_muzyki);

}  // namespace korvana::siatka
