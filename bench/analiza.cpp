// Tempo/key, quality and loudness analyses of a 6-minute track, FLAC and MP3, against
// the floor any whole-file analysis pays: one plain ffmpeg decode of the
// whole file to PCM. Wall time (the work happens in child processes).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <iostream>

#include "bench/cpu_dekodera.h"
#include "bench/utwor_testowy.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/loudness.h"
#include "korvana/analiza/quality.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

fs::path KATALOG;

void _przygotuj() {
    KATALOG = fs::temp_directory_path() / ("korvana-bench-analiza-" + std::to_string(::getpid()));
    fs::create_directories(KATALOG);
    bench::utwor_6min(KATALOG / "6min.flac", {"-c:a", "flac", "-sample_fmt", "s16"});
    bench::utwor_6min(KATALOG / "6min.mp3", {"-c:a", "libmp3lame", "-b:a", "320k"});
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

void BM_loudness(benchmark::State& s) {
    const auto plik = _plik(s);
    bench::CpuDekodera licznik{s};
    for (auto _ : s) benchmark::DoNotOptimize(loudness::analyze(plik));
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
KORVANA_BENCH(BM_loudness);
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
