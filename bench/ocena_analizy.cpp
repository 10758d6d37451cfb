// Accuracy of the analyses on generated club tracks with an exact truth:
// tempo, key, first downbeat and drop across styles, and the lossless check
// on genuine masters against transcodes. Prints one table; `-v` adds a line
// per track. Usage: bench_ocena_analizy [-v] [--tylko=TEXT] [--bez-jakosci|--tylko-jakosc] [--ziarno=N]
// [WORKDIR] (--tylko keeps the tracks whose name holds TEXT, e.g. "hiphop" or
// "_dnb_"; --ziarno=N draws another set of the same design, to check a change
// on tracks it was not tuned on). The tracks are generated once into WORKDIR
// (default /tmp/korvana-ocena-N, N the generator's version, "-zN" added for a
// drawn set) and reused by later runs.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/quality.h"
#include "korvana/biblioteka/tonacja.h"
#include "korvana/wspolne/proces.h"
#include "tests/wsparcie/syntezator.h"

namespace fs = std::filesystem;
using korvana::Tonacja;
using korvana::testy::ParametrySyntezy;
using korvana::testy::Synteza;

namespace {

// Renders tracks whose tempo, key, downbeats and drop are known from their own parameters, runs
// the analyses on them and scores the answers. zestaw() recomputes that truth on each run, while
// the audio is reused from the working directory and matched by file name alone. A change to the
// parameters or the synthesiser therefore needs a new version number here, or a new directory, or
// old audio would be scored against new truth. main() generates what is absent, analyses with two
// threads, sums the results by style and difficulty, and then grades the masters and transcodes.
constexpr int WERSJA_GENERATORA = 6;

// One track and its truth. The name doubles as the file name and as the text --tylko searches, and
// times are in seconds from the start of the file.
struct Utwor {
    std::string nazwa, styl;
    bool trudny = false;  // hard material for the key (detuned, modal, misleading bass or percussion)
    ParametrySyntezy p;
    Tonacja tonacja;
    std::vector<double> jedynki;  // every true downbeat
    double drop_s = 0.0;
};

// splitmix64, so the set is the same on every machine.
struct Los {
    std::uint64_t s;
    // Returns a value from 0 up to but not including 1: the top 53 bits of the mixed state divided
    // by 2^53, which a double holds exactly.
    double operator()() {
        std::uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return static_cast<double>((z ^ (z >> 31)) >> 11) / 9007199254740992.0;
    }
    // Each call advances the state, so adding or moving a draw in zestaw() changes the values
    // drawn after it for that track.
    double z(double a, double b) { return a + (b - a) * (*this)(); }
};

struct Styl {
    const char* nazwa;
    // Equal bounds fix the tempo, as for halftime.
    double bpm_od, bpm_do;
    std::optional<ParametrySyntezy::Wzor> wzor;  // none: four to the floor
    double hihat, klaskanie, swing;
};

// zestaw() picks a style by index modulo the size of this list, so adding, removing or reordering
// rows changes the whole set.
const std::vector<Styl>& style() {
    static const std::vector<Styl> s{
        {"house", 118, 128, std::nullopt, 0.30, 0.35, 0.0},
        {"techno", 125, 140, ParametrySyntezy::Wzor{"x...x...x...x...", "", "ooxoooxoooxoooxo"}, 0.25, 0.0, 0.0},
        {"trance", 136, 142, std::nullopt, 0.30, 0.25, 0.0},
        {"dnb", 170, 178, ParametrySyntezy::Wzor{"x.........x.....", "....x.......x...", "x.o.x.o.x.o.x.o."}, 0.22,
         0.0, 0.0},
        {"halftime", 140, 140, ParametrySyntezy::Wzor{"x.....x.........", "........x.......", "xoxoxoxoxoxoxoxo"},
         0.2, 0.0, 0.0},
        {"hiphop", 85, 100, ParametrySyntezy::Wzor{"x......x..x.....", "....x.......x...", "xoxoxoxoxoxoxoxo"}, 0.3,
         0.0, 0.18},
        {"breaks", 125, 135, ParametrySyntezy::Wzor{"x.....x...x.....", "....x.......x..o", "x.x.x.x.x.x.x.x."}, 0.25,
         0.0, 0.0},
    };
    return s;
}

// Seven steps of a scale and the key it is heard in (modes keep their tonic).
struct Tryb {
    const char* nazwa;
    // Semitones above the tonic.
    std::vector<int> skala;
    bool moll;
    // Chord roots, also in semitones above the tonic; 0 is the tonic chord.
    std::vector<int> akordy;
};
const std::vector<Tryb>& tryby() {
    static const std::vector<Tryb> t{
        {"dorycka", {0, 2, 3, 5, 7, 9, 10}, true, {0, 5}},
        {"frygijska", {0, 1, 3, 5, 7, 8, 10}, true, {0, 1}},
        {"miksolidyjska", {0, 2, 4, 5, 7, 9, 10}, false, {0, 10}},
        {"harmoniczna", {0, 2, 3, 5, 7, 8, 11}, true, {0, 5, 7}},
    };
    return t;
}

// `ziarno` 0 is the set the closing tables quote; any other draws a fresh set
// of the same design (other tempos, keys, offsets and noise), held out from tuning.
std::vector<Utwor> zestaw(int ziarno) {
    std::vector<Utwor> wynik;
    // 7 styles times 6 variants times 2, so each combination occurs twice.
    const int N = 84;
    for (int i = 0; i < N; ++i) {
        // Every track has a generator of its own, so its values do not depend on the other tracks.
        // Set 0 uses seeds 1000 to 1083 and set 1 starts at 101000, so the sets share none.
        Los los{static_cast<std::uint64_t>(1000 + i + 100000 * ziarno)};
        const auto& st = style()[static_cast<std::size_t>(i) % style().size()];
        // Changes once per round of styles: i = 16 is style 2, trance, with variant 2.
        const int wariant = (i / static_cast<int>(style().size())) % 6;
        Utwor u;
        u.styl = st.nazwa;
        auto& p = u.p;
        p.ziarno = static_cast<std::uint32_t>(i + 1 + 1000 * ziarno);
        p.kanaly = 2;
        // Rounded to half a BPM: 123.37 becomes 123.5. The bounds in the style table are whole
        // numbers, so rounding cannot leave the range.
        p.bpm = std::round(los.z(st.bpm_od, st.bpm_do) * 2.0) / 2.0;
        p.wzor = st.wzor;
        p.hihat = st.hihat;
        p.klaskanie = st.klaskanie;
        p.swing = st.swing;
        p.rozrzut_ms = st.swing > 0 ? 4.0 : 0.0;
        p.pierwsze_uderzenie_s = std::round(los.z(0.05, 1.5) * 1000.0) / 1000.0;
        // 7 and 24 have no common factor, so any 24 tracks in a row cover all 24 keys. Below 12 is
        // major, from 12 up minor: i = 5 in set 0 gives 35 % 24 = 11, a major key on tonic 11.
        const int k = (i * 7 + 5 * ziarno) % 24;
        p.tonika = k % 12;
        p.moll = k >= 12;
        // The tonic chord holds half of every cycle, as in most club tracks (a
        // cycle spending equal time on i–VI–III–VII is as much the relative major).
        p.akordy = p.moll ? std::vector<int>{0, 0, 8, 10} : std::vector<int>{0, 0, 5, 7};
        p.taktow_na_akord = 2;
        p.crash = 0.25;
        std::string opis = "zwykły";
        switch (wariant) {
            case 1:
                // Less than the 50 cents halfway to the next semitone, so the stated key is still
                // the nearest one.
                p.odstrojenie_centy = (i % 2 ? 1 : -1) * los.z(20, 40);
                u.trudny = true;
                opis = "odstrojony";
                break;
            case 2: {
                // Dividing by 3 spreads the four modes over the two runs of this variant: i = 14
                // takes row 0 and i = 57 takes row 3.
                const auto& t = tryby()[static_cast<std::size_t>(i / 3) % tryby().size()];
                p.skala = t.skala;
                // Replaces the mode chosen from k, because the scale decides whether the key is
                // heard as major or minor.
                p.moll = t.moll;
                p.akordy = t.akordy;
                if (std::string(t.nazwa) == "harmoniczna") p.bas_interwal = 7;
                u.trudny = true;
                opis = t.nazwa;
                break;
            }
            case 3:
                p.sub = 0.5;
                p.sub_interwal = -7;
                // Seven semitones up, so the bass holds the fifth while the single chord stays on
                // the tonic and fixes the true key.
                p.bas_interwal = 7;
                p.akordy = {0};
                u.trudny = true;
                opis = "bas na kwincie";
                break;
            case 4:
                // No held chords, so the riff has to carry the key against toms tuned outside it.
                p.pad = 0.0;
                p.riff = 0.7;
                p.akordy = {0};
                p.tomy = 0.6;
                // The note number falls between 48 and 59, with 69 standing for 440 Hz. Tonic 0
                // gives note 54, about 185 Hz.
                p.tomy_hz = 440.0 * std::pow(2.0, (48 + (p.tonika + 6) % 12 - 69) / 12.0);  // a tritone off the tonic
                u.trudny = true;
                opis = "riff i obce tomy";
                break;
            case 5:
                p.rozrzut_ms = 6.0;
                opis = "długie intro bez bitu";
                break;
            default:
                break;
        }
        // Taken after the switch, as variant 2 may have changed the mode.
        u.tonacja = Tonacja{p.tonika, p.moll};

        // Sections in bars: intro, groove, breakdown, drop, outro.
        const double takt = 4 * 60.0 / p.bpm;
        // Turns a length in seconds into a multiple of four bars, at least four. At 128 BPM a bar
        // is 1.875 s, so 18 s is 9.6 bars and becomes 8.
        auto taktow = [&](double s) { return std::max(4, static_cast<int>(std::lround(s / takt / 4.0)) * 4); };
        const int intro = taktow(wariant == 5 ? 32 : 18), groove = taktow(35), przerwa = taktow(18),
                  drop = taktow(30), outro = taktow(14);
        const double t0 = p.pierwsze_uderzenie_s;
        const double przerwa_od = t0 + (intro + groove) * takt;
        u.drop_s = przerwa_od + przerwa * takt;
        // One more second after the last bar.
        p.sekundy = t0 + (intro + groove + przerwa + drop + outro) * takt + 1.0;
        // Ranges end 10 ms before their boundary beat, so the sum of beat
        // periods cannot put that beat on the wrong side.
        const double e = 0.01;
        p.bez_perkusji = {{przerwa_od - e, u.drop_s - e}};
        // Inserted in front to keep the ranges in time order.
        if (wariant == 5) p.bez_perkusji.insert(p.bez_perkusji.begin(), {0.0, t0 + intro * takt - e});
        // Copied after the intro range is added, so the bass rests wherever the drums do.
        p.bez_basu = p.bez_perkusji;
        // The outro thins out to drums and pads, as DJ-friendly records do.
        p.bez_basu.push_back({u.drop_s + drop * takt - e, p.sekundy});
        // The pads sound from 0 s, so bars before the first beat count too:
        // a grid is the same grid when its first downbeat falls a bar earlier.
        for (double t = t0 - std::floor(t0 / takt) * takt; t < p.sekundy; t += takt) u.jedynki.push_back(t);

        char nazwa[96];
        // The index makes the name unique within a set, whatever the tempo and key.
        std::snprintf(nazwa, sizeof nazwa, "%02d_%s_%.1f_%s", i, st.nazwa, p.bpm, u.tonacja.camelot().c_str());
        u.nazwa = nazwa;
        u.nazwa += "_" + opis;
        for (auto& c : u.nazwa)
            if (c == ' ') c = '-';
        wynik.push_back(std::move(u));
    }
    return wynik;
}

// Masters for the lossless check and how each file was made from them.
struct Plik_jakosci {
    std::string nazwa;
    std::string rodzaj;  // "oryginał", "pasmo", "24-bit z 16", "mp3 128", "aac 256", ...
    // True for files that went through a lossy codec. The band-limited file and the 24-bit one
    // made from 16 bits are not among them.
    bool falszywy = false;
    // Bit rate of the lossy step; 0 means there was none.
    int kbps = 0;
};

// Lists 19 files for each of 6 masters, 114 in all, 54 of them transcodes. The names and the
// number of masters are repeated in the generating functions, so both sides have to change
// together.
std::vector<Plik_jakosci> pliki_jakosci() {
    std::vector<Plik_jakosci> w;
    for (int m = 0; m < 6; ++m) {
        const std::string b = "m" + std::to_string(m);
        w.push_back({b + "_oryginal.flac", "oryginał"});
        w.push_back({b + "_oryginal24.flac", "oryginał 24-bit"});
        w.push_back({b + "_pasmo.flac", "pasmo do 16 kHz"});
        w.push_back({b + "_24z16.flac", "24-bit z 16"});
        w.push_back({b + "_lagodny.flac", "oryginał łagodny"});
        w.push_back({b + "_48k.flac", "oryginał 48 kHz"});
        w.push_back({b + "_z48k.flac", "przepróbkowany z 48"});
        w.push_back({b + "_cichy.flac", "oryginał cichy"});
        w.push_back({b + "_dither24.flac", "oryginał 24 z ditherem"});
        w.push_back({b + "_przerwa.flac", "oryginał z ciszą"});
        w.push_back({b + "_cichy_aac256.flac", "aac 256 cichy", true, 256});
        for (const char* kodek : {"mp3", "aac"})
            for (int kbps : {128, 192, 256, 320})
                w.push_back({b + "_" + kodek + std::to_string(kbps) + ".flac", std::string(kodek) + " " +
                                                                                   std::to_string(kbps), true, kbps});
    }
    return w;
}

// Runs without reading the terminal and overwrites what an interrupted run left. A failure throws,
// so generation stops before a later file can mark the master as done.
void ffmpeg(const std::vector<std::string>& argumenty) {
    std::vector<std::string> argv{"ffmpeg", "-nostdin", "-v", "error", "-y"};
    argv.insert(argv.end(), argumenty.begin(), argumenty.end());
    korvana::OpcjeProcesu o;
    o.limit_s = 300;
    const auto r = korvana::uruchom_proces(argv, o);
    if (!r.ok()) throw std::runtime_error("ffmpeg: " + r.blad + r.bledy);
}

// More genuine masters, so the lossless check is not tuned to one sound: a
// mellow one with hardly any treble, one at 48 kHz, and that one converted to
// 44.1 kHz with a steep anti-alias filter just above 20 kHz.
// A minute of a stereo master for the lossless check.
ParametrySyntezy master(std::uint32_t ziarno, double bpm, int tonika) {
    ParametrySyntezy p;
    p.ziarno = ziarno;
    p.kanaly = 2;
    p.sekundy = 60;
    p.bpm = bpm;
    p.tonika = tonika;
    return p;
}

// The synthesised mix a little quieter, with broadband noise under it (a real
// master's treble is never empty).
Synteza z_szumem(const ParametrySyntezy& p, std::uint32_t ziarno, double poziom) {
    auto s = korvana::testy::syntezuj(p);
    // Same length, rate and channel count as the mix, because the loop reads a noise sample for
    // each mix sample.
    const auto szum = korvana::testy::szum(p.sekundy, p.czestotliwosc, 2, ziarno, poziom);
    for (std::size_t i = 0; i < s.probki.size(); ++i) s.probki[i] = 0.97f * s.probki[i] + szum[i];
    return s;
}

void wygeneruj_mastery(const fs::path& j, int m) {
    const std::string b = "m" + std::to_string(m);
    // This file is written last, so its presence means the other two are finished. An added output
    // has to come before it.
    if (fs::exists(j / (b + "_z48k.flac"))) return;
    auto p = master(static_cast<std::uint32_t>(700 + m), 118 + 3 * m, (m + 5) % 12);
    p.hihat = 0.0;
    p.crash = 0.0;
    p.klaskanie = 0.0;
    korvana::testy::zakoduj(z_szumem(p, static_cast<std::uint32_t>(950 + m), 0.0006), j / (b + "_lagodny.flac"));

    // Reuses the parameters above: the crash stays off, while the rate, hi-hat and clap change.
    p.czestotliwosc = 48000;
    p.hihat = 0.3;
    p.klaskanie = 0.25;
    korvana::testy::zakoduj(z_szumem(p, static_cast<std::uint32_t>(980 + m), 0.004), j / (b + "_48k.flac"));
    // The cutoff is a share of half the new rate: 0.91 * 22,050 is about 20,066 Hz.
    ffmpeg({"-i", (j / (b + "_48k.flac")).string(), "-af", "aresample=44100:filter_size=64:cutoff=0.91", "-c:a", "flac",
            "-sample_fmt", "s16", (j / (b + "_z48k.flac")).string()});
}

// Genuine masters that are hard in other ways: one peaking at −20 dBFS (its
// treble near the 16-bit floor), a dithered 24-bit one, one with two seconds
// of digital silence; and the quiet one through AAC 256.
void wygeneruj_mastery_trudne(const fs::path& j, int m) {
    const std::string b = "m" + std::to_string(m);
    // Again the last file written stands for the whole group.
    if (fs::exists(j / (b + "_cichy_aac256.flac"))) return;
    auto p = master(static_cast<std::uint32_t>(800 + m), 122 + 2 * m, (m + 3) % 12);
    p.hihat = 0.35;
    p.klaskanie = 0.3;
    p.crash = 0.3;
    // The common source; each variant below alters a copy, so none inherits another's change.
    const auto s = z_szumem(p, static_cast<std::uint32_t>(990 + m), 0.004);

    auto cichy = s;
    float szczyt = 0;
    for (float v : cichy.probki) szczyt = std::max(szczyt, std::abs(v));
    // Brings the peak to 0.1, which is -20 dBFS: a peak of 0.8 gives a gain of 0.125.
    for (auto& v : cichy.probki) v *= 0.1f / szczyt;
    korvana::testy::zakoduj(cichy, j / (b + "_cichy.flac"));

    auto dither = s;
    // 2^-23 is one 24-bit step on a scale of -1 to 1, so the noise level is 0.6 of a step. It has
    // to be in the signal before the rounding below to act as dither.
    const auto d = korvana::testy::szum(p.sekundy, 44100, 2, 1010 + m, 0.6 * std::ldexp(1.0, -23));
    for (std::size_t i = 0; i < dither.probki.size(); ++i) dither.probki[i] = 0.9f * dither.probki[i] + d[i];
    korvana::testy::kwantyzuj(dither.probki, 24);
    korvana::testy::zakoduj(dither, j / (b + "_dither24.flac"), {.bity = 24});

    auto przerwa = s;
    // Samples are interleaved in pairs, so the frame number is doubled after the cast, which keeps
    // the index even and the channels aligned: 27 s is index 2,381,400.
    const auto od = static_cast<std::size_t>(27.0 * 44100) * 2, do_ = static_cast<std::size_t>(29.0 * 44100) * 2;
    std::fill(przerwa.probki.begin() + static_cast<std::ptrdiff_t>(od), przerwa.probki.begin() + static_cast<std::ptrdiff_t>(do_), 0.0f);
    korvana::testy::zakoduj(przerwa, j / (b + "_przerwa.flac"));

    const auto posredni = j / (b + "_tmp_cichy.m4a");
    ffmpeg({"-i", (j / (b + "_cichy.flac")).string(), "-c:a", "aac", "-b:a", "256k", posredni.string()});
    // Decoded back to a 16-bit FLAC, so the container no longer shows the lossy step and the
    // analysis has to find it in the sound.
    ffmpeg({"-i", posredni.string(), "-c:a", "flac", "-sample_fmt", "s16", (j / (b + "_cichy_aac256.flac")).string()});
    fs::remove(posredni);
}

void wygeneruj(const fs::path& dir, const std::vector<Utwor>& utwory, bool jakosc) {
    fs::create_directories(dir / "utwory");
    if (jakosc) {
        fs::create_directories(dir / "jakosc");
        for (int m = 0; m < 6; ++m) wygeneruj_mastery(dir / "jakosc", m);
        for (int m = 0; m < 6; ++m) wygeneruj_mastery_trudne(dir / "jakosc", m);
    }
    std::atomic<std::size_t> nast{0};
    auto praca = [&] {
        // The atomic counter hands out each index once, so the two threads never work on the same
        // file.
        for (std::size_t i; (i = nast++) < utwory.size();) {
            const auto plik = dir / "utwory" / (utwory[i].nazwa + ".flac");
            if (fs::exists(plik)) continue;
            // Written under a temporary name and renamed when complete, so the existence check
            // above cannot take a half-written file for a finished one.
            korvana::testy::zakoduj(korvana::testy::syntezuj(utwory[i].p), plik.string() + ".tmp.flac");
            fs::rename(plik.string() + ".tmp.flac", plik);
        }
    };
    std::vector<std::thread> w;
    for (int t = 0; t < 2; ++t) w.emplace_back(praca);
    for (auto& t : w) t.join();

    for (int m = 0; m < 6 && jakosc; ++m) {
        const std::string b = "m" + std::to_string(m);
        const auto j = dir / "jakosc";
        // The loops below end with AAC at 320, which makes this the last file of the group.
        // Reordering the codecs or bit rates would break the check.
        if (fs::exists(j / (b + "_aac320.flac"))) continue;
        auto p = master(static_cast<std::uint32_t>(500 + m), 120 + 4 * m, m);
        p.hihat = 0.35;
        p.klaskanie = 0.3;
        p.crash = 0.3;
        p.taktow_crash = 4;
        const auto s = z_szumem(p, static_cast<std::uint32_t>(900 + m), 0.004);
        korvana::testy::zakoduj(s, j / (b + "_oryginal.flac"));
        // Encoded from the mix itself, so the lower bits carry real signal, unlike the _24z16 file
        // made from the 16-bit FLAC.
        korvana::testy::zakoduj(s, j / (b + "_oryginal24.flac"), {.bity = 24});
        const auto org = (j / (b + "_oryginal.flac")).string();
        // Two gentle filters in a row give a gradual loss of treble without any lossy coding.
        ffmpeg({"-i", org, "-af", "lowpass=f=16000:poles=2,lowpass=f=16000:poles=2", "-c:a", "flac", "-sample_fmt",
                "s16", (j / (b + "_pasmo.flac")).string()});
        ffmpeg({"-i", org, "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24",
                (j / (b + "_24z16.flac")).string()});
        for (const char* kodek : {"mp3", "aac"})
            for (int kbps : {128, 192, 256, 320}) {
                const auto posredni = j / (b + "_tmp." + (std::string(kodek) == "mp3" ? "mp3" : "m4a"));
                if (std::string(kodek) == "mp3")
                    ffmpeg({"-i", org, "-c:a", "libmp3lame", "-b:a", std::to_string(kbps) + "k", posredni.string()});
                else
                    ffmpeg({"-i", org, "-c:a", "aac", "-b:a", std::to_string(kbps) + "k", posredni.string()});
                ffmpeg({"-i", posredni.string(), "-c:a", "flac", "-sample_fmt", "s16",
                        (j / (b + "_" + kodek + std::to_string(kbps) + ".flac")).string()});
                fs::remove(posredni);
            }
    }
}

struct Wynik {
    // Defaults stay in place when an analysis throws, and a tempo of 0 or an empty key then scores
    // as a miss.
    double bpm = 0, bpm_siatki = 0;
    std::string camelot;
    std::optional<double> jedynka;  // first downbeat the grid gives
    std::optional<double> drop;
    std::string blad;
};

// MIREX-style key score: the key 1, a fifth away 0.5, relative 0.3, parallel 0.2.
double punkty_tonacji(const Tonacja& prawda, const std::string& camelot) {
    const auto t = korvana::parsuj_tonacje(camelot);
    if (!t) return 0.0;
    // Semitones from the true tonic up to the answer, kept in 0 to 11 although % can be negative.
    // For A minor read as C major, 0 - 9 becomes 3, the relative major, worth 0.3.
    const int d = ((t->tonika - prawda.tonika) % 12 + 12) % 12;
    if (t->moll == prawda.moll) {
        if (d == 0) return 1.0;
        // 7 is a fifth above the true key and 5 a fifth below.
        if (d == 7 || d == 5) return 0.5;
        return 0.0;
    }
    if (t->tonika == prawda.tonika) return 0.2;
    if (prawda.moll && d == 3) return 0.3;  // read as the relative major
    if (!prawda.moll && d == 9) return 0.3;
    return 0.0;
}

struct Wiersz {
    // Hits are counted against n, the drop against z_dropem; both grow by one with each track
    // added.
    int n = 0, acc1 = 0, acc2 = 0, dokladne = 0, dokladne_siatki = 0, klucz = 0, jedynki = 0, dropy = 0, z_dropem = 0;
    double wazone = 0;
    void dodaj(const Utwor& u, const Wynik& w) {
        ++n;
        const double prawda = u.p.bpm;
        // Within 4 percent of the true tempo.
        const bool a1 = std::abs(w.bpm - prawda) <= 0.04 * prawda;
        bool a2 = a1;
        // Also accepts double, half, triple and a third, with the margin scaled to match: for 174
        // BPM, half is 87 with 3.48 either way.
        for (double f : {2.0, 0.5, 3.0, 1.0 / 3.0}) a2 = a2 || std::abs(w.bpm - prawda * f) <= 0.04 * prawda * f;
        acc1 += a1;
        acc2 += a2;
        // The small addend keeps a difference of exactly 0.05 from being lost to floating-point
        // rounding.
        dokladne += std::abs(w.bpm - prawda) <= 0.05 + 1e-9;
        dokladne_siatki += std::abs(w.bpm_siatki - prawda) <= 0.05 + 1e-9;
        const double pk = punkty_tonacji(u.tonacja, w.camelot);
        klucz += pk == 1.0;
        wazone += pk;
        if (w.jedynka) {
            double najblizej = 1e9;
            for (double j : u.jedynki) najblizej = std::min(najblizej, std::abs(j - *w.jedynka));
            // Within 20 ms of the nearest true downbeat; a track without an answer counts as a
            // miss.
            jedynki += najblizej <= 0.020;
        }
        ++z_dropem;
        // One beat of tolerance either way, 0.5 s at 120 BPM.
        dropy += w.drop && std::abs(*w.drop - u.drop_s) <= 60.0 / prawda + 1e-9;
    }
};

std::string proc(int a, int n) {
    char b[16];
    // An empty group prints 0.0 and avoids a division by zero, as when a filter leaves no tracks.
    std::snprintf(b, sizeof b, "%5.1f", n ? 100.0 * a / n : 0.0);
    return b;
}

void drukuj(const std::string& nazwa, const Wiersz& w) {
    char b[64];
    std::snprintf(b, sizeof b, "%5.1f", w.n ? 100.0 * w.wazone / w.n : 0.0);
    // Names must not exceed 12 bytes, because the subtraction is unsigned and would wrap to a huge
    // padding.
    std::cout << nazwa << std::string(std::max<std::size_t>(1, 12 - nazwa.size()), ' ') << w.n << "\t"
              << proc(w.acc1, w.n) << "\t" << proc(w.acc2, w.n) << "\t" << proc(w.dokladne, w.n) << "\t"
              << proc(w.dokladne_siatki, w.n) << "\t" << proc(w.klucz, w.n) << "\t" << b << "\t"
              << proc(w.jedynki, w.n) << "\t" << proc(w.dropy, w.z_dropem) << "\n";
}

}  // namespace

