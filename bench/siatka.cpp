// Beat grid + structure cues of a 6-minute track against the floor of any
// whole-file analysis: one plain ffmpeg decode of the file. Wall time, with
// the CPU of this process (every thread) and of the decoders beside it: on a
// busy machine wall time alone says little.
//
//   bench_siatka                       the benchmarks
//   bench_siatka --pamiec PLIK [BPM]   one cue analysis of PLIK: wall time,
//                                      CPU, and the peak resident memory (the
//                                      process alone; the decoder is a child
//                                      process)
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "bench/cpu_dekodera.h"
#include "bench/utwor_testowy.h"
#include "korvana/analiza/cues.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

fs::path KATALOG;

void _przygotuj() {
    KATALOG = fs::temp_directory_path() / ("korvana-bench-siatka-" + std::to_string(::getpid()));
    fs::create_directories(KATALOG);
    bench::utwor_6min(KATALOG / "6min.flac", {"-c:a", "flac", "-sample_fmt", "s16"});
}

void BM_dekodowanie_pcm(benchmark::State& s) {
    const auto plik = (KATALOG / "6min.flac").string();
    bench::CpuDekodera cpu{s};
    for (auto _ : s) {
        OpcjeProcesu o;
        o.limit_s = 600;
        o.na_wyjscie = [](std::string_view) {};
        if (!uruchom_proces({narzedzia::ffmpeg_path(), "-v", "error", "-i", plik, "-f", "f32le", "-"}, o).ok())
            s.SkipWithError("ffmpeg");
    }
}

void BM_siatka_i_cues(benchmark::State& s) {
    const auto plik = KATALOG / "6min.flac";
    bench::CpuDekodera cpu{s};
    for (auto _ : s) benchmark::DoNotOptimize(cues::analyze(plik, 128.0));
}

BENCHMARK(BM_dekodowanie_pcm)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);
BENCHMARK(BM_siatka_i_cues)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--pamiec") == 0) {
        const auto start = std::chrono::steady_clock::now();
        const auto c = cues::analyze(argv[2], argc >= 4 ? std::optional<double>(std::atof(argv[3])) : 128.0);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        const double cpu = u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
        std::cout << json(c).dump() << "\nczas: " << s << " s, CPU procesu: " << cpu
                  << " s, CPU dekodera: " << bench::cpu_dzieci() << " s, szczyt pamięci: " << u.ru_maxrss / 1024
                  << " MiB\n";
        return 0;
    }
    _przygotuj();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(KATALOG);
    return 0;
}
