/*
 * Runs the Soulseek download queue as two background loops over one list of jobs guarded by
 * mutex_. The worker takes a waiting job, searches for it and hands a certain hit to slskd. The
 * job then stays queued until uzgodnij finds its file on disk and passes it to the checking loop,
 * which marks it done or failed. Slow work, such as network calls, disk scans and file checks,
 * runs without the lock, so each stage copies what it needs and looks the job up again by id
 * afterwards. Public methods change the list under the lock, release it, then wake a loop.
 */
#include "korvana/soulseek/kolejka.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <map>

#include "korvana/biblioteka/sciezki.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::soulseek {

namespace fs = std::filesystem;

namespace {

const char* const POLA[] = {"artist", "title", "duration", "status", "file", "detail", "attempts", "user", "path", "queued_at"};

// A text field as the file holds it: missing or null → empty, another value → its JSON text.
std::string _tekst(const json& j, const char* klucz) {
    const auto it = j.find(klucz);
    if (it == j.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// Rebuilds one job from its saved object, or returns nothing when the entry can't be used. Text
// fields tolerate odd types through _tekst, and a duration that isn't a number is left unset. A
// missing status means waiting, but an unknown one rejects the entry, because the loops choose
// jobs by comparing this string.
std::optional<Job> _z_pliku(const json& j) {
    if (!j.is_object()) return std::nullopt;
    Job z;
    z.artist = _tekst(j, "artist");
    z.title = _tekst(j, "title");
    if (auto d = j.find("duration"); d != j.end() && d->is_number()) z.duration = d->get<double>();
    z.status = j.contains("status") ? _tekst(j, "status") : "waiting";
    z.file = _tekst(j, "file");
    z.detail = _tekst(j, "detail");
    z.user = _tekst(j, "user");
    z.path = _tekst(j, "path");
    z.preview_url = _tekst(j, "preview_url");
    // A text value such as "3" in one of these fields rejects the whole job rather than being
    // converted.
    for (const char* k : {"attempts", "queued_at", "size"}) {
        const auto it = j.find(k);
        if (it != j.end() && !it->is_null() && !it->is_number()) return std::nullopt;
    }
    z.attempts = j.value("attempts", 0);
    z.queued_at = j.contains("queued_at") && j["queued_at"].is_number() ? j["queued_at"].get<double>() : 0.0;
    z.size = j.contains("size") && j["size"].is_number() ? j["size"].get<long long>() : 0;
    // Malformed pairs are dropped one by one, so a damaged rejection costs only itself and not the
    // job.
    if (auto o = j.find("odrzucone"); o != j.end() && o->is_array())
        for (const auto& p : *o)
            if (p.is_array() && p.size() == 2 && p[0].is_string() && p[1].is_string())
                z.odrzucone.emplace_back(p[0].get<std::string>(), p[1].get<std::string>());
    const std::set<std::string> znane = {"waiting", "searching", "queued", "done", "failed"};
    if (!znane.contains(z.status)) return std::nullopt;
    return z;
}

// Cuts at the last separator of either kind, since a remote path may use the peer's style:
// "Music\Album\song.mp3" and "Music/Album/song.mp3" both give "song.mp3". A path without a
// separator comes back whole.
std::string _nazwa_pliku(const std::string& zdalna) {
    const auto i = zdalna.find_last_of("\\/");
    return i == std::string::npos ? zdalna : zdalna.substr(i + 1);
}

// A short, stable name of an unexpected failure for "błąd: …".
std::string _nazwa_bledu(const std::exception& e) {
    // The daemon's own error is tested first because it carries a status worth showing: 404
    // becomes "slskd_404".
    if (const auto* s = dynamic_cast<const SlskdError*>(&e)) return "slskd_" + std::to_string(s->status);
    if (const auto* b = dynamic_cast<const Blad*>(&e)) {
        switch (b->rodzaj) {
            case RodzajBledu::zrodlo_niedostepne: return "niedostepne";
            case RodzajBledu::niepoprawne: return "niepoprawne";
            case RodzajBledu::nie_znaleziono: return "nie_znaleziono";
            default: return "blad";
        }
    }
    return "wyjatek";
}

// Finished files below the folders, by name, found on disk (never built from
// the remote name) and kept only inside their folder.
std::multimap<std::string, std::pair<fs::path, std::uintmax_t>> _pliki_na_dysku(const std::set<std::string>& nazwy,
                                                                                const std::vector<fs::path>& foldery) {
    // A multimap, because the same name can turn up in several subfolders or folders; the caller
    // picks among them by size.
    std::multimap<std::string, std::pair<fs::path, std::uintmax_t>> w;
    for (const auto& folder : foldery) {
        std::error_code ec;
        if (folder.empty() || !fs::is_directory(folder, ec)) continue;
        // The error_code overloads keep a folder that vanishes or can't be read from throwing: the
        // walk of that folder stops and the next one is tried.
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), koniec;
             !ec && it != koniec; it.increment(ec)) {
            const auto nazwa = it->path().filename().string();
            if (!nazwy.contains(nazwa)) continue;
            std::error_code e2;
            // symlink_status doesn't follow links, so a symbolic link is skipped even when it
            // points at a regular file.
            if (!fs::is_regular_file(it->symlink_status(e2)) || !lezy_wewnatrz(it->path(), folder)) continue;
            const auto rozmiar = fs::file_size(it->path(), e2);
            if (!e2) w.emplace(nazwa, std::pair(it->path(), rozmiar));
        }
    }
    return w;
}

// The pointer refers into the vector, so it holds only while mutex_ is held and until a job is
// added, erased or moved.
Job* _znajdz(std::vector<Job>& jobs, std::uint64_t id) {
    for (auto& z : jobs)
        if (z.id == id) return &z;
    return nullptr;
}

}  // namespace

