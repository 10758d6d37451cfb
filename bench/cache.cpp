// Analysis cache lookups on a large store: the first get after the store
// changed parses it; later gets must cost microseconds, not a re-parse.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/pliki.h"

namespace {

namespace fs = std::filesystem;
using namespace korvana;

// Times lookups and writes of one track's cache entry inside a throwaway home directory. _sklep()
// builds that home on first use and the three benchmarks share it, so its set-up stays outside the
// timed loops. The put benchmark is registered last, so the lookups before it read the store as
// the constructor wrote it.
constexpr int WPISOW = 50'000;

struct Sklep {
    fs::path dom, utwor;

    Sklep() {
        std::string wzor = (fs::temp_directory_path() / "korvana-bench-XXXXXX").string();
        if (!::mkdtemp(wzor.data())) throw std::runtime_error("mkdtemp");
        // mkdtemp replaces the X characters inside wzor itself, so the path can be copied only
        // after the call.
        dom = wzor;
        ::setenv("HOME", dom.c_str(), 1);
        utwor = dom / "Muzyka" / "Artysta - Utwor.flac";
        fs::create_directories(utwor.parent_path());
        zapisz_atomowo(utwor, std::string(300'000, 'a'));
        // Must follow the change of HOME, so that the cache directory falls inside the temporary
        // home.
        fs::create_directories(cache::CACHE_DIR());

        // Written directly: 50,000 puts would rewrite the store 50,000 times.
        const std::string dane = R"("data": {"bpm": 128.0, "key": "A minor", "camelot": "8A", "confidence_bpm": 0.91, )"
                                 R"("confidence_key": 0.64, "key_alt": "C major"})";
        std::string tekst = "{\n  \"kind\": \"harmonic\",\n  \"format\": 2,\n  \"entries\": {\n";
        char klucz[40];
        for (int i = 0; i < WPISOW; ++i) {
            // The multiplier is odd, so the product modulo 2^32 differs for each i and no key
            // repeats; i = 1 gives 24 zeros and then 9e3779b1.
            std::snprintf(klucz, sizeof klucz, "%032x", i * 2654435761u);
            const std::string sciezka = (dom / "Muzyka" / ("plik " + std::to_string(i) + ".flac")).string();
            tekst += "    \"" + std::string(klucz) + "\": {\"path\": \"" + sciezka + "\", \"paths\": [\"" + sciezka +
                     "\"], \"mtime_ns\": 1700000000000000000, \"size\": 300000, \"cached_at\": \"2024-01-01T12:00:00\", "
                     "\"wersja\": 3, " + dane + "},\n";
        }
        // The one entry with a key computed from a real file goes last, without the comma that
        // ends the loop's entries, and closes the JSON.
        tekst += "    \"" + cache::key_for(utwor) + "\": {\"path\": \"" + utwor.string() + "\", \"paths\": [\"" +
                 utwor.string() + "\"], \"size\": 300000, \"wersja\": 3, " + dane + "}\n  }\n}\n";
        zapisz_atomowo(cache::plik_magazynu("harmonic"), tekst);
        // Proves that the hand-written text is readable; otherwise the benchmarks would time
        // misses.
        if (!cache::get(utwor, "harmonic")) throw std::runtime_error("brak wpisu w magazynie");
    }
    // Runs at normal process exit, because the object is a function-local static.
    ~Sklep() { fs::remove_all(dom); }
};

Sklep& _sklep() {
    static Sklep sklep;
    return sklep;
}

void BM_CacheGetPierwszy(benchmark::State& stan) {
    auto& s = _sklep();
    for (auto _ : stan) {
        // Inside the timed loop, so its own cost is part of the result.
        cache::zapomnij();
        benchmark::DoNotOptimize(cache::get(s.utwor, "harmonic"));
    }
    stan.counters["bajtow_magazynu"] = static_cast<double>(fs::file_size(cache::plik_magazynu("harmonic")));
}
BENCHMARK(BM_CacheGetPierwszy)->Unit(benchmark::kMillisecond);

void BM_CacheGetPowtorny(benchmark::State& stan) {
    auto& s = _sklep();
    // Pays for the parse before timing starts.
    cache::get(s.utwor, "harmonic");
    for (auto _ : stan) benchmark::DoNotOptimize(cache::get(s.utwor, "harmonic"));
}
BENCHMARK(BM_CacheGetPowtorny)->Unit(benchmark::kMicrosecond);

void BM_CachePut(benchmark::State& stan) {
    auto& s = _sklep();
    // The same track each round, so every iteration repeats one whole write of the store.
    for (auto _ : stan) cache::put(s.utwor, "harmonic", {{"bpm", 128.0}, {"camelot", "8A"}});
}
BENCHMARK(BM_CachePut)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
