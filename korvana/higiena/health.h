#pragma once
// One read-only pass over the library: which files are redundant, broken,
// untagged or without a cover; plus the decode-based integrity check it runs
// on every track (cached as kind `zdrowie`) and the background review behind
// the health screen.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/pamieci.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/zadanie_tla.h"

namespace korvana::health {

namespace fs = std::filesystem;

inline constexpr const char* RODZAJ = "zdrowie";
// The stored results of the decode check (RODZAJ) and of the full integrity check.
extern const cache::Rodzaj W_CACHE;
extern const cache::Rodzaj W_CACHE_INTEGRITY;
inline constexpr double DUP_MAX_DELTA_S = 2.0;
inline constexpr int _WERSJA_DEKODU = 2;
inline constexpr double LIMIT_DEKODU_S = 300.0;

// Lower is better; other extensions 9.
int format_priority(const std::string& ext);

struct FileInfo {
    std::string path;  // absolute
    std::string ext;   // lower case, with the dot
    std::uint64_t size = 0;
    std::optional<double> duration;
    std::optional<std::string> artist, title;
    std::optional<int> bitrate;  // bits per second
    std::optional<int> bits;
    bool reader_ok = false;
    bool w_secie = false;
    std::vector<std::string> sety;
    bool okladka = false;
};

struct DuplicateGroup {
    std::string artist, title;
    std::vector<std::string> files;  // the kept file first, then the others by path
    std::string keep;
    bool certain = true;
    std::string dlaczego;  // why `keep` wins, in Polish
};

struct HealthReport {
    std::string root;
    std::vector<FileInfo> files;
    std::vector<DuplicateGroup> duplicates, suspect_duplicates;
    std::vector<std::string> missing_covers;
    std::vector<std::pair<std::string, std::string>> corrupt;  // path, reason
    std::map<std::string, std::string> gdzie;                  // corrupt path -> "koniec"/"środek" where that is known
    std::vector<std::pair<std::string, std::vector<std::string>>> missing_tags;  // path, "ARTIST"/"TITLE"
    // Files the decoder could not check (not started, timed out): not damaged,
    // just unknown, and never cached.
    std::vector<std::pair<std::string, std::string>> niesprawdzone;
    std::map<std::string, int> format_counts;
    std::uint64_t total_size = 0;
    double total_duration = 0;
    std::size_t kopii_w_setach = 0;

    std::size_t problem_count() const;
};

// Progress after each file of the integrity pass: (done, total).
using Postep = std::function<void(std::size_t, std::size_t)>;

struct OpcjeSkanu {
    Postep postep;
    const std::atomic<bool>* stop = nullptr;  // ends the integrity pass early (the report is then partial)
    bool dekoduj = true;                      // false: cached integrity results only, no decoding
};
HealthReport scan(PamieciBiblioteki& pamieci, const fs::path& folder, const OpcjeSkanu& o = {});

// The decode-based check, cached as kind `zdrowie` (fields `wersja`, `ok`,
// `uciety`, `opis`, `bledow`, `zdekodowano_s`, `deklarowano_s`). A decoder
// that cannot start or times out raises dekoder::BladDekodera and nothing is cached.
json integralnosc(const fs::path& sciezka, bool z_cache = true);
// The description when the file is not ok, else nothing. Raises like `integralnosc`.
std::optional<std::string> _ffmpeg_check(const fs::path& sciezka);

// The integrity of one track for its detail view: {ok, detail, uciety} from
// `integralnosc`; when that cannot run, the cached kind `integrity`, else the
// full file check (stored as `integrity`). When nothing can check the file,
// `ok` is null and `detail` says why; that is never stored.
json integrity_utworu(const fs::path& sciezka);

// Certain groups and suspects of the files, given the corrupt paths.
std::pair<std::vector<DuplicateGroup>, std::vector<DuplicateGroup>> _find_duplicates(
    const std::vector<FileInfo>& pliki, const std::vector<std::string>& uszkodzone);
// Sub-buckets of one identity bucket by duration (indices into `pliki`).
std::vector<std::vector<std::size_t>> _po_czasie(const std::vector<FileInfo>& pliki, std::vector<std::size_t> kubelek);
const FileInfo& _pick_keep(const std::vector<const FileInfo*>& grupa, const std::vector<std::string>& uszkodzone);
// The first rule of `_pick_keep` that sets the kept file apart from the best of the rest.
std::string _dlaczego(const FileInfo& zostaje, const std::vector<const FileInfo*>& grupa,
                      const std::vector<std::string>& uszkodzone);

// What the review has for the library: its report (and whether it was
// remembered from earlier), or else the status of the review in the background.
struct StanPrzegladu {
    std::shared_ptr<const HealthReport> raport;
    bool cached = false;
    StanZadania postep;  // when there is no report
};

// The background review behind the health screen: a job whose memo keeps one
// report per library signature, at most one review running at a time.
class Przeglad {
public:
    explicit Przeglad(PamieciBiblioteki& pamieci) : pamieci_(pamieci), zadanie_("korvana-zdrowie") {}

    // `biezacy_folder` is asked for the library folder whenever it matters
    // (the folder can change while a review runs).
    // With `tlo` a missing report is started in the background; else it is made here.
    StanPrzegladu odpowiedz(const std::function<fs::path()>& biezacy_folder, bool tlo, bool odswiez);
    // The memo's report when it belongs to this signature (duplicate removal reuses it).
    std::shared_ptr<const HealthReport> raport(const std::string& podpis);
    void zapomnij();   // the library folder changed
    void zatrzymaj();  // ends and joins a running review (tests, folder change)
    // Shutdown: ends a running review, cuts a review running in a request short
    // (it throws Blad zajety) and starts no new one.
    void zamknij();

private:
    using Raport = std::shared_ptr<const HealthReport>;
    PamieciBiblioteki& pamieci_;
    ZadanieTla<Raport> zadanie_;
    std::atomic<bool> koniec_{false};
};

// "brak-folderu" when the folder cannot be read.
std::string _folder_sig(PamiecUkladu& uklady, const fs::path& folder);

}  // namespace korvana::health