// Writes an unknown duration as null, which _z_pliku reads back as unset. The id is left out
// because wczytaj hands out new ones on each load; state() adds it for callers.
void to_json(json& j, const Job& z) {
    j = json::object();
    j["artist"] = z.artist;
    j["title"] = z.title;
    j["duration"] = z.duration ? json(*z.duration) : json(nullptr);
    j["status"] = z.status;
    j["file"] = z.file;
    j["detail"] = z.detail;
    j["attempts"] = z.attempts;
    j["user"] = z.user;
    j["path"] = z.path;
    j["queued_at"] = z.queued_at;
    j["size"] = z.size;
    j["preview_url"] = z.preview_url;
    j["odrzucone"] = json::array();
    for (const auto& [u, p] : z.odrzucone) j["odrzucone"].push_back({u, p});
}

// The parameter is moved into u_ first, so the later initialisers read the member instead. This
// relies on u_ and zegar_ being declared before the members that use them.
Kolejka::Kolejka(UstawieniaKolejki u)
    : u_(std::move(u)),
      zegar_(u_.zegar ? *u_.zegar : zegar_systemowy()),
      plik_(u_.plik, json::array(), 0644, -1),
      worker_("kolejka", zegar_),
      sprawdzanie_("sprawdzanie", zegar_) {
    if (!u_.sprawdz)
        u_.sprawdz = [](const fs::path& p, const playlisty::Track& t) { return verify_download({}, p, t); };
}

// Stops both loops before the list, the mutex and the clock they use are destroyed.
Kolejka::~Kolejka() { zamknij(); }

// Rewrites the whole list; the caller holds mutex_. A failed write is reported on stderr and not
// thrown, so callers can't tell from here that the change is missing on disk.
void Kolejka::_zapisz() {
    json lista = json::array();
    for (const auto& z : jobs_) lista.push_back(z);
    try {
        plik_.zapisz(lista);
    } catch (const std::exception& e) {
        // The queue goes on in memory; the next change tries again.
        std::cerr << "uwaga: nie udało się zapisać kolejki pobierania: " << e.what() << "\n";
    }
}

Job* Kolejka::_job(std::uint64_t id) { return _znajdz(jobs_, id); }