int main(int argc, char** argv) {
    bool gadatliwie = false, jakosc_tak = true, utwory_tak = true;
    std::string tylko;
    int ziarno = 0;
    std::optional<fs::path> katalog;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "-v")
            gadatliwie = true;
        else if (a.starts_with("--tylko="))
            tylko = a.substr(8);
        else if (a == "--bez-jakosci")
            jakosc_tak = false;
        else if (a == "--tylko-jakosc")
            utwory_tak = false;
        else if (a.starts_with("--ziarno="))
            ziarno = std::stoi(a.substr(9));
        else
            katalog = a;
    }
    const fs::path dir = katalog.value_or("/tmp/korvana-ocena-" + std::to_string(WERSJA_GENERATORA) +
                                          (ziarno ? "-z" + std::to_string(ziarno) : ""));
    auto utwory = zestaw(ziarno);
    // Filtered after the whole set is built, so the remaining tracks keep their index, name and
    // seed.
    std::erase_if(utwory, [&](const Utwor& u) { return !utwory_tak || u.nazwa.find(tylko) == std::string::npos; });
    std::cerr << "generuję (raz) do " << dir << "…\n";
    wygeneruj(dir, utwory, jakosc_tak);

    // Sized in advance, so each thread writes to an element of its own and no lock is needed.
    std::vector<Wynik> wyniki(utwory.size());
    std::atomic<std::size_t> nast{0};
    auto praca = [&] {
        for (std::size_t i; (i = nast++) < utwory.size();) {
            const auto plik = dir / "utwory" / (utwory[i].nazwa + ".flac");
            auto& w = wyniki[i];
            // An exception leaving a thread would end the program. If cues fails after harmonic
            // succeeded, the tempo and key already stored are still scored.
            try {
                const auto h = korvana::harmonic::analyze(plik);
                w.bpm = h.bpm;
                w.camelot = h.camelot;
                // The measured tempo guides the grid when there is one; a tempo of 0 is passed as
                // no hint.
                const auto c = korvana::cues::analyze(plik, h.bpm > 0 ? std::optional<double>(h.bpm) : std::nullopt);
                // The precise grid tempo comes first, then the plain grid tempo, then the overall
                // tempo.
                w.bpm_siatki = c.bpm_dokladne.value_or(c.bpm_siatki.value_or(h.bpm));
                const double okres = 60.0 / (c.bpm_siatki.value_or(h.bpm) > 0 ? c.bpm_siatki.value_or(h.bpm) : 120.0);
                // Moves from the first beat to the next downbeat by its place in the bar: beat 3
                // needs (1 - 3) % 4 + 4 = 2 more beats, beat 1 none.
                w.jedynka = c.first_beat_s + ((1 - c.battito) % 4 + 4) % 4 * okres;
                w.drop = c.drop_s;
            } catch (const std::exception& e) {
                w.blad = e.what();
            }
        }
    };
    std::vector<std::thread> watki;
    for (int t = 0; t < 2; ++t) watki.emplace_back(praca);
    for (auto& t : watki) t.join();

    std::map<std::string, Wiersz> po_stylu;
    Wiersz latwe, trudne, razem;
    for (std::size_t i = 0; i < utwory.size(); ++i) {
        const auto& u = utwory[i];
        const auto& w = wyniki[i];
        // Each track is added three times: to its style, its difficulty group and the total.
        po_stylu[u.styl].dodaj(u, w);
        (u.trudny ? trudne : latwe).dodaj(u, w);
        razem.dodaj(u, w);
        if (gadatliwie) {
            // Finds the distance again, since dodaj() keeps just the count. It is printed in
            // milliseconds, with -1 when no downbeat was given.
            double najblizej = 1e9;
            if (w.jedynka)
                for (double j : u.jedynki) najblizej = std::min(najblizej, std::abs(j - *w.jedynka));
            std::printf("%-48s bpm %6.2f (siatka %7.3f)  klucz %-4s (%s)  takt %+7.0f ms  drop %7.2f / %7.2f %s\n",
                        u.nazwa.c_str(), w.bpm, w.bpm_siatki, w.camelot.c_str(), u.tonacja.camelot().c_str(),
                        w.jedynka ? najblizej * 1000 : -1.0, w.drop.value_or(-1), u.drop_s, w.blad.c_str());
        }
    }
    std::cout << "\nstyl        n\tAcc1\tAcc2\tdokł.\tdokł.s\tklucz\tważony\ttakt20\tdrop\n";
    for (const auto& [styl, w] : po_stylu) drukuj(styl, w);
    drukuj("łatwe", latwe);
    drukuj("trudne", trudne);
    drukuj("razem", razem);

    // The lossless check.
    if (!jakosc_tak) return 0;
    const auto jakosc = pliki_jakosci();
    std::vector<std::string> oceny(jakosc.size()), cechy(jakosc.size());
    // The first pass left the counter beyond its end, at 86 for 84 tracks and two threads, so
    // without the reset files would be skipped. The threads are joined, so nothing else touches
    // it.
    nast = 0;
    auto praca_j = [&] {
        for (std::size_t i; (i = nast++) < jakosc.size();) {
            try {
                const auto r = korvana::quality::analyze(dir / "jakosc" / jakosc[i].nazwa);
                oceny[i] = r.grade;
                if (r.cechy) cechy[i] = korvana::quality::cechy_json(*r.cechy).dump();
            } catch (const std::exception& e) {
                oceny[i] = std::string("błąd: ") + e.what();
            }
        }
    };
    // Joined threads have to go before new ones are added, as joining them a second time would
    // throw.
    watki.clear();
    for (int t = 0; t < 2; ++t) watki.emplace_back(praca_j);
    for (auto& t : watki) t.join();
    std::map<std::string, std::map<std::string, int>> tabela;
    for (std::size_t i = 0; i < jakosc.size(); ++i) {
        tabela[jakosc[i].rodzaj][oceny[i]]++;
        if (gadatliwie) std::printf("%-28s %-5s %s\n", jakosc[i].nazwa.c_str(), oceny[i].c_str(), cechy[i].c_str());
    }
    std::cout << "\nplik                 ok  warn  bad\n";
    int zlapane = 0, falszywe = 0, falszywe_alarmy = 0;
    for (const auto& [rodzaj, o] : tabela) {
        // A grade that never occurred has no entry, and at() would throw for it.
        auto ile = [&](const char* g) { return o.count(g) ? o.at(g) : 0; };
        std::printf("%-20s %3d %5d %4d\n", rodzaj.c_str(), ile("ok"), ile("warn"), ile("bad"));
    }
    for (std::size_t i = 0; i < jakosc.size(); ++i) {
        if (jakosc[i].falszywy) {
            ++falszywe;
            // Up to 256 kbps just "bad" counts as caught, while at 320 anything but "ok" does: a
            // "warn" is a miss for mp3 256 and a hit for mp3 320.
            zlapane += jakosc[i].kbps <= 256 ? oceny[i] == "bad" : oceny[i] != "ok";
        } else if (jakosc[i].rodzaj != "24-bit z 16") {
            // Genuine masters rated "bad" are false alarms; "warn" is not counted. The 24-bit file
            // made from 16 bits is in neither total.
            falszywe_alarmy += oceny[i] == "bad";
        }
    }
    std::printf("podróbki złapane (≤256 bad, 320 co najmniej warn): %d z %d; oryginały ocenione bad: %d\n", zlapane,
                falszywe, falszywe_alarmy);
    return 0;
}
