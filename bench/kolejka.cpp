// The download queue's own cost: jobs taken from adding to "queued" against a
// stand-in daemon that finds every track at once (the pace between searches
// passes on a clock that jumps instead of waiting), and one reconciliation of
// 1,000 queued jobs against 1,000 transfer rows.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <mutex>

#include "korvana/soulseek/kolejka.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"

using namespace korvana;

namespace {

// Every wait ends at once with the clock moved by its length.
class ZegarSkaczacy : public Zegar {
public:
    // Takes the lock itself, so it must not be called with m_ held; czas_sciany() relies on it and
    // takes no lock of its own.
    double teraz() const override {
        std::lock_guard l(m_);
        return t_;
    }
    double czas_sciany() const override { return 1.7e9 + teraz(); }
    // Ignores the caller's lock and condition variable and never sleeps. A condition that already
    // holds leaves the time alone; otherwise a 5 s wait at 1000 moves the clock to 1005 and the
    // condition is asked once more.
    bool czekaj(std::unique_lock<std::mutex>&, std::condition_variable&, double sekundy,
                const std::function<bool()>& warunek) override {
        if (warunek()) return true;
        {
            std::lock_guard l(m_);
            t_ += sekundy;
        }
        // Called after m_ is released, because the condition may read the clock and would then
        // block on the same mutex.
        return warunek();
    }

private:
    mutable std::mutex m_;
    double t_ = 1000.0;
};

void BM_ZadanieDoZlecenia(benchmark::State& s) {
    const int n = 20;
    // Declared before the server and the queues that use it, so it is destroyed after them.
    ZegarSkaczacy zegar;
    testy::KatalogTestowy k;
    testy::SlskdTestowy slskd({.folder_pobran = k / "pobrane"}, zegar);
    std::vector<soulseek::NowaPozycja> lista;
    for (int i = 0; i < n; ++i) {
        const auto a = "Artysta" + std::to_string(i), t = "Utwor" + std::to_string(i);
        // One answer per search text, with a 200 s file that equals the duration asked for in
        // lista.
        slskd.szukanie(a + " " + t, {.responses = {{.username = "p", .files = {{.filename = "@@p\\" + a + "\\" + a + " - " + t + ".flac",
                                                                                .size = 1000, .length = 200}}}}});
        lista.push_back({.artist = a, .title = t, .duration = 200.0});
    }
    for (auto _ : s) {
        s.PauseTiming();
        // Without this the new queue would find the previous round's jobs. The old queue object is
        // already gone, and its destruction falls in the timed part.
        std::filesystem::remove(k / "kolejka.json");
        soulseek::Kolejka q({.plik = k / "kolejka.json", .zegar = &zegar, .slskd = {.url = slskd.url()}});
        s.ResumeTiming();
        q.add(lista);
        q.dokoncz();
        benchmark::DoNotOptimize(q.jobs().size());
    }
    s.SetItemsProcessed(s.iterations() * n);
}
BENCHMARK(BM_ZadanieDoZlecenia)->Unit(benchmark::kMillisecond);

void BM_Uzgodnij(benchmark::State& s) {
    const int n = 1000;
    testy::KatalogTestowy k;
    json plik = json::array();
    std::vector<soulseek::TransferRow> wiersze;
    for (int i = 0; i < n; ++i) {
        // The job and its transfer row share user and path, so each row has exactly one job to
        // meet.
        const auto nazwa = "plik" + std::to_string(i) + ".flac", sciezka = "@@p\\x\\" + nazwa;
        plik.push_back({{"artist", "A" + std::to_string(i)}, {"title", "T"}, {"status", "queued"},
                        {"file", nazwa}, {"user", "p"}, {"path", sciezka}, {"queued_at", 1.7e9}});
        wiersze.push_back({.id = std::to_string(i), .user = "p", .name = nazwa, .path = sciezka, .status = "active",
                           .percent = 50.0});
    }
    testy::zapisz_tekst(k / "kolejka.json", plik.dump());
    soulseek::Kolejka q({.plik = k / "kolejka.json"});
    q.wczytaj();
    // The queue is not reloaded between rounds, so later rounds start from the state the first one
    // left.
    for (auto _ : s) benchmark::DoNotOptimize(q.uzgodnij(wiersze, {k / "pobrane"}));
    s.SetItemsProcessed(s.iterations() * n);
}
BENCHMARK(BM_Uzgodnij)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