// For callers that name a job by id: an unknown id throws before anything is changed, and the
// caller's lock guard releases mutex_ as the exception leaves.
Job& Kolejka::_wymagany(std::uint64_t id) {
    if (auto* z = _job(id)) return *z;
    throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiej pozycji w kolejce");
}

// Only sets the deadline and the note; the waiting itself happens at the top of the next pass in
// _pracuj. The deadline is wall-clock time, from which state() works out the seconds left.
void Kolejka::_pauza(double sekundy, std::string notka) {
    paused_until_ = zegar_.czas_sciany() + sekundy;
    note_ = std::move(notka);
}

// Starts a loop unless it is already running or the queue is closed. Call it without mutex_: it
// takes the lock itself and may wait for the previous run, which needs the same lock to end.
void Kolejka::_obudz(Petla& p, void (Kolejka::*praca)(RdzenZadania&)) {
    {
        std::lock_guard l(mutex_);
        if (p.pracuje || zamknieta_) return;
        // Claimed under the lock before the thread exists, so of two callers arriving together
        // only one goes on to start it.
        p.pracuje = true;
    }
    // A previous run has already decided to end under the lock; let its thread finish.
    p.zadanie.dokoncz();
    p.zadanie.zapomnij();
    p.zadanie.uruchom("praca", [this, praca, &p](RdzenZadania& r) -> std::optional<bool> {
        try {
            (this->*praca)(r);
        } catch (...) {
            // An exception skips the loop's own reset of the flag. Left true, it would make each
            // later wake-up return early and the loop would not start again.
            std::lock_guard l(mutex_);
            p.pracuje = false;
            throw;
        }
        return std::nullopt;
    });
}

// Replaces the list with the saved one and gives the jobs fresh ids. Unusable objects are counted
// in the note, while entries that aren't objects are passed over silently. Queued jobs stay queued
// and wait for uzgodnij; only waiting ones wake the worker.
int Kolejka::wczytaj() {
    json lista = plik_.czytaj();
    if (!lista.is_array()) {
        odloz_uszkodzony(plik_.sciezka(), "kolejka pobierania");
        return 0;
    }
    int czekajace = 0;
    {
        std::lock_guard l(mutex_);
        jobs_.clear();
        int pominiete = 0;
        for (const auto& e : lista) {
            if (!e.is_object()) continue;
            auto z = _z_pliku(e);
            if (!z) {
                ++pominiete;
                continue;
            }
            // Stopped mid-search: whether the search went out is unknown.
            if (z->status == "searching") z->status = "waiting", z->detail = "wznowione po restarcie";
            z->id = nastepny_id_++;
            czekajace += z->status == "waiting";
            jobs_.push_back(std::move(*z));
        }
        if (pominiete) {
            note_ = "pominięto " + std::to_string(pominiete) + " uszkodzonych pozycji z zapisanej kolejki";
            std::cerr << "  uwaga: " << note_ << "\n";
        }
    }
    if (czekajace) _obudz(worker_, &Kolejka::_pracuj);
    return czekajace;
}

int Kolejka::add(const std::vector<NowaPozycja>& pozycje) {
    int dodane = 0;
    {
        std::lock_guard l(mutex_);
        // Keys of the jobs still in progress, in lower case. Done and failed jobs are left out, so
        // a finished track can be added again.
        std::set<std::pair<std::string, std::string>> klucze;
        for (const auto& z : jobs_)
            if (z.status == "waiting" || z.status == "searching" || z.status == "queued")
                klucze.emplace(male_litery(z.artist), male_litery(z.title));
        for (const auto& p : pozycje) {
            if (p.artist.empty() && p.title.empty()) continue;
            // The set also takes in the new keys, so a repeat within the same batch is skipped
            // too: "ABBA / SOS" followed by "abba / sos" adds one job.
            if (!klucze.emplace(male_litery(p.artist), male_litery(p.title)).second) continue;
            Job z{.artist = p.artist, .title = p.title, .duration = p.duration, .preview_url = p.preview_url};
            z.id = nastepny_id_++;
            jobs_.push_back(std::move(z));
            ++dodane;
        }
        if (dodane) _zapisz();
    }
    // Wakes the worker even when nothing was added; if no job is waiting, it ends on its first
    // pass.
    _obudz(worker_, &Kolejka::_pracuj);
    return dodane;
}

