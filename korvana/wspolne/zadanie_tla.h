#pragma once
// A long job on a worker thread of its own: progress, a stop request the work
// polls, an error, and a memo of finished results by key. Request threads read
// its status while the work writes it, so every field sits under one lock.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "korvana/wspolne/zegar.h"

namespace korvana {

// One consistent snapshot of a job.
struct StanZadania {
    bool w_toku = false;
    std::string klucz;  // what the running or last run works on
    std::size_t zrobione = 0, wszystkie = 0;
    std::string faza;
    std::optional<std::string> blad;  // the last run failed: its Polish sentence
};

// The thread, status, stop and waits; `ZadanieTla<Wynik>` adds the result memo.
class RdzenZadania {
public:
    // ---- for the work ----
    bool zatrzymane() const { return stop_; }
    // For code that polls a flag of its own.
    const std::atomic<bool>& flaga_stopu() const { return stop_; }
    void postep(std::size_t zrobione, std::size_t wszystkie);
    void faza(std::string tekst);
    // Waits `sekundy` on the job's clock, or less after `obudz`; false when a
    // stop cut the wait short.
    bool czekaj(double sekundy);
    Zegar& zegar() const { return zegar_; }

    // ---- for the owner ----
    StanZadania stan() const;
    // Ends a running work (it sees the stop, waits wake up) and joins it.
    void zatrzymaj();
    // Like `zatrzymaj`, and nothing starts any more (shutdown).
    void zamknij();
    // Waits until a running work ends by itself (its thread is joined later).
    void dokoncz();
    // Ends the work's current or next wait early, so it looks again at what is due.
    void obudz();

    RdzenZadania(const RdzenZadania&) = delete;
    RdzenZadania& operator=(const RdzenZadania&) = delete;

protected:
    RdzenZadania(std::string nazwa_watku, Zegar& zegar) : nazwa_watku_(std::move(nazwa_watku)), zegar_(zegar) {}
    // Joins nothing: a derived job stops in its own destructor, before its members go.
    ~RdzenZadania() = default;

    // Starts `praca` for `klucz` unless a run is under way, the job is closed,
    // or the last run for this very key failed (that error is reported, not
    // retried by every poll, until `_zapomnij_blad`). An exception from `praca`
    // becomes the error. Returns the status right after.
    StanZadania _uruchom(std::string klucz, std::function<void()> praca);
    void _zapomnij_blad();  // under `mutex_`

    mutable std::mutex mutex_;

private:
    void _watek(std::function<void()> praca);

    const std::string nazwa_watku_;
    Zegar& zegar_;
    std::condition_variable budzik_;
    std::thread watek_;
    StanZadania stan_;
    std::atomic<bool> stop_{false};
    bool zamkniete_ = false;
    bool obudzone_ = false;
};

template <class Wynik>
class ZadanieTla : public RdzenZadania {
public:
    // The work; no value means nothing worth keeping (the result is then not remembered).
    using Praca = std::function<std::optional<Wynik>(RdzenZadania&)>;

    explicit ZadanieTla(std::string nazwa_watku, Zegar& zegar = zegar_systemowy())
        : RdzenZadania(std::move(nazwa_watku), zegar) {}
    ~ZadanieTla() { zatrzymaj(); }

    StanZadania uruchom(std::string klucz, Praca praca) {
        return _uruchom(klucz, [this, klucz, praca = std::move(praca)] {
            auto w = praca(*this);
            std::lock_guard l(mutex_);
            // A stopped run may have ended half-way: never remembered.
            if (w && !zatrzymane()) memo_.emplace(klucz, std::move(*w));
        });
    }

    // The finished result kept for this key.
    std::optional<Wynik> wynik(const std::string& klucz) const {
        std::lock_guard l(mutex_);
        if (memo_ && memo_->first == klucz) return memo_->second;
        return std::nullopt;
    }
    // A result obtained outside the job (in the caller's own thread).
    void zapamietaj(std::string klucz, Wynik w) {
        std::lock_guard l(mutex_);
        memo_.emplace(std::move(klucz), std::move(w));
    }
    // Asking afresh: the memo and the last error are forgotten.
    void zapomnij() {
        std::lock_guard l(mutex_);
        memo_.reset();
        _zapomnij_blad();
    }

private:
    std::optional<std::pair<std::string, Wynik>> memo_;
};

}  // namespace korvana
