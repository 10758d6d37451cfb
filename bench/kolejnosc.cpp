// The set order as GET /api/order computes it: the library's tracks with a
// cached tempo/key record (cache pre-filled), then the harmonic order. Time,
// and the peak resident memory of one call (the high-water mark is reset
// before it). The 10,000-track case orders a selection without the library.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "korvana/biblioteka/cache.h"
#include "korvana/sety/kolejnosc.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

fs::path KORZEN;

harmonic::TrackAnalysis _analiza(unsigned& x) {
    auto los = [&] { return x = x * 1103515245u + 12345u, (x >> 8) % 1000; };
    harmonic::TrackAnalysis a;
    a.bpm = los() % 20 == 0 ? 0.0 : 100.0 + los() % 500 / 10.0;
    a.camelot = std::to_string(los() % 12 + 1) + (los() % 2 ? "A" : "B");
    a.key = "A minor";
    return a;
}

fs::path _biblioteka(int n) {
    const fs::path folder = KORZEN / ("biblioteka_" + std::to_string(n));
    if (fs::exists(folder)) return folder;
    fs::create_directories(folder);
    unsigned x = 7;
    for (int k = 0; k < n; ++k) {
        const fs::path p = folder / ("utwor " + std::to_string(k) + ".flac");
        std::ofstream(p) << "utwor " << k;
        cache::put(p, harmonic::RODZAJ, _analiza(x));
    }
    return folder;
}

long _kb(const char* pole) {
    std::ifstream status("/proc/self/status");
    std::string linia;
    while (std::getline(status, linia))
        if (linia.rfind(pole, 0) == 0) return std::atol(linia.c_str() + std::string(pole).size());
    return 0;
}

// Peak memory of one call above what was resident before it.
template <typename F>
void _pamiec(benchmark::State& stan, F&& f) {
    std::ofstream("/proc/self/clear_refs") << "5";  // resets VmHWM to the current RSS
    const long przed = _kb("VmRSS:");
    f();
    stan.counters["szczyt_MB"] = _kb("VmHWM:") / 1024.0;
    stan.counters["przyrost_MB"] = (_kb("VmHWM:") - przed) / 1024.0;
}

void BM_ApiOrder(benchmark::State& stan) {
    const auto folder = _biblioteka(static_cast<int>(stan.range(0)));
    PamiecUkladu uklady;
    harmonic::_harmonic_items(uklady, folder);  // the first read parses the store, as a running server already has
    for (auto _ : stan) benchmark::DoNotOptimize(harmonic::order_set(harmonic::_harmonic_items(uklady, folder)));
    _pamiec(stan, [&] { benchmark::DoNotOptimize(harmonic::order_set(harmonic::_harmonic_items(uklady, folder))); });
    stan.SetItemsProcessed(stan.iterations() * stan.range(0));
}

void BM_OrderSet(benchmark::State& stan) {
    std::vector<harmonic::PozycjaSetu> items;
    unsigned x = 11;
    for (int k = 0; k < stan.range(0); ++k) items.push_back({std::to_string(k), _analiza(x)});
    for (auto _ : stan) benchmark::DoNotOptimize(harmonic::order_set(items));
    _pamiec(stan, [&] { benchmark::DoNotOptimize(harmonic::order_set(items)); });
}

BENCHMARK(BM_ApiOrder)->Arg(40)->Arg(500)->Arg(3000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_OrderSet)->Arg(10000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    char wzorzec[] = "/tmp/korvana-bench-kolejnosc-XXXXXX";
    if (!::mkdtemp(wzorzec)) return 1;
    KORZEN = wzorzec;
    ::setenv("HOME", wzorzec, 1);  // the cache lands in this temporary home
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(wzorzec);
    return 0;
}