std::vector<Job> Kolejka::jobs() const {
    std::lock_guard l(mutex_);
    return jobs_;
}

json Kolejka::state() const {
    std::lock_guard l(mutex_);
    json lista = json::array();
    std::map<std::string, int> ile;
    for (const auto& z : jobs_) {
        json j = z;
        j["id"] = z.id;
        lista.push_back(std::move(j));
        ++ile[z.status];
    }
    // Negative once the deadline has passed, which is reported as 0. The rest is rounded to whole
    // seconds, so 12.4 shows as 12.
    const double reszta = paused_until_ - zegar_.czas_sciany();
    return {{"jobs", std::move(lista)},
            {"counts", ile},
            {"running", worker_.pracuje},
            {"paused_for_s", reszta > 0 ? std::round(reszta) : 0.0},
            {"wstrzymana", wstrzymana_},
            {"note", note_}};
}

// Works in three steps: copies the queued jobs under the lock, compares them with the transfers
// and the disk without it, then takes the lock again to apply the conclusions. A found file
// doesn't finish a job here; it only sends it to _sprawdzaj, so it isn't counted in the result.
int Kolejka::uzgodnij(const std::optional<std::vector<TransferRow>>& transfery, const std::vector<fs::path>& foldery) {
    struct Wniosek {
        std::uint64_t id;
        std::string path;  // the job's remote path, to know it is still the same download
        std::optional<std::string> status, detail;
        std::optional<fs::path> plik;  // finished file found: goes to the check
    };
    std::vector<Job> oczekujace;
    {
        std::lock_guard l(mutex_);
        for (const auto& z : jobs_) {
            // A job awaiting its check or being checked still has the status queued. Without this
            // test each call would line the same file up again.
            const bool w_sprawdzaniu = sprawdzane_.contains(z.id) ||
                std::any_of(do_sprawdzenia_.begin(), do_sprawdzenia_.end(), [&](const auto& p) { return p.first == z.id; });
            if (z.status == "queued" && !w_sprawdzaniu) oczekujace.push_back(z);
        }
    }
    if (oczekujace.empty()) return 0;
    const double teraz = zegar_.czas_sciany();

    std::set<std::string> nazwy;
    for (const auto& z : oczekujace)
        if (!z.file.empty()) nazwy.insert(z.file);
    const auto na_dysku = _pliki_na_dysku(nazwy, foldery);
    const auto plik_joba = [&](const Job& z) -> std::optional<fs::path> {
        if (z.file.empty()) return std::nullopt;
        // The size tells apart files of the same name, and a partly written file from a whole one.
        // With an expected size of 5000, a file of 3000 bytes is passed over; an unknown size (0)
        // accepts the first match.
        for (auto [it, koniec] = na_dysku.equal_range(z.file); it != koniec; ++it)
            if (z.size <= 0 || it->second.second == std::uintmax_t(z.size)) return it->second.first;
        return std::nullopt;
    };

    std::vector<Wniosek> wnioski;
    for (const auto& z : oczekujace) {
        Wniosek w{.id = z.id, .path = z.path};
        const TransferRow* wiersz = nullptr;
        // A transfer is matched by peer and remote path first. Failing that, the file name alone
        // decides, and among several rows of that name the one requested latest wins.
        if (transfery) {
            for (const auto& r : *transfery)
                if (!z.user.empty() && !z.path.empty() && r.user == z.user && r.path == z.path) wiersz = &r;
            if (!wiersz)
                for (const auto& r : *transfery)
                    if (!z.file.empty() && r.name == z.file && (!wiersz || r.requested_at > wiersz->requested_at)) wiersz = &r;
        }
        // Without a matching file the job stays queued and only its detail changes, so a later
        // call can still find the file.
        if (wiersz && wiersz->status == "done") {
            w.plik = plik_joba(z);
            if (!w.plik) w.detail = "slskd skończył pobieranie, ale nie widzę pliku w folderze pobrań";
        } else if (wiersz && wiersz->status == "failed") {
            w.status = "failed";
            w.detail = "pobieranie nie powiodło się" + (wiersz->state_raw.empty() ? "" : " (" + wiersz->state_raw + ")") +
                       " — dodaj ponownie albo wybierz inne źródło";
        } else if (wiersz && wiersz->status == "active") {
            char b[64];
            std::snprintf(b, sizeof b, "pobieram %.1f%%", wiersz->percent);
            w.detail = b;
        } else if (wiersz) {
            w.detail = "czeka w kolejce u użytkownika";
        } else if ((w.plik = plik_joba(z))) {
        } else if (transfery && z.queued_at > 0 && teraz - z.queued_at > ZNIKNIETE_PO_S) {
            w.status = "failed";
            w.detail = "slskd nie ma już tego pobierania — dodaj ponownie";
        }
        wnioski.push_back(std::move(w));
    }

    int zmiany = 0;
    bool do_sprawdzenia = false;
    {
        std::lock_guard l(mutex_);
        for (auto& w : wnioski) {
            Job* z = _job(w.id);
            // The lock was released during the disk scan, so the job may have been removed,
            // rejected or given another hit. A conclusion about the old download must not touch
            // the new one.
            if (!z || z->status != "queued" || z->path != w.path) continue;
            if (w.plik) {
                do_sprawdzenia_.emplace_back(w.id, *w.plik);
                z->detail = "pobrane — sprawdzam plik";
                do_sprawdzenia = true;
                continue;
            }
            if (w.detail) z->detail = *w.detail;
            if (w.status) z->status = *w.status, ++zmiany;
        }
        // Changes of detail alone, such as download progress, stay in memory and cause no write.
        if (zmiany) _zapisz();
    }
    if (do_sprawdzenia) _obudz(sprawdzanie_, &Kolejka::_sprawdzaj);
    return zmiany;
}

