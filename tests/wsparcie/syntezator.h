#pragma once
// A small seeded synthesiser of club-style test tracks with a known tempo,
// key, beat positions and sections, and helpers that encode it with the real
// ffmpeg. Same parameters and seed → the same samples, on every run.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace korvana::testy {

struct ParametrySyntezy {
    double sekundy = 90.0;      // length of the track
    int czestotliwosc = 44100;  // sample rate, Hz
    int kanaly = 1;             // 1, or 2 (the same mix, hats and claps panned apart)
    std::uint32_t ziarno = 1;   // seeds every noise source (hats, claps, crash, click)

    // Tempo and beats. Beat 1 falls at `pierwsze_uderzenie_s`; bars have `metrum` beats.
    double bpm = 128.0;
    double pierwsze_uderzenie_s = 0.0;
    int metrum = 4;
    // Optional tempo change: from `zmiana_s` the tempo moves linearly to
    // `bpm_po` over `zmiana_dlugosc_s` seconds (0: a jump), then stays there.
    std::optional<double> bpm_po;
    double zmiana_s = 0.0;
    double zmiana_dlugosc_s = 0.0;

    // Harmony. Pitch class of the tonic (0 = C … 9 = A) and the mode; the
    // chords are given as roots in semitones above the tonic and take their
    // thirds and fifths from the key's natural scale, one chord every
    // `taktow_na_akord` bars, cycling. The whole track is detuned by
    // `odstrojenie_centy` (−45 = 45 cents flat).
    int tonika = 9;
    bool moll = true;
    std::vector<int> akordy{0};
    int taktow_na_akord = 4;
    double odstrojenie_centy = 0.0;

    // Instrument levels, 0 switches an instrument off.
    double stopa = 1.0;       // kick on every beat: sine sweep 150 → 50 Hz
    double klik = 0.0;        // short broadband click on every beat
    double hihat = 0.3;       // closed hat on every off-beat (half a beat after the beat)
    double klaskanie = 0.0;   // clap on beats 2 and 4 of the bar
    double crash = 0.0;       // crash cymbal on the first beat of every `taktow_crash` bars
    int taktow_crash = 16;
    double bas = 0.45;        // sawtooth bass on the chord root, on the off-beat eighths (MIDI 36–47)
    double pad = 0.3;         // sustained chord pad, triad plus the root an octave up (MIDI 60–72)

    // Time ranges [from, to) in seconds where the drums (kick, click, hats,
    // claps, crash) are silent, e.g. an intro or a breakdown.
    std::vector<std::pair<double, double>> bez_perkusji;
    // Ranges where the bass and the sub bass are silent.
    std::vector<std::pair<double, double>> bez_basu;

    // Drum pattern of one bar, one character per step ('x' hit, 'o' soft hit,
    // '.' rest), steps spread evenly over the bar (16 = sixteenths in 4/4).
    // Without it: kick on every beat, hats on the off-beats, claps on 2 and 4.
    struct Wzor {
        std::string stopa, werbel, hihat;
    };
    std::optional<Wzor> wzor;
    double werbel = 0.6;     // the pattern's snare: a tone body under a noise burst
    double swing = 0.0;      // every second step comes late by this share of a step (0–0.5)
    double rozrzut_ms = 0.0; // Gaussian timing jitter of every drum hit (standard deviation)

    // Scale as seven semitone steps above the tonic (modes, harmonic minor);
    // empty: the natural minor or major of `moll`.
    std::vector<int> skala;
    int bas_interwal = 0;     // the bass plays this many semitones above the chord root (7: the fifth)
    double sub = 0.0;         // sustained sine sub bass under the tonic's pitch class moved by sub_interwal
    int sub_interwal = 0;     // e.g. -7: a fifth below the tonic
    double riff = 0.0;        // monophonic lead on the scale degrees of `riff_stopnie`, one per eighth note
    std::vector<int> riff_stopnie{0, 2, 4, 2, 0, 4, 6, 4};  // 0-based degrees; 7 and up climb an octave
    double tomy = 0.0;        // loud pitched toms on the last two eighths of every bar, at `tomy_hz`
    double tomy_hz = 0.0;

    double szczyt = 0.89;  // the mix is scaled to this peak (−1 dBFS)
};

struct Synteza {
    std::vector<float> probki;  // interleaved when stereo
    int czestotliwosc = 0;
    int kanaly = 1;
    std::vector<double> uderzenia;  // every beat time, s (also where the drums are silent)
    std::vector<int> w_takcie;      // position of each beat in its bar, 0 = downbeat
};

Synteza syntezuj(const ParametrySyntezy& p);

// Seeded Gaussian white noise, interleaved, with standard deviation `poziom`
// (clipped to ±1).
std::vector<float> szum(double sekundy, int czestotliwosc, int kanaly, std::uint32_t ziarno, double poziom = 0.2);

// Rounds samples to a `bity`-bit grid, as a file of that depth would hold them.
void kwantyzuj(std::vector<float>& probki, int bity);

// How to encode. The format follows the file name's extension: .flac, .wav,
// .aiff/.aif (PCM at `bity` = 16 or 24), .mp3 (LAME), .m4a (AAC) at `kbps`.
struct OpcjeKodowania {
    int bity = 16;
    int kbps = 320;
    std::vector<std::string> dodatkowe;  // appended before the output name
};

// Encodes samples with the real ffmpeg; throws std::runtime_error on failure.
void zakoduj(const std::vector<float>& probki, int czestotliwosc, int kanaly, const std::filesystem::path& wyjscie,
             const OpcjeKodowania& o = {});
void zakoduj(const Synteza& s, const std::filesystem::path& wyjscie, const OpcjeKodowania& o = {});
// Converts one audio file into another (e.g. an MP3 back to FLAC: a transcode).
void przekoduj(const std::filesystem::path& wejscie, const std::filesystem::path& wyjscie,
               const OpcjeKodowania& o = {});

}  // namespace korvana::testy
