// Where the time of a library listing goes: the layout walk and the rows
// (tags from the memo, cache lookups, JSON text), on 20,000 tiny
// tagged MP3 files. The first listing (cold memo) is bench/lista_biblioteki.sh.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "korvana/biblioteka/pamieci.h"
#include "korvana/web/wiersz_json.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

// The rows and their text, as the listing endpoint answers.
std::string _lista(PamiecOpisow& opisy, const std::vector<std::string>& sciezki, const Uklad* uklad) {
    std::string tekst;
    web::dopisz_wiersze(tekst, wiersze_utworow(opisy, sciezki, uklad));
    return tekst;
}

fs::path KORZEN;

void zbuduj() {
    KORZEN = fs::temp_directory_path() / ("korvana-bench-lista-" + std::to_string(::getpid()));
    fs::create_directories(KORZEN / "home");
    ::setenv("HOME", (KORZEN / "home").c_str(), 1);
    auto wzor = KORZEN / "wzor.mp3";
    auto w = uruchom_proces({narzedzia::ffmpeg_path(), "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "sine=duration=0.2", "-metadata", "artist=Wykonawca", "-metadata", "title=Tytul",
                             wzor.string()});
    if (!w.ok()) std::exit(1);
    std::ifstream we(wzor, std::ios::binary);
    std::string dane((std::istreambuf_iterator<char>(we)), {});
    for (int a = 0; a < 200; ++a) {
        auto d = KORZEN / "lib" / ("Wykonawca " + std::to_string(a));
        fs::create_directories(d);
        for (int t = 0; t < 100; ++t)
            std::ofstream(d / (std::to_string(t) + " - Utwor.mp3"), std::ios::binary) << dane << a * 100 + t;
    }
}

void BM_Uklad(benchmark::State& s) {
    PamiecUkladu uklady;
    for (auto _ : s) benchmark::DoNotOptimize(uklady.wczytaj(KORZEN / "lib"));
}

void BM_Wiersze(benchmark::State& s) {
    PamieciBiblioteki p;
    auto uklad = p.uklady.wczytaj(KORZEN / "lib");
    _lista(p.opisy, uklad->utwory, uklad.get());  // fills the memo
    for (auto _ : s) benchmark::DoNotOptimize(_lista(p.opisy, uklad->utwory, uklad.get()));
}

// The first listing of a process: every file's tags are read.
void BM_WierszeZimne(benchmark::State& s) {
    PamiecUkladu uklady;
    auto uklad = uklady.wczytaj(KORZEN / "lib");
    for (auto _ : s) {
        PamiecOpisow opisy;
        benchmark::DoNotOptimize(_lista(opisy, uklad->utwory, uklad.get()));
    }
}

BENCHMARK(BM_Uklad)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Wiersze)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WierszeZimne)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    zbuduj();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    fs::remove_all(KORZEN);
}