// Checks the files lined up by uzgodnij, one at a time, in the order they were added.
void Kolejka::_sprawdzaj(RdzenZadania& r) {
    while (true) {
        std::pair<std::uint64_t, fs::path> pozycja;
        playlisty::Track utwor;
        {
            std::lock_guard l(mutex_);
            // The list is tested and the flag cleared under one lock. An item added earlier is
            // seen here, and one added later finds the flag false, so its wake-up starts a new
            // run.
            if (do_sprawdzenia_.empty() || r.zatrzymane()) {
                sprawdzanie_.pracuje = false;
                return;
            }
            pozycja = do_sprawdzenia_.front();
            do_sprawdzenia_.erase(do_sprawdzenia_.begin());
            const Job* z = _job(pozycja.first);
            if (!z) continue;
            // The item has left the waiting list, so this mark is what now tells uzgodnij that the
            // job is taken.
            sprawdzane_.insert(pozycja.first);
            utwor = {.artist = z->artist, .title = z->title, .duration_s = z->duration, .preview_url = z->preview_url};
        }
        VerifyResult wynik;
        try {
            wynik = u_.sprawdz(pozycja.second, utwor);
        } catch (const std::exception& e) {
            // A check that throws becomes a failed check, so the job ends with a readable reason
            // and the loop carries on with the next file.
            wynik = {.path = pozycja.second.string(),
                     .checks = {{.name = "sprawdzenie", .passed = false, .detail = std::string("nie udało się: ") + e.what()}}};
        }
        std::lock_guard l(mutex_);
        sprawdzane_.erase(pozycja.first);
        Job* z = _job(pozycja.first);
        // The job may have been removed or rejected during the check; the result is then dropped.
        if (!z || z->status != "queued") continue;
        std::string powody;
        // A passed check can carry reasons as well, and they are appended to "pobrane" as remarks.
        for (const auto& p : wynik.reasons()) powody += (powody.empty() ? "" : "; ") + p;
        if (wynik.ok()) {
            z->status = "done";
            z->detail = powody.empty() ? "pobrane" : "pobrane; " + powody;
        } else {
            // The file stays where it landed: the user decides what to do with it.
            z->status = "failed";
            z->detail = "pobrany plik nie przeszedł sprawdzenia — " + powody + " (plik zostaje: " +
                        pozycja.second.filename().string() + ")";
        }
        _zapisz();
    }
}

