// Library health: the scan of a 2,000-track library whose integrity results
// are all cached (tags, identity, duplicates; no decoding) against the
// library listing of the same tree; and the decode-based integrity checks of
// a 6-minute FLAC and MP3 against one plain decode of the same file.
#include <benchmark/benchmark.h>
#include <taglib/fileref.h>
#include <taglib/tag.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>

#include "bench/cpu_dekodera.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/pamieci.h"
#include "korvana/higiena/health.h"
#include "korvana/analiza/integralnosc.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

// Set by zbuduj() before any benchmark runs. The library goes in `lib`; the short template and the
// two long files sit beside it, so a scan of `lib` finds exactly the 2,000 tracks.
fs::path KORZEN;
auto PAMIECI = std::make_unique<PamieciBiblioteki>();  // replaced for a cold start
constexpr int WYKONAWCOW = 20, UTWOROW = 100;

// Options apply to the next file on an ffmpeg command line, so `opcje` holds the input first, then
// its encoder settings, and the output path must come last. A failure ends the program, because
// the benchmarks cannot run without these files.
void _ffmpeg(const std::vector<std::string>& opcje, const fs::path& wyjscie) {
    std::vector<std::string> argv{narzedzia::ffmpeg_path(), "-loglevel", "error", "-y"};
    argv.insert(argv.end(), opcje.begin(), opcje.end());
    argv.push_back(wyjscie.string());
    if (!uruchom_proces(argv, {.limit_s = 600}).ok()) {
        std::cerr << "ffmpeg nie zrobił " << wyjscie << "\n";
        std::exit(1);
    }
}

void zbuduj() {
    // The process id keeps two runs at the same time from writing into, or removing, each other's
    // tree.
    KORZEN = fs::temp_directory_path() / ("korvana-bench-zdrowie-" + std::to_string(::getpid()));
    // HOME is moved into the tree before the library calls below, so whatever is located through
    // it lands there and goes away with KORZEN.
    fs::create_directories(KORZEN / "home");
    ::setenv("HOME", (KORZEN / "home").c_str(), 1);
    const auto wzor = KORZEN / "wzor.mp3";
    // Encoded once and copied byte by byte for every track, which spares 2,000 ffmpeg runs.
    _ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5"}, wzor);
    std::ifstream we(wzor, std::ios::binary);
    const std::string dane((std::istreambuf_iterator<char>(we)), {});
    // Every tenth track also exists as a second copy under another artist folder: real duplicate groups.
    for (int a = 0; a < WYKONAWCOW; ++a) {
        const auto d = KORZEN / "lib" / ("Wykonawca " + std::to_string(a));
        fs::create_directories(d);
        for (int t = 0; t < UTWOROW; ++t) {
            // Folder 3, t = 20 gets number 20 and artist "Wykonawca 0", the same tags as folder 0,
            // t = 20; t = 21 gets the unique number 321. The ten repeated titles thus each occur
            // in all 20 folders.
            const int numer = t % 10 == 0 && a > 0 ? t : a * UTWOROW + t;
            const auto p = d / (std::to_string(t) + " - Utwor " + std::to_string(numer) + ".mp3");
            // The appended number, 0 to 1999, makes the written bytes of each track different, so
            // the copies match by tags and not by content. The temporary stream closes at the end
            // of this statement, before TagLib opens the file.
            std::ofstream(p, std::ios::binary) << dane << a * UTWOROW + t;
            TagLib::FileRef f(p.c_str());
            f.tag()->setArtist(t % 10 == 0 && a > 0 ? "Wykonawca 0" : ("Wykonawca " + std::to_string(a)).c_str());
            f.tag()->setTitle(("Utwor " + std::to_string(numer)).c_str());
            f.save();
        }
    }
    // A passing result in the form the integrity check stores; with it in the cache the scan has
    // no reason to decode.
    std::map<std::string, json> ok = {
        {health::RODZAJ,
         json{{"wersja", 2}, {"ok", true}, {"uciety", false}, {"opis", "dekoduje się w całości, bez błędów"},
              {"bledow", 0}, {"zdekodowano_s", 0.5}, {"deklarowano_s", nullptr}}}};
    // Must follow the tag writing: a store entry carries the file's size and modification time,
    // and f.save() changes the file.
    for (const auto& p : audio_files(PAMIECI->uklady, KORZEN / "lib")) cache::zapisz_analizy(p, ok);

    // Six minutes of stereo noise: hardly compressible, so the decoders work as hard as on music.
    const std::vector<std::string> szum{"-f", "lavfi", "-i", "anoisesrc=d=360:c=pink:a=0.25:r=44100", "-ac", "2"};
    _ffmpeg(szum, KORZEN / "dlugi.flac");
    // The same noise source as the FLAC; only the encoder options differ.
    auto mp3 = szum;
    mp3.insert(mp3.end(), {"-c:a", "libmp3lame", "-q:a", "0"});
    _ffmpeg(mp3, KORZEN / "dlugi.mp3");
}

