#pragma once
// The download queue: tracks acquired one at a time at a pace the Soulseek
// network tolerates. One worker searches, hands a proven hit to slskd and
// rests through connection losses; a second job checks each finished file
// before it counts as downloaded. The list is written after every change and
// resumes after a restart.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "korvana/soulseek/slskd.h"
#include "korvana/soulseek/weryfikacja.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/zadanie_tla.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::soulseek {

inline constexpr int MAX_ATTEMPTS = 3;
inline constexpr int PUSTE_PROBY = 2;
inline constexpr double OFFLINE_BACKOFF_S[] = {20, 60, 150, 300, 600};
inline constexpr double PUSTKI_BACKOFF_S[] = {30, 90, 180, 300};
inline constexpr double ZNIKNIETE_PO_S = 120.0;

struct Job {
    std::string artist, title;
    std::optional<double> duration;
    std::string status = "waiting";  // waiting, searching, queued, done, failed
    std::string file;                // last component of the enqueued hit's remote path
    std::string detail;
    int attempts = 0;
    std::string user, path;  // the enqueued hit
    double queued_at = 0.0;  // seconds since the epoch
    // Extras: the hit's size (a finished file is known by name and size), the
    // wanted track's preview for the identity check, hits the user turned down
    // (peer, remote path).
    long long size = 0;
    std::string preview_url;
    std::vector<std::pair<std::string, std::string>> odrzucone;
    std::uint64_t id = 0;  // this run only: how callers point at a job
};
void to_json(json& j, const Job& z);  // the file's keys (no id)

// One item to add: artist, title, optional length and preview address.
struct NowaPozycja {
    std::string artist, title;
    std::optional<double> duration;
    std::string preview_url;
};

struct UstawieniaKolejki {
    std::filesystem::path plik;  // kolejka.json
    Zegar* zegar = nullptr;      // the system clock when unset
    SlskdOptions slskd;          // the worker's client (its wait is the worker's own)
    // The three gates on a finished file; the real ones when unset.
    std::function<VerifyResult(const std::filesystem::path&, const playlisty::Track&)> sprawdz;
};

class Kolejka {
public:
    explicit Kolejka(UstawieniaKolejki u);
    ~Kolejka();

    // Number of resumed waiting jobs; starts the worker when there are any.
    int wczytaj();
    int add(const std::vector<NowaPozycja>& pozycje);
    // jobs (with id), counts, running, paused_for_s, wstrzymana, note.
    json state() const;
    std::vector<Job> jobs() const;
    // Reconciles queued jobs with the daemon's transfers (absent: it did not
    // answer) and the folders where finished files land. Finished files go
    // to the check first. Returns the number of jobs whose status changed.
    int uzgodnij(const std::optional<std::vector<TransferRow>>& transfery,
                 const std::vector<std::filesystem::path>& foldery);
    int clear_finished();
    int cancel_pending();

    // The user's hold: the worker stops taking jobs until `wznow`.
    void wstrzymaj();
    void wznow();
    // A finished or failed job searched afresh.
    void redownload(std::uint64_t id);
    // The enqueued hit is not the track: searched again, that hit never taken again.
    void reject(std::uint64_t id);
    void remove(std::uint64_t id);
    // The user's own pick for a job; without one nothing is downloaded.
    void zlec(std::uint64_t id, const std::optional<SearchHit>& wybrany);

    // Shutdown: both jobs end (a search under way is cut short) and nothing starts again.
    void zamknij();
    // Waits until the worker and the check have nothing left (tests and benchmarks).
    void dokoncz();

private:
    struct Petla {
        explicit Petla(std::string nazwa, Zegar& z) : zadanie(std::move(nazwa), z) {}
        ZadanieTla<bool> zadanie;
        bool pracuje = false;  // under mutex_: the loop has not yet decided to end
    };
    void _obudz(Petla& p, void (Kolejka::*praca)(RdzenZadania&));
    void _pracuj(RdzenZadania& r);
    void _sprawdzaj(RdzenZadania& r);
    // Under mutex_.
    void _zapisz();
    Job* _job(std::uint64_t id);
    Job& _wymagany(std::uint64_t id);
    void _pauza(double sekundy, std::string notka);

    UstawieniaKolejki u_;
    Zegar& zegar_;
    PlikStanu plik_;
    mutable std::mutex mutex_;
    std::vector<Job> jobs_;
    std::uint64_t nastepny_id_ = 1;
    double paused_until_ = 0.0;
    std::string note_;
    int offline_streak_ = 0, empty_streak_ = 0;
    bool wstrzymana_ = false, zamknieta_ = false;
    // Finished files waiting for the check: job id → local path.
    std::vector<std::pair<std::uint64_t, std::filesystem::path>> do_sprawdzenia_;
    std::set<std::uint64_t> sprawdzane_;
    Petla worker_, sprawdzanie_;
};

}  // namespace korvana::soulseek