// Takes the first waiting job, checks the connection, searches, and records the outcome. Each
// continue returns to the top, where holds, shutdown, pauses and the choice of job are all judged
// afresh.
void Kolejka::_pracuj(RdzenZadania& r) {
    SlskdOptions opcje = u_.slskd;
    opcje.zegar = &zegar_;
    // The client waits through the task's own wait, which ties its pauses to this task's shutdown.
    opcje.wait = [&r](double s) { return r.czekaj(s); };
    SlskdClient klient(opcje);
    while (true) {
        Job kopia;
        {
            std::unique_lock l(mutex_);
            const auto it = std::find_if(jobs_.begin(), jobs_.end(), [](const Job& z) { return z.status == "waiting"; });
            // Clearing the flag under the lock that showed no work to do means a job added right
            // after this starts a new run instead of being missed.
            if (it == jobs_.end() || wstrzymana_ || r.zatrzymane()) {
                if (it == jobs_.end()) note_.clear();
                worker_.pracuje = false;
                return;
            }
            const double reszta = paused_until_ - zegar_.czas_sciany();
            if (reszta > 0) {
                // The lock must go before the rest, which can last minutes; otherwise state() and
                // all changes to the queue would block until it ended.
                l.unlock();
                r.czekaj(reszta);
                continue;
            }
            // A copy, because the lock is released during the search and the vector may move its
            // elements meanwhile.
            kopia = *it;
        }
        if (!klient.logged_in()) {
            std::lock_guard l(mutex_);
            // The rest grows with each pass that finds no connection: 20, 60, 150, 300, then 600
            // seconds from there on. A pass that finds one sets the streak back to 0.
            _pauza(OFFLINE_BACKOFF_S[std::min(offline_streak_, 4)], "Soulseek rozłączony — czekam i wrócę do kolejki");
            ++offline_streak_;
            continue;
        }
        {
            std::lock_guard l(mutex_);
            offline_streak_ = 0;
            if (klient.network_down()) {
                _pauza(PUSTKI_BACKOFF_S[std::min(empty_streak_, 3)],
                       "Soulseek nie oddaje wyników — odpoczywam i wracam do kolejki");
                ++empty_streak_;
                // The client's own streak starts over with the rest, while empty_streak_ is kept
                // until a search brings results, so repeated dry spells rest 30, 90, 180 and then
                // 300 seconds.
                klient.reset_empty_streak();
                continue;
            }
            Job* z = _job(kopia.id);
            if (!z || z->status != "waiting") continue;  // cancelled or removed meanwhile
            // Saved before the search goes out, so after a crash wczytaj can recognise the job and
            // return it to waiting. The status also makes reject and zlec refuse the job while the
            // worker has it.
            z->status = "searching";
            z->detail.clear();
            _zapisz();
        }

        std::vector<SearchHit> wyniki;
        std::optional<SearchHit> pewny;
        std::optional<std::string> blad;
        bool offline = false;
        try {
            wyniki = klient.search_track(kopia.artist, kopia.title, kopia.duration);
            // Hits the user turned down go before the choice is made, so the next best one can be
            // picked. If nothing else is left, the search counts as empty.
            std::erase_if(wyniki, [&](const SearchHit& h) {
                return std::find(kopia.odrzucone.begin(), kopia.odrzucone.end(), std::pair(h.username, h.filename)) !=
                       kopia.odrzucone.end();
            });
            if (!wyniki.empty()) pewny = SlskdClient::pewny_wynik(wyniki, kopia.artist, kopia.title, kopia.duration);
            // Inside the try, so a refused download counts as a failed attempt just like a failed
            // search.
            if (pewny) klient.download(*pewny);
        } catch (const SearchStopped&) {
            std::lock_guard l(mutex_);  // shutdown: the job is resumed from the file next time
            worker_.pracuje = false;
            return;
        } catch (const SoulseekOffline&) {
            offline = true;
        } catch (const std::exception& e) {
            blad = _nazwa_bledu(e);
        }

        std::lock_guard l(mutex_);
        // Looked up again by id, as the earlier position may no longer hold after jobs were added
        // or erased.
        auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const Job& z) { return z.id == kopia.id; });
        if (it == jobs_.end()) continue;  // removed while searching
        Job& z = *it;
        // Puts the job behind the rest of the queue. It leaves z and it invalid, so nothing may
        // use them after the call.
        const auto na_koniec = [&] {
            Job przeniesiony = std::move(z);
            jobs_.erase(it);
            jobs_.push_back(std::move(przeniesiony));
        };
        // A lost connection isn't the track's fault: no attempt is counted and the job keeps its
        // place.
        if (offline) {
            z.status = "waiting";
            z.detail = "wrócę, gdy połączenie wróci";
            _pauza(OFFLINE_BACKOFF_S[std::min(offline_streak_, 4)], "Soulseek odciął połączenie — zwalniam tempo");
            ++offline_streak_;
        } else if (blad) {
            // The job keeps its place, so it is tried again at once: the first two errors leave it
            // waiting and the third fails it.
            ++z.attempts;
            z.status = z.attempts >= MAX_ATTEMPTS ? "failed" : "waiting";
            z.detail = z.attempts >= MAX_ATTEMPTS ? "błąd: " + *blad : "";
        } else if (pewny) {
            empty_streak_ = 0;
            z.status = "queued";
            z.detail = "zlecone";
            z.file = _nazwa_pliku(pewny->filename);
            z.user = pewny->username;
            z.path = pewny->filename;
            z.size = pewny->size;
            z.queued_at = zegar_.czas_sciany();
        } else if (!wyniki.empty()) {
            empty_streak_ = 0;
            z.status = "failed";
            z.detail = "są wyniki, ale żaden nie jest na pewno tym utworem w tej wersji — wybierz ręcznie („Wybierz…”)";
        } else {
            // Nothing found counts an attempt even while the network looks
            // down, so a missing track never blocks the queue.
            ++z.attempts;
            // The counter is shared with errors, so two empty searches, or one error followed by
            // one empty search, end the job here.
            if (z.attempts >= PUSTE_PROBY) {
                z.status = "failed";
                z.detail = "brak wyników";
            } else {
                z.status = "waiting";
                z.detail = klient.network_down() ? "serwer nie oddał wyników — wrócę po reszcie kolejki"
                                                 : "brak wyników — spróbuję jeszcze raz po reszcie kolejki";
                na_koniec();
            }
        }
        _zapisz();
    }
}

