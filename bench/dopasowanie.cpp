// A 500-track playlist classified against 20,000 library entries built in
// memory (names and tags as the index reads them), one by one and as a whole.
#include <benchmark/benchmark.h>

#include <random>

#include "korvana/biblioteka/slowa.h"
#include "korvana/playlisty/matcher.h"

using namespace korvana;
using namespace korvana::playlisty;

namespace {

// Draws a library and a playlist from one seeded generator, then times two ways of classifying
// that playlist. Each benchmark calls dane() once and gives every iteration its own copy with the
// timer paused, so the time covers classification alone. Both get equal data, which makes the two
// results comparable.
constexpr int WPISOW = 20'000;
constexpr int UTWOROW = 500;

const char* const SLOWA[] = {"love", "night", "deep", "sun", "rise", "fire", "city", "dream", "dark", "light",
                             "heart", "soul", "rhythm", "body", "time", "way", "home", "wild", "gold", "river",
                             "storm", "echo", "dust", "moon", "ocean", "space", "voice", "falling", "run", "stay"};
const char* const WERSJE[] = {"", " (Original Mix)", " (Extended Mix)", " (Radio Edit)", " (Dub)", " (VIP)"};

// Two words, possibly the same one twice, and a number from 0 to 96, so n = 100 ends in 3. Each
// call advances the generator, so an added or removed draw changes all later data.
std::string tytul(std::mt19937& los, int n) {
    std::uniform_int_distribution<int> s(0, std::size(SLOWA) - 1);
    std::string t = SLOWA[s(los)];
    t += std::string(" ") + SLOWA[s(los)] + " " + std::to_string(n % 97);
    return t;
}

struct Dane {
    std::vector<IndexEntry> indeks;
    std::vector<Track> lista;
};

Dane dane() {
    std::mt19937 los(7);
    std::uniform_int_distribution<int> wersja(0, std::size(WERSJE) - 1);
    Dane d;
    for (int i = 0; i < WPISOW; ++i) {
        IndexEntry e;
        // 20,000 entries over 3,000 names: artists 0 to 1999 get seven tracks, the others six.
        e.artist = "Artist " + std::to_string(i % 3000);
        e.title = tytul(los, i) + WERSJE[wersja(los)];
        e.path = "/muzyka/" + e.artist + "/" + e.artist + " - " + e.title + (i % 2 ? ".mp3" : ".flac");
        e.tokens = normalize(e.artist + " - " + e.title);
        // The tokens hold both readings, artist before title and title before artist, so the words
        // appear twice.
        for (auto& t : normalize(e.title + " " + e.artist)) e.tokens.push_back(t);
        e.duration = 180.0 + i % 300;
        d.indeks.push_back(std::move(e));
    }
    // i * 37 reaches at most 18,463, below 20,000, so no library entry is picked twice.
    for (int i = 0; i < UTWOROW; ++i) {
        // Half are in the library, half are not.
        const auto& e = d.indeks[(i * 37) % WPISOW];
        Track t;
        t.artist = i % 2 ? e.artist : "Someone " + std::to_string(i);
        t.title = i % 2 ? e.title : tytul(los, i) + WERSJE[wersja(los)];
        // Not taken from the entry: track 1 lasts 201 s, while its entry 37 lasts 217 s.
        t.duration_s = 200.0 + i % 200;
        d.lista.push_back(std::move(t));
    }
    return d;
}

// Fresh entries every round: the first classification makes each entry's readings.
void BM_PlaylistaJakoCalosc(benchmark::State& stan) {
    const auto wzor = dane();
    for (auto _ : stan) {
        stan.PauseTiming();
        auto d = wzor;
        for (auto& e : d.indeks) e._views.reset();
        stan.ResumeTiming();
        benchmark::DoNotOptimize(classify_tracks(d.lista, d.indeks));
    }
}
BENCHMARK(BM_PlaylistaJakoCalosc)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_PlaylistaPoJednym(benchmark::State& stan) {
    const auto wzor = dane();
    for (auto _ : stan) {
        stan.PauseTiming();
        auto d = wzor;
        for (auto& e : d.indeks) e._views.reset();
        stan.ResumeTiming();
        // The index is shared by the 500 calls, so readings made for an entry by one call are
        // there for the next.
        for (const auto& t : d.lista) benchmark::DoNotOptimize(classify_track(t, d.indeks));
    }
}
BENCHMARK(BM_PlaylistaPoJednym)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
