// Library layout enumeration against a bare recursive stat walk of the same
// tree: 20,000 tiny tagged MP3 files in artist/album folders, plus two set
// folders holding copies.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "korvana/biblioteka/uklad.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

constexpr int PLIKOW = 20'000;
// Set in main before the tree is built; the benchmarks only read it.
fs::path KORZEN;

void zapisz(const fs::path& p, const std::string& tresc) { std::ofstream(p, std::ios::binary) << tresc; }

// Encodes one short MP3 and returns its bytes, so ffmpeg runs once and not 20,000 times. The
// temporary file sits beside KORZEN, outside the measured tree.
std::string wzor() {
    fs::path tmp = KORZEN.parent_path() / "wzor.mp3";
    auto w = uruchom_proces({narzedzia::ffmpeg_path(), "-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                             "sine=duration=0.2", "-metadata", "artist=Wykonawca", "-metadata", "title=Tytul",
                             tmp.string()});
    if (!w.ok()) {
        std::cerr << "ffmpeg nie zadziałał: " << w.bledy << "\n";
        std::exit(1);
    }
    std::ifstream we(tmp, std::ios::binary);
    // The empty second iterator marks the end of the stream, so the whole file is read.
    std::string dane((std::istreambuf_iterator<char>(we)), {});
    fs::remove(tmp);
    return dane;
}

void zbuduj_drzewo() {
    auto baza = wzor();
    // 50 artists x 4 albums x 100 tracks; every file differs in its last bytes.
    int n = 0;
    // n counts across all albums while t restarts in each, so n makes both the name and the
    // trailing bytes unique.
    for (int a = 0; a < 50; ++a)
        for (int b = 0; b < 4; ++b) {
            fs::path album = KORZEN / ("Wykonawca " + std::to_string(a)) / ("Album " + std::to_string(b));
            fs::create_directories(album);
            zapisz(album / "cover.jpg", "jpg");
            for (int t = 0; t < PLIKOW / 200; ++t, ++n)
                zapisz(album / (std::to_string(t) + " - Utwor " + std::to_string(n) + ".mp3"), baza + std::to_string(n));
        }
    for (int s = 0; s < 2; ++s) {
        fs::path set = KORZEN / "Sety" / ("Set " + std::to_string(s));
        fs::create_directories(set);
        zapisz(set / "_korvana.json", "{}");
        // Artist 1, album 0 starts at n = 1 × 4 × 100 = 400, so t = 5 copies "5 - Utwor 405.mp3".
        // Changing the loop sizes above means changing this 400 too.
        for (int t = 0; t < 20; ++t)
            fs::copy_file(KORZEN / "Wykonawca 1" / "Album 0" / (std::to_string(t) + " - Utwor " + std::to_string(400 + t) + ".mp3"),
                          set / (std::to_string(t) + ".mp3"));
    }
}

// The baseline: every entry of every folder stat'ed, nothing sorted or kept.
std::size_t goly_spacer(int fd) {
    std::size_t plikow = 0;
    // The stream takes over fd, which stays usable for the calls below until closedir closes it.
    DIR* dir = ::fdopendir(fd);
    if (!dir) return 0;
    while (auto* e = ::readdir(dir)) {
        // Without skipping "." and ".." the recursion would never end.
        if (e->d_name[0] == '.' && (e->d_name[1] == 0 || (e->d_name[1] == '.' && e->d_name[2] == 0))) continue;
        struct stat st {};
        // Links are not followed: a link to a folder counts as one file and cannot cause a loop.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            int pod = ::openat(fd, e->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (pod >= 0) plikow += goly_spacer(pod);
        } else {
            ++plikow;
        }
    }
    ::closedir(dir);
    return plikow;
}

void BM_GolySpacerStat(benchmark::State& stan) {
    // Each walk closes its descriptor, so every iteration opens a new one.
    for (auto _ : stan) benchmark::DoNotOptimize(goly_spacer(::open(KORZEN.c_str(), O_RDONLY | O_DIRECTORY)));
    // Counts only the album tracks; the walk also meets 200 covers, 40 copies and 2 JSON files.
    // All three benchmarks use the same figure, which keeps their rates comparable.
    stan.SetItemsProcessed(stan.iterations() * PLIKOW);
}

// What /api/tracks pays on every refresh: the walk, and the memo when nothing changed.
void BM_UkladWczytaj(benchmark::State& stan) {
    PamiecUkladu uklady;
    // This first load is untimed and fills the memo that the loop then measures.
    uklady.wczytaj(KORZEN);
    for (auto _ : stan) benchmark::DoNotOptimize(uklady.wczytaj(KORZEN));
    stan.SetItemsProcessed(stan.iterations() * PLIKOW);
}

// A cold start: walk, content samples of the set copies and building.
void BM_UkladWczytajOdNowa(benchmark::State& stan) {
    for (auto _ : stan) {
        // A new object per iteration, so no result carries over from the previous one.
        PamiecUkladu uklady;
        benchmark::DoNotOptimize(uklady.wczytaj(KORZEN));
    }
    stan.SetItemsProcessed(stan.iterations() * PLIKOW);
}

BENCHMARK(BM_GolySpacerStat)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UkladWczytaj)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UkladWczytajOdNowa)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // A writable array, because mkdtemp replaces the X characters in place; the final remove_all
    // needs the resulting name.
    char wzorzec[] = "/tmp/korvana-bench-uklad-XXXXXX";
    if (!::mkdtemp(wzorzec)) return 1;
    KORZEN = fs::path(wzorzec) / "biblioteka";
    // Has to come before the benchmarks run, since they all walk this tree.
    zbuduj_drzewo();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(wzorzec);
    return 0;
}
