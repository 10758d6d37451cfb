#pragma once
// Front end of the beat-grid engine: envelopes, transients weighted by how
// much they look like a kick, tempo, phase, the half-beat decision and the
// strong kicks. A grid phased on the sharpest onset locks onto the off-beat
// open hi-hat of hard techno; this one is phased on the kick: a transient
// taken from the broadband envelope (about 1 ms precision) and weighted by
// the rise of the 40–160 Hz band right after it.
#include <cstddef>
#include <complex>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace korvana::siatka {

inline constexpr int MIN_TRANSJENTOW = 30;
inline constexpr double ZOOM_BPM = 3.0;
inline constexpr double SNAP_BPM = 0.02;
inline constexpr double SNAP_BPM_NIEPEWNE = 0.06;
inline constexpr double PROG_PEWNOSCI = 0.25;  // grid confidence below which a grid is not trusted
inline constexpr double PROG_TRANSJENTU = 0.01;

inline const std::string FLAGA_POL_BITU = "nie da się odróżnić stopy od basu na „i” — sprawdź siatkę uchem";

// Smallest number ≥ n whose only prime factors are 2, 3 and 5.
std::size_t _szybka_dl(std::size_t n);

// Envelope step in samples (11 at 11025 Hz) and the envelope rate.
int krok_obwiedni(int rate);
double fps_obwiedni(int rate);

// Band filtering by zeroing FFT bins, handed out chunk by chunk: `na_kawalek`
// gets the kept range [k0, k1) and the filtered signal y starting at sample y0,
// which reaches at least `margines` samples beyond the kept range on each side
// (where the signal has them). `analityczny`: y is the magnitude of the
// analytic signal (an envelope), else the band-passed signal itself.
//
// Up to DLUGOSC_CALOSCI samples (about 12.7 min at 11025 Hz) the whole signal
// is one transform. Longer files (DJ mixes) are filtered in blocks of about
// 3.2 min with 6 s of overlap on each side, so a 2-hour mix needs tens of
// megabytes for transforms instead of gigabytes; the ringing a block edge
// leaves 6 s away is far below anything the envelopes resolve.
inline constexpr std::size_t DLUGOSC_CALOSCI = std::size_t{1} << 23;

// Scratch of the band filters, reused by the bands one thread computes in a
// row (a whole track needs about 100 MB of it; a fresh set per band costs
// page faults). Dropped with the analysis that made it.
struct ZapasPasm {
    std::vector<std::complex<double>> widmo, Z;
    std::vector<double> a, b;
};

// Spectrum of a whole signal, made once and shared by every band of a track
// (only in the whole-signal mode; long files have none).
struct WidmoCalosci {
    std::size_t L = 0;
    std::vector<std::complex<double>> X;
};
// The signal is staged in `zapas->a` when given, so the bands computed next
// with the same scratch find its pages already mapped.
std::shared_ptr<const WidmoCalosci> _widmo_calosci(std::span<const float> x, ZapasPasm* zapas = nullptr);
// Plans the whole-signal transform of about n samples ahead (planning one of
// millions of points takes as long as running it), e.g. while decoding.
void _przygotuj_widmo(std::size_t n);

using NaKawalek = std::function<void(std::size_t k0, std::size_t k1, std::size_t y0, std::span<const double> y)>;
void _pasmo_blokami(std::span<const float> x, int rate, double lo, double hi, bool analityczny, std::size_t wyrownanie,
                    std::size_t margines, const NaKawalek& na_kawalek, const WidmoCalosci* widmo = nullptr,
                    ZapasPasm* zapas = nullptr);

// One value per step: the maximum of the smoothed band envelope in the step
// (the maximum marks when a hit starts, not its mean energy). Smoothing is
// the centred moving average of numeryka::srednia_ruchoma (at the ends of the
// signal only the samples that exist are averaged).
std::vector<double> _obwiednia_pasma(std::span<const float> x, int rate, double lo, double hi, double wygladzenie_s,
                                     int krok, const WidmoCalosci* widmo = nullptr, ZapasPasm* zapas = nullptr);
