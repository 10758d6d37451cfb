#pragma once
// The watch folder: one background thread walks the library every few
// seconds, finds tracks the cache lacks tempo/key, quality or cues for, waits
// until each has stopped growing and computes what is missing. Polling, not
// file-system events: a walk of the library costs little and behaves the same
// everywhere, and a file still being copied is never analysed half-way.
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "korvana/biblioteka/pamieci.h"
#include "korvana/wspolne/zadanie_tla.h"

namespace korvana::obserwator {

namespace fs = std::filesystem;

inline constexpr double ODSTEP_S = 12.0;  // between the end of one scan and the next
inline constexpr double SPOKOJ_S = 20.0;  // a size unchanged this long means the copy has ended
// The watcher's thread (and the decoders it starts) yields the cores to requests.
inline constexpr int UPRZEJMOSC = 10;

// One consistent snapshot for the dashboard.
struct Status {
    bool wlaczony = true, dziala = false;
    std::string folder;
    long long przeanalizowane = 0;  // files analysed since start
    long long nieudane = 0;         // analyses that failed since start
    std::string ostatni, w_toku;    // base names; w_toku empty when idle
    std::string w_toku_utwor;       // "Artist - Title" of w_toku (its name without extension when untagged)
    std::optional<double> ostatni_skan_s_temu;  // whole seconds; none before the first scan
    int pominiete_uszkodzone = 0;  // files that failed and are skipped until they change
    // The pass under way (or the last one): the files it set out to do, the
    // 1-based place of the file being analysed, and how many still lack analysis.
    int w_przebiegu = 0, pozycja = 0, czeka = 0;
};

class Obserwator {
public:
    Obserwator(PamieciBiblioteki& pamieci, Zegar& zegar);
    ~Obserwator();
    Obserwator(const Obserwator&) = delete;
    Obserwator& operator=(const Obserwator&) = delete;

    // Watches `folder`; starts the thread unless it runs (a running thread
    // takes the new folder from its next scan).
    void start(const fs::path& folder);
    // The library moved: a pass over the old folder ends after its current
    // file, what was learnt of the old folder's files is forgotten, and the
    // next scan, at once, is of `folder`.
    void przenies(const fs::path& folder);
    // Ends the thread after the current file; `zamknij` also refuses later starts (shutdown).
    void stop();
    void zamknij();
    // Automatic analysis on or off; off leaves the thread idle between scans.
    void wlacz(bool wlaczony);
    Status zavu() const;

    // Computes what the cache lacks of the three records; false on any failure
    // (records stored by the steps before it stay).
    bool przeanalizuj(const fs::path& plik);
    // One pass over the folder.
    void skan();

private:
    struct Podpis {
        std::uint64_t rozmiar = 0;
        std::int64_t mtime_ns = 0;
        bool operator==(const Podpis&) const = default;
    };
    struct Widziany {
        std::uint64_t rozmiar = 0;
        double od = 0;  // when this size was first seen, on the clock
    };
    static std::optional<Podpis> _podpis(const fs::path& plik);
    bool _ustabilizowany(const std::string& plik);
    bool _przerwac(unsigned pokolenie) const;
    std::string _opis_utworu(const fs::path& plik);

    PamieciBiblioteki& pamieci_;
    Zegar& zegar_;
    ZadanieTla<bool> zadanie_;
    mutable std::mutex mutex_;  // every field below
    fs::path folder_;
    bool wlaczony_ = true;
    unsigned pokolenie_ = 0;  // bumped when the library moves: a pass of the old folder ends
    std::map<std::string, Widziany> widziane_;
    std::map<std::string, Podpis> nieudane_;
    std::optional<double> ostatni_skan_;
    Status status_;
};

}  // namespace korvana::obserwator
