#pragma once
// Structure cues of a track: the exact first beat (the grid anchor) and the
// cue points of its energy course: intro end, drop, outro start, all on
// downbeats. One whole-file decode at 11025 Hz feeds the short-time
// envelopes and the beat-grid engine. A long file (a 2-hour DJ mix) gets the
// same analysis: the frames are summed as they go and the grid's band
// filters run in blocks, so memory stays under 1 GB (about 0.8 GB, most of
// it the decoded samples themselves).
#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/siatka.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json.h"

namespace korvana {

struct Cues {
    double duration_s = 0;
    double first_beat_s = 0;
    double intro_end_s = 0;
    double outro_start_s = 0;
    std::optional<double> drop_s;
    int battito = 1;
    std::optional<double> bpm_siatki;
    std::optional<double> pewnosc_siatki;
    std::optional<double> pewnosc_taktu;
    std::optional<std::vector<ZnacznikTempa>> znaczniki;
    std::optional<std::string> tryb_siatki;
    std::optional<std::string> flaga_siatki;
    std::optional<double> odchylka_siatki_ms;
    std::optional<double> bpm_dokladne;
    // The tempo hint this record was computed with (0: none). A cached record
    // made with another hint is recomputed, so a wrong-octave tag read once
    // cannot decide the grid for every later reader.
    double podpowiedz_bpm = 0;
};
void to_json(json& j, const Cues& c);
void from_json(const json& j, Cues& c);

namespace cues {

inline constexpr int SR = 11025;
inline constexpr const char* RODZAJ = "cues";
// Whether the fields of a stored record have their types.
bool rekord_pasuje(const json& j);
// The stored result: name, algorithm version, and validity — a record stands
// only for the tempo hint it was made with (the input: the hint, 0 for none).
extern const cache::Rodzaj W_CACHE;
inline constexpr std::size_t RAMKA = 1024, SKOK = 512;
inline constexpr double FPS = static_cast<double>(SR) / SKOK;
inline constexpr double OPOZNIENIE_OKNA_S = RAMKA / (2.0 * SR);
inline constexpr double LOW_HZ = 250.0;
inline constexpr double SMOOTH_S = 0.75, SUSTAIN_S = 3.0, DROP_WIN_S = 2.5, MIN_LEN_S = 3.0, EPS = 0.05;
inline constexpr double NOWOSC_DB = 1.5, PRZEJSCIE_DB = 3.0;
inline constexpr int OKNO_TAKTOW = 2, WSTEP_MIN_TAKTOW = 2, INTRO_MAX_TAKTOW = 32, OUTRO_MIN_TAKTOW = 4;

// Mono samples of the whole file at SR. Raises dekoder::BladDekodera when the
// decoder cannot run, fails or times out; empty when nothing was decodable.
std::vector<float> _decode(const std::filesystem::path& plik, double duration = 0.0);

// Per-frame envelopes (frames of 1024, hop 512, symmetric Hann).
struct Obwiednie {
    std::vector<double> total, low, flux;
};
Obwiednie _envelopes(std::span<const float> x);

// Per-frame band powers.
struct Pasma {
    std::vector<double> sub, low, lowmid, mid, high, total;
};
Pasma _pasma(std::span<const float> x);

struct Poziomy {
    double floor = 0, full = 1;
};
Poziomy _levels(std::span<const double> obw);
std::size_t _poczatek_muzyki(std::span<const double> total);
double faza_siatki(std::span<const double> flux, double tempo);
double _first_beat(std::span<const double> flux, std::span<const double> total, std::optional<double> tempo);
std::size_t _intro_end(std::span<const double> low, std::size_t start);
std::size_t _outro_start(std::span<const double> total);
std::optional<std::size_t> _drop(std::span<const double> total, std::size_t start, std::size_t koniec);

// Cues of decoded samples (`duration` from the probe, 0 when it gave none).
Cues analyze_samples(std::span<const float> x, double duration, std::optional<double> tempo);
Cues analyze(const std::filesystem::path& plik, std::optional<double> tempo);
// The same analysis fed with a decode's samples as they arrive (several
// analyses may share one decode); the decode must use opcje().
class Zbieracz {
public:
    Zbieracz(double duration, std::optional<double> tempo);  // duration as probed
    ~Zbieracz();
    const dekoder::OpcjePcm& opcje() const { return opcje_; }
    void dodaj(std::span<const float> blok);
    Cues wynik();  // once, after the last block

private:
    struct Stan;
    dekoder::OpcjePcm opcje_;
    std::unique_ptr<Stan> stan_;
};
// Through the cache (kind `cues`): a record made with another tempo hint is
// recomputed. Decoder failures raise and are never stored.
Cues analyze_cached(const std::filesystem::path& plik, std::optional<double> tempo);
// The input of W_CACHE for a tempo hint.
json podpowiedz(std::optional<double> tempo);

}  // namespace cues
}  // namespace korvana
