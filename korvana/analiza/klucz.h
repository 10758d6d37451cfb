#pragma once
// The key estimator that works on mono audio (normally 11025 Hz, up to 480 s),
// and the names of the key it finds.
#include <memory>
#include <span>
#include <string>

namespace korvana::harmonic {

struct NazwyKlucza {
    std::string dluga;    // "A minor", "C major"
    std::string krotka;   // tag form: "Am", "C"
    std::string camelot;  // "8A", "8B"
};
// `tonika` is taken modulo 12; `tryb` is "major" or "minor".
NazwyKlucza _key_names(int tonika, const std::string& tryb);

inline constexpr int K_SR = 11025;
inline constexpr int K_NFFT = 8192;
inline constexpr int K_HOP = 4096;
inline constexpr int K_MIDI_MIN = 24;
inline constexpr int K_NUT = 82;
inline constexpr int K_BAS_OD = 28, K_BAS_DO = 51;
inline constexpr int K_SROD_OD = 52, K_SROD_DO = 95;
inline constexpr int K_WYBIEL = 18;
inline constexpr double K_ALIKW_S = 0.7;
inline constexpr int K_ALIKW_H = 8;
inline constexpr int K_NNLS_IT = 30;
inline constexpr double K_TERCJA_MIN = 0.1;
inline constexpr double K_TERCJA_PELNA = 0.5;
inline constexpr double K_TERCJA_ROZNICA = 0.5;  // thirds contrast that decides the mode alone (3 : 1)
inline constexpr double K_MOLL = 0.03;
inline constexpr double K_SKALA_TONIKI = 0.2;
inline constexpr double K_SKALA_TRYBU = 0.25;
inline constexpr double K_PEWNOSC_BEZ_TERCJI = 0.3;
inline constexpr int K_PACZKA = 128;  // frames per batch

struct WynikKlucza {
    int tonika = 0;              // pitch class 0–11
    std::string tryb = "minor";  // "major" / "minor"
    double pewnosc = 0.0;        // 0–1, not rounded
    std::string alternatywa;     // Camelot code of the second choice, or empty
};

WynikKlucza _key_from_signal(std::span<const float> probki, int czestotliwosc);
// The same with the tuning already measured (`_strojenie` of these samples).
WynikKlucza _key_from_signal(std::span<const float> probki, int czestotliwosc, double odchylka);

// Deviation of the recording's tuning from A4 = 440 Hz, in semitones (−0.5…0.5).
double _strojenie(std::span<const float> probki, int czestotliwosc);

// The same tuning measured while the samples arrive, so that pass runs
// beside the decoder: after the last call `odchylka` equals `_strojenie` of
// all the samples.
class StrojenieStrumienia {
public:
    explicit StrojenieStrumienia(int czestotliwosc);
    ~StrojenieStrumienia();
    StrojenieStrumienia(const StrojenieStrumienia&) = delete;
    StrojenieStrumienia& operator=(const StrojenieStrumienia&) = delete;
    // `dotad`: every sample so far (the buffer only grows); measures the frames that became whole.
    void dodaj(std::span<const float> dotad);
    double odchylka(std::span<const float> wszystkie);

private:
    struct Stan;
    std::unique_ptr<Stan> stan_;
};

}  // namespace korvana::harmonic