int Kolejka::clear_finished() {
    std::lock_guard l(mutex_);
    const auto n = std::erase_if(jobs_, [](const Job& z) { return z.status == "done" || z.status == "failed"; });
    _zapisz();
    return int(n);
}

// Touches only waiting jobs; one being searched or downloaded goes on. A cancelled job counts as
// failed, so redownload can bring it back.
int Kolejka::cancel_pending() {
    std::lock_guard l(mutex_);
    int n = 0;
    for (auto& z : jobs_)
        if (z.status == "waiting") z.status = "failed", z.detail = "anulowane", ++n;
    _zapisz();
    return n;
}

// Takes effect when the worker next looks for a job, so a search under way still finishes. The
// hold isn't saved with the list and doesn't survive a restart.
void Kolejka::wstrzymaj() {
    std::lock_guard l(mutex_);
    wstrzymana_ = true;
}

void Kolejka::wznow() {
    {
        std::lock_guard l(mutex_);
        wstrzymana_ = false;
    }
    // If the worker hasn't yet noticed the hold, its flag is still set and this does nothing; it
    // simply carries on.
    _obudz(worker_, &Kolejka::_pracuj);
}

void Kolejka::redownload(std::uint64_t id) {
    {
        std::lock_guard l(mutex_);
        Job& z = _wymagany(id);
        if (z.status != "done" && z.status != "failed")
            throw Blad(RodzajBledu::konflikt, "tę pozycję można pobrać ponownie dopiero, gdy się skończy");
        // Building a new Job resets what isn't named here: the status is waiting again, attempts
        // are 0 and the old hit is gone. The id stays so that callers' references hold, and the
        // rejected hits stay so that they aren't chosen again.
        z = Job{.artist = z.artist, .title = z.title, .duration = z.duration, .preview_url = z.preview_url,
                .odrzucone = z.odrzucone, .id = z.id};
        _zapisz();
    }
    _obudz(worker_, &Kolejka::_pracuj);
}

