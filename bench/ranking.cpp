// One query's answer ordered the way the search ladder orders its pool:
// 5,000 peers × 20 files each, with the simple ranking key beside it.
#include <benchmark/benchmark.h>

#include <random>

#include "korvana/soulseek/slskd.h"

using namespace korvana::soulseek;

namespace {

// Together they give 5,000 × 20 = 100,000 hits, the amount pula() reserves.
constexpr int PEEROW = 5'000;
constexpr int PLIKOW = 20;

const char* const SLOWA[] = {"love", "night", "deep", "sun",  "rise", "fire",  "city", "dream", "dark", "light",
                             "heart", "soul", "rhythm", "body", "time", "wild", "gold", "river", "storm", "echo"};
// Two of the six endings are not audio, so roughly a third of the pool is files of no use as a
// track.
const char* const KONCOWKI[] = {".mp3", ".flac", ".wav", ".m4a", ".nfo", ".jpg"};

// The fixed seed makes each call in one build return the same pool, so both benchmarks order
// identical hits.
std::vector<PooledHit> pula() {
    std::mt19937 los(11);
    // Both bounds are inclusive, hence the size minus one.
    std::uniform_int_distribution<int> s(0, std::size(SLOWA) - 1), k(0, std::size(KONCOWKI) - 1), d(120, 600);
    std::vector<PooledHit> p;
    p.reserve(PEEROW * PLIKOW);
    for (int u = 0; u < PEEROW; ++u)
        for (int f = 0; f < PLIKOW; ++f) {
            SearchHit h;
            h.username = "peer" + std::to_string(u);
            // The suffix is left off when f is divisible by 3: 7 of each peer's 20 files lack it.
            h.filename = std::string("@@peer\\Music\\Da Hool\\") + SLOWA[s(los)] + " " + SLOWA[s(los)] + "\\" +
                         std::to_string(f + 1) + " - Da Hool - " + SLOWA[s(los)] + " " + SLOWA[s(los)] +
                         (f % 3 ? " (Original Mix)" : "") + KONCOWKI[k(los)];
            h.size = 5'000'000 + f * 1'000;
            h.bitrate = 320;
            h.length_s = d(los);
            h.upload_speed = u * 100;
            // The second field alternates 1, 2, 1, 2 with f.
            p.push_back({std::move(h), 1 + f % 2});
        }
    return p;
}

void BM_RankPool(benchmark::State& state) {
    // Built before the timed loop, so only the ranking is measured.
    const auto p = pula();
    for (auto _ : state) benchmark::DoNotOptimize(rank_pool(p, "Da Hool", "Deep Night (Original Mix)", 410.0));
}
BENCHMARK(BM_RankPool)->Unit(benchmark::kMillisecond);

void BM_Rank(benchmark::State& state) {
    std::vector<SearchHit> hity;
    // Keeps just the hit of each pooled entry, moved out of the temporary pool.
    for (auto& h : pula()) hity.push_back(std::move(h.hit));
    for (auto _ : state) benchmark::DoNotOptimize(SlskdClient::rank(hity, 410.0, "Da Hool", "Deep Night (Original Mix)"));
}
BENCHMARK(BM_Rank)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