// Both the cache module's memory and the object holding the parsed layouts and descriptions have
// to go, or a "cold" pass would still find remembered data. Anything obtained from the old PAMIECI
// must be fetched again afterwards.
void _zimno() {
    cache::zapomnij();
    PAMIECI = std::make_unique<PamieciBiblioteki>();
}

// The first scan of a process (nothing parsed or remembered yet) and a repeated one.
void BM_SkanBezDekodowania(benchmark::State& s) {
    // Unmeasured warm-up, so that with argument 0 even the first timed pass is a repeated scan.
    health::scan(*PAMIECI, KORZEN / "lib");
    for (auto _ : s) {
        // Runs inside the timed loop, so the cold figure includes the cost of the reset.
        if (s.range(0)) _zimno();
        const auto r = health::scan(*PAMIECI, KORZEN / "lib");
        // Guards the measurement: a scan that missed tracks, found no duplicate groups or did not
        // accept the cached results would be timing other work.
        if (r.files.size() != WYKONAWCOW * UTWOROW || r.duplicates.empty() || !r.corrupt.empty()) s.SkipWithError("zły raport");
    }
}

void BM_ListaBiblioteki(benchmark::State& s) {
    auto uklad = PAMIECI->uklady.wczytaj(KORZEN / "lib");
    // Fills the descriptions as well as the layout, for the same warm start as the scan benchmark
    // has.
    wiersze_utworow(PAMIECI->opisy, uklad->utwory, uklad.get());
    for (auto _ : s) {
        if (s.range(0)) _zimno();
        // Fetched after the possible reset, from the new PAMIECI. `uklad` stays alive through the
        // call below, which takes a raw pointer to it.
        uklad = PAMIECI->uklady.wczytaj(KORZEN / "lib");
        benchmark::DoNotOptimize(wiersze_utworow(PAMIECI->opisy, uklad->utwory, uklad.get()));
    }
}

void BM_ZwyklyDekod(benchmark::State& s, const char* nazwa) {
    bench::CpuDekodera cpu{s};
    for (auto _ : s) {
        // The baseline for the checks: the first audio stream is decoded in full and the null
        // muxer throws the samples away.
        const auto w = uruchom_proces({narzedzia::ffmpeg_path(), "-v", "error", "-nostdin", "-i",
                                       (KORZEN / nazwa).string(), "-map", "0:a:0", "-f", "null", "-"},
                                      {.limit_s = 600});
        if (!w.ok()) s.SkipWithError("ffmpeg");
    }
}

// The same check with the MD5 computed inside the decoder process instead (one core).
void BM_Md5WDekoderze(benchmark::State& s, const char* nazwa) {
    bench::CpuDekodera cpu{s};
    for (auto _ : s) {
        // The md5 muxer hashes the 16-bit samples inside ffmpeg and prints only the digest, so no
        // PCM passes through the pipe. Only success is checked, not the digest.
        const auto w = uruchom_proces({narzedzia::ffmpeg_path(), "-v", "error", "-nostdin", "-i",
                                       (KORZEN / nazwa).string(), "-map", "0:a:0", "-c:a", "pcm_s16le", "-f", "md5", "-"},
                                      {.limit_s = 600});
        if (!w.ok()) s.SkipWithError("ffmpeg");
    }
}

void BM_Zbadaj(benchmark::State& s, const char* nazwa) {
    bench::CpuDekodera cpu{s};
    for (auto _ : s)
        if (!integralnosc::zbadaj(KORZEN / nazwa).ok) s.SkipWithError("plik uszkodzony?");
}

// Goes through the health layer to the JSON result, so its distance from BM_Zbadaj on the same
// file shows what that layer adds.
void BM_IntegralnoscSkanu(benchmark::State& s, const char* nazwa) {
    bench::CpuDekodera cpu{s};
    for (auto _ : s)
        if (!health::integralnosc(KORZEN / nazwa, false)["ok"].get<bool>()) s.SkipWithError("plik uszkodzony?");
}

BENCHMARK(BM_SkanBezDekodowania)->Arg(1)->Arg(0)->ArgName("zimny")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListaBiblioteki)->Arg(1)->Arg(0)->ArgName("zimna")->Unit(benchmark::kMillisecond);
// Real time, because the decoding happens in child processes and this process's own CPU time would
// hardly show it.
BENCHMARK_CAPTURE(BM_ZwyklyDekod, flac, "dlugi.flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Md5WDekoderze, flac, "dlugi.flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Zbadaj, flac, "dlugi.flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IntegralnoscSkanu, flac, "dlugi.flac")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_ZwyklyDekod, mp3, "dlugi.mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Zbadaj, mp3, "dlugi.mp3")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_IntegralnoscSkanu, mp3, "dlugi.mp3")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

// The tree is built before the benchmark arguments are read, so even a filtered run prepares all
// of it.
int main(int argc, char** argv) {
    zbuduj();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(KORZEN);
}