std::vector<float> _sygnal_pasma(std::span<const float> x, int rate, double lo, double hi);
std::vector<double> _funkcja_onsetow(std::span<const double> obwiednia);

struct Szczyty {
    std::vector<std::size_t> i;  // envelope index
    std::vector<double> t;       // s
    std::vector<double> sila;
};
Szczyty _szczyty(std::span<const double> d, double fps, double odstep_s = 0.1);

struct Transjenty {
    std::vector<std::size_t> i;
    std::vector<double> t, sila, kick;
    std::vector<double> wagi() const;  // strength × kick weight
};
// Envelopes computed once per track and shared by every later stage.
struct Obwiednie {
    int krok = 11;
    double fps = 0;
    std::vector<double> szeroka;  // 20 Hz – min(10 kHz, rate/2 − 1), 3 ms
    std::vector<double> bas;      // 40–160 Hz, 5 ms
    std::size_t dlugosc_onsetow = 0;
    std::shared_ptr<const WidmoCalosci> widmo;  // for the later bands of the same track
};
// The 40–160 Hz envelope of the front end (callers may compute it beside other work).
std::vector<double> _obwiednia_basu(std::span<const float> x, int rate, const WidmoCalosci* widmo,
                                    ZapasPasm* zapas = nullptr);
// `bas_obok`: the bass envelope already being computed elsewhere.
Transjenty _transjenty(std::span<const float> x, int rate, Obwiednie& obw,
                       std::future<std::vector<double>> bas_obok = {}, ZapasPasm* zapas = nullptr);

// Impulse train given sparsely: envelope indices and weights over `dlugosc` values.
double _bpm_z_autokorelacji(std::span<const std::size_t> idx, std::span<const double> w, std::size_t dlugosc,
                            double fps);
double _bpm_dostroj(std::span<const std::size_t> idx, std::span<const double> w, std::size_t dlugosc, double fps,
                    double b0);
double _snap(double bpm, double tol);

struct Faza {
    double faza = 0;
    double koherencja = 0;
};
Faza _faza(std::span<const double> t, std::span<const double> w, double P);

// How much a hit at sample s falls in pitch: zero-crossing rate just after the
// attack over that 35–75 ms later (a kick is a falling tone, a bass note holds).
double _spadek_tonu(std::span<const float> bas, std::size_t s, int rate);

struct PolBitu {
    double faza = 0;
    std::optional<std::string> flaga;
};
PolBitu _rozstrzygnij_pol_bitu(std::span<const float> x, int rate, std::span<const double> t, std::span<const double> w,
                               double P, double faza, const WidmoCalosci* widmo = nullptr, ZapasPasm* zapas = nullptr);

// Everything the later stages need from the front end.
struct Front {
    Transjenty tr;
    Obwiednie obw;
    double tempo = 0, P = 0, faza = 0, koherencja = 0;
    std::optional<std::string> flaga;
    std::vector<std::size_t> mocne;  // indices of the strong kicks in `tr`
};
// `widmo`, `bas_obok` and `zapas`: what the caller has already made or started for the same track.
std::optional<Front> _front(std::span<const float> x, int rate, std::optional<double> podpowiedz,
                            std::shared_ptr<const WidmoCalosci> widmo = nullptr,
                            std::future<std::vector<double>> bas_obok = {}, ZapasPasm* zapas = nullptr);

// The strong kicks on the grid of phase `faza`: indices of the transients
// within `okno` of a beat from a line that carry at least 35 % of the
// heaviest (all transients' when fewer than 16 lie near the lines).
std::vector<std::size_t> _mocne(std::span<const double> t, std::span<const double> w, double faza, double P,
                                double okno = 0.2);

// Kicks for the listening lamp: (time s, 4 decimals; relative strength ≤ 1.5, 2 decimals).
std::vector<std::pair<double, double>> stopy(std::span<const float> x, int rate, double prog = 0.35);

}  // namespace korvana::siatka
