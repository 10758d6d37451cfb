// Reading playlists: a pasted 1,000-line tracklist, and a 500-video YouTube
// playlist with 5 continuation pages served by the local stand-in server
// (the same one the reader tests use). Peak memory is the process's maximum
// resident size, reported as a counter.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/zrodla.h"
#include "tests/wsparcie/strony_testowe.h"
#include "tests/wsparcie/strony_youtube.h"

using namespace korvana;

namespace {

double _szczyt_mib() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_maxrss) / 1024.0;
}

std::string _tracklista(int linii) {
    std::string t;
    for (int i = 1; i <= linii; ++i)
        t += "[" + std::to_string(i / 60) + ":" + std::to_string(10 + i % 50) + "] " + std::to_string(i) +
             ". Wykonawca " + std::to_string(i % 300) + " – Utwór numer " + std::to_string(i) + " (Extended Mix) [Label]\n";
    return t;
}

void BM_TekstTysiacLinii(benchmark::State& s) {
    const std::string tekst = _tracklista(1000);
    for (auto _ : s) {
        auto w = playlisty::resolve_any(playlisty::Hosty{}, tekst);
        benchmark::DoNotOptimize(w.lista.utwory.size());
    }
    s.counters["szczyt_MiB"] = _szczyt_mib();
}
BENCHMARK(BM_TekstTysiacLinii)->Unit(benchmark::kMillisecond);

void BM_YouTube500Filmow(benchmark::State& s) {
    testy::StronyTestowe strony;
    auto hosty = strony.hosty();
    hosty.limit_s_maks = 15;
    const std::string link = testy::ustaw_playliste_yt(strony, 500, 5);
    for (auto _ : s) {
        auto w = playlisty::resolve_any(hosty, link);
        if (w.lista.utwory.size() != 500) s.SkipWithError("nie wczytano 500 filmów");
    }
    s.counters["szczyt_MiB"] = _szczyt_mib();
}
BENCHMARK(BM_YouTube500Filmow)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