void Kolejka::reject(std::uint64_t id) {
    {
        std::lock_guard l(mutex_);
        Job& z = _wymagany(id);
        // An empty path means no hit was handed over. A job being searched is refused because the
        // worker will soon write its own result into it.
        if (z.path.empty() || z.status == "searching")
            throw Blad(RodzajBledu::konflikt, "ta pozycja nie ma pliku, który można odrzucić");
        auto odrzucone = z.odrzucone;
        // Peer and path together identify the hit, so the same file name from another peer remains
        // eligible.
        odrzucone.emplace_back(z.user, z.path);
        // What slskd fetched stays on disk; only the choice is undone.
        z = Job{.artist = z.artist, .title = z.title, .duration = z.duration,
                .detail = "odrzucone — szukam innego źródła", .preview_url = z.preview_url,
                .odrzucone = std::move(odrzucone), .id = z.id};
        _zapisz();
    }
    _obudz(worker_, &Kolejka::_pracuj);
}

void Kolejka::remove(std::uint64_t id) {
    std::lock_guard l(mutex_);
    // Called only for its exception: an unknown id is reported instead of being ignored.
    _wymagany(id);
    std::erase_if(jobs_, [&](const Job& z) { return z.id == id; });
    // Drops a check not yet begun. One already running finishes, and _sprawdzaj discards its
    // result when it no longer finds the job.
    std::erase_if(do_sprawdzenia_, [&](const auto& p) { return p.first == id; });
    _zapisz();
}

// Checks the request under the lock, asks the daemon without it, and marks the job queued only
// after the download call returns. If that call throws, the job keeps its former state and the
// caller gets the error.
void Kolejka::zlec(std::uint64_t id, const std::optional<SearchHit>& wybrany) {
    {
        std::lock_guard l(mutex_);
        const Job& z = _wymagany(id);
        if (!wybrany || wybrany->username.empty() || wybrany->filename.empty())
            throw Blad(RodzajBledu::niepoprawne,
                       "żaden wynik nie jest na pewno tym utworem — wskaż plik do pobrania („Wybierz…”)");
        if (z.status == "searching" || z.status == "queued")
            throw Blad(RodzajBledu::konflikt, "ta pozycja jest właśnie szukana albo pobierana");
    }
    SlskdOptions opcje = u_.slskd;
    opcje.zegar = &zegar_;
    SlskdClient(opcje).download(*wybrany);
    std::lock_guard l(mutex_);
    // The earlier reference can't be reused: while the lock was released the list may have changed
    // or the job been removed.
    Job* z = _job(id);
    if (!z) return;
    z->status = "queued";
    z->detail = "zlecone";
    z->file = _nazwa_pliku(wybrany->filename);
    z->user = wybrany->username;
    z->path = wybrany->filename;
    z->size = wybrany->size;
    z->queued_at = zegar_.czas_sciany();
    _zapisz();
}

void Kolejka::zamknij() {
    {
        std::lock_guard l(mutex_);
        // Set before the loops are stopped, so that _obudz refuses to start them again. The lock
        // is released first, since both loops need it to end.
        zamknieta_ = true;
    }
    worker_.zadanie.zamknij();
    sprawdzanie_.zadanie.zamknij();
}

// Waits through the worker's pauses too. On a held queue the worker ends early, so this can return
// with jobs still waiting.
void Kolejka::dokoncz() {
    worker_.zadanie.dokoncz();
    sprawdzanie_.zadanie.dokoncz();
}

}  // namespace korvana::soulseek
