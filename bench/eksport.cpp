// The whole-library export of POST /api/export for 500 tracks with every
// analysis cached (tempo/key, cues, time-axis offset): listing with tags,
// enrichment, Rekordbox XML; also set order, M3U8 and the Serato crate.
// The decoder tools are stand-ins that count their calls: a cached library
// must not start a single one (counter `dekoder`).
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/dj_export.h"
#include "korvana/dj/rbczas.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/proces.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

// Builds a library of 500 MP3 files whose analyses are already in the cache, then times the
// exports that read it. main() sets the shared paths first, since the other functions build on
// them, and fills the library before putting the counting scripts in place of the decoders. The
// scripts and the benchmarks meet in the LICZNIK file: a started script appends a line, and
// _wywolan() counts the lines.
constexpr int UTWOROW = 500;
fs::path KORZEN, BIBLIOTEKA, LICZNIK;

// Names ffmpeg by its full path, so KORVANA_FFMPEG_DIR has no say here. Returns the bytes of a
// tagged five-second tone that _biblioteka() copies for each track.
std::string _wzor_mp3() {
    const fs::path tmp = KORZEN / "wzor.mp3";
    const auto w = uruchom_proces({"/usr/bin/ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", "sine=duration=5",
                                   "-metadata", "artist=Wykonawca", "-metadata", "title=Tytul", tmp.string()});
    if (!w.ok()) {
        std::cerr << "ffmpeg nie zadziałał: " << w.bledy << "\n";
        std::exit(1);
    }
    return czytaj_plik(tmp).value();
}

// ffmpeg and ffprobe that only note that they were started.
void _atrapy_dekodera() {
    const fs::path katalog = KORZEN / "dekoder";
    fs::create_directories(katalog);
    for (const char* nazwa : {"ffmpeg", "ffprobe"}) {
        const fs::path p = katalog / nazwa;
        // The stream is a temporary, closed at the semicolon, so the script is complete before it
        // is made executable. Exit code 1 makes a caller see a failed decoder, not an empty
        // success.
        std::ofstream(p) << "#!/bin/sh\necho " << nazwa << " >> '" << LICZNIK.string() << "'\nexit 1\n";
        ::chmod(p.c_str(), 0755);
    }
    ::setenv("KORVANA_FFMPEG_DIR", katalog.c_str(), 1);
}

void _biblioteka() {
    const auto wzor = _wzor_mp3();
    for (int k = 0; k < UTWOROW; ++k) {
        // 50 tracks to a folder: k = 499 lands in Album 9.
        const fs::path p = BIBLIOTEKA / ("Album " + std::to_string(k / 50)) / ("Wykonawca - Utwor " + std::to_string(k) + ".mp3");
        fs::create_directories(p.parent_path());
        // Closed at the semicolon too, so cache::put meets the finished file.
        std::ofstream(p, std::ios::binary) << wzor << "kopia " << k;  // a content of its own
        harmonic::TrackAnalysis a;
        // The remainder is taken first: k = 95 gives 120 + 5 / 10 = 120.5, and the range is 120.0
        // to 128.9.
        a.bpm = 120.0 + k % 90 / 10.0;
        // Number and letter share the parity of k, so 12 of the 24 codes occur: k = 13 gives 2A, k
        // = 14 gives 3B.
        a.camelot = std::to_string(k % 12 + 1) + (k % 2 ? "A" : "B");
        a.key = "A minor";
        cache::put(p, harmonic::RODZAJ, a);
        cache::put(p, "cues",
                   {{"duration_s", 5.0}, {"first_beat_s", 0.1}, {"intro_end_s", 1.0}, {"drop_s", 2.0},
                    {"outro_start_s", 4.0}, {"battito", 1}, {"bpm_siatki", a.bpm}, {"pewnosc_siatki", 0.8}});
        cache::put(p, rbczas::RODZAJ, {{"s", 0.0261}});
    }
}

// A missing file reads as no lines and gives 0, the expected result when no decoder was started.
long _wywolan() {
    std::ifstream we(LICZNIK);
    long n = 0;
    std::string linia;
    while (std::getline(we, linia)) ++n;
    return n;
}

void BM_EksportRekordbox(benchmark::State& stan) {
    const bool set = stan.range(0) == 1;
    // Outlives the iterations, so what it remembers of the library carries over from one round to
    // the next.
    PamiecUkladu uklady;
    for (auto _ : stan) {
        auto utwory = dj::collect(uklady, BIBLIOTEKA);
        if (set) utwory = dj::w_kolejnosci_setu(std::move(utwory));
        dj::wzbogac_o_siatke(utwory, false);
        benchmark::DoNotOptimize(dj::to_rekordbox_xml(utwory, "Set", BIBLIOTEKA / "Set.xml"));
    }
    // Counts since the process started, so starts caused by an earlier benchmark show here as
    // well.
    stan.counters["dekoder"] = static_cast<double>(_wywolan());
    stan.SetItemsProcessed(stan.iterations() * UTWOROW);
}

void BM_EksportM3u8ISerato(benchmark::State& stan) {
    PamiecUkladu uklady;
    for (auto _ : stan) {
        const auto utwory = dj::collect(uklady, BIBLIOTEKA);
        dj::to_m3u8(utwory, BIBLIOTEKA / "Set.m3u8");
        benchmark::DoNotOptimize(dj::install_serato_crates(utwory, KORZEN / "Music", "Set"));
    }
    stan.counters["dekoder"] = static_cast<double>(_wywolan());
    stan.SetItemsProcessed(stan.iterations() * UTWOROW);
}

BENCHMARK(BM_EksportRekordbox)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EksportM3u8ISerato)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    char wzorzec[] = "/tmp/korvana-bench-eksport-XXXXXX";
    if (!::mkdtemp(wzorzec)) return 1;
    KORZEN = wzorzec;
    BIBLIOTEKA = KORZEN / "Muzyka";
    LICZNIK = KORZEN / "wywolania.txt";
    ::setenv("HOME", wzorzec, 1);
    _biblioteka();
    _atrapy_dekodera();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(wzorzec);
    return 0;
}
