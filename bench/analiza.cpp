// Tempo/key and quality analyses of a 6-minute track, FLAC and MP3, against
// the floor any whole-file analysis pays: one plain ffmpeg decode of the
// whole file to PCM. Wall time (the work happens in child processes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>

#include "bench/cpu_dekodera.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/quality.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

fs::path KATALOG;

void _ffmpeg(std::vector<std::string> argv) {
    argv.insert(argv.begin(), narzedzia::ffmpeg_path());
    OpcjeProcesu o;
    o.limit_s = 600;
    const auto w = uruchom_proces(argv, o);
    if (!w.ok()) {
        std::cerr << "ffmpeg nie zadziałał: " << w.blad << w.bledy << "\n";
        std::exit(1);
    }
}

// Six minutes of a kick at 128 BPM over a bass tone, a chord and noise, stereo 44.1 kHz.
void _przygotuj() {
    KATALOG = fs::temp_directory_path() / ("korvana-bench-analiza-" + std::to_string(::getpid()));
    fs::create_directories(KATALOG);
    const std::string wyrazenie =
        "0.6*sin(2*PI*(50*t+3*exp(-mod(t,0.46875)*30)))*exp(-mod(t,0.46875)*9)"
        "+0.15*sin(2*PI*110*t)+0.08*sin(2*PI*261.63*t)+0.08*sin(2*PI*329.63*t)+0.08*sin(2*PI*440*t)";
    const std::vector<std::string> zrodlo{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                          "aevalsrc=exprs='" + wyrazenie + "|" + wyrazenie + "':s=44100:d=360",
                                          "-f", "lavfi", "-i", "anoisesrc=d=360:a=0.03:r=44100",
                                          "-filter_complex", "[0][1]amix=inputs=2:normalize=0"};
    auto flac = zrodlo;
    flac.insert(flac.end(), {"-c:a", "flac", "-sample_fmt", "s16", (KATALOG / "6min.flac").string()});
    _ffmpeg(flac);
    auto mp3 = zrodlo;
    mp3.insert(mp3.end(), {"-c:a", "libmp3lame", "-b:a", "320k", (KATALOG / "6min.mp3").string()});
    _ffmpeg(mp3);
}

fs::path _plik(const benchmark::State& s) { return KATALOG / (s.range(0) ? "6min.mp3" : "6min.flac"); }

void BM_dekodowanie_pcm(benchmark::State& s) {
    const auto plik = _plik(s);
    bench::CpuDekodera licznik{s};
    std::size_t bajtow = 0;
    for (auto _ : s) {
        OpcjeProcesu o;
        o.limit_s = 600;
        o.na_wyjscie = [&](std::string_view d) { bajtow += d.size(); };
        const auto w = uruchom_proces({narzedzia::ffmpeg_path(), "-v", "error", "-i", plik.string(), "-f", "f32le", "-"}, o);
        if (!w.ok()) s.SkipWithError("ffmpeg");
    }
    benchmark::DoNotOptimize(bajtow);
}

void BM_harmonic(benchmark::State& s) {
    const auto plik = _plik(s);
    bench::CpuDekodera licznik{s};
    for (auto _ : s) benchmark::DoNotOptimize(harmonic::analyze(plik));
}

void BM_quality(benchmark::State& s) {
    const auto plik = _plik(s);
    bench::CpuDekodera licznik{s};
    for (auto _ : s) benchmark::DoNotOptimize(quality::analyze(plik));
}

// Both analyses of one track as the dashboard and the command run them: the
// quality decoders beside the tempo and key ones.
void BM_oba(benchmark::State& s) {
    const auto plik = _plik(s);
    bench::CpuDekodera licznik{s};
    for (auto _ : s) {
        auto jakosc = std::async(std::launch::async, [&] { return quality::analyze(plik); });
        benchmark::DoNotOptimize(harmonic::analyze(plik));
        benchmark::DoNotOptimize(jakosc.get());
    }
}

// Arg 0: FLAC, 1: MP3. CPU: every thread of this process; the decoders' own is cpu_dekodera_ms.
#define KORVANA_BENCH(f)                                                                                       \
    BENCHMARK(f)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(5)
KORVANA_BENCH(BM_dekodowanie_pcm);
KORVANA_BENCH(BM_harmonic);
KORVANA_BENCH(BM_quality);
KORVANA_BENCH(BM_oba);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    _przygotuj();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    fs::remove_all(KATALOG, ec);
    return 0;
}
