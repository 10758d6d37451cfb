#pragma once
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "korvana/wspolne/zegar.h"

namespace korvana::testy {

// A clock that moves only when the test says so: waits on it end when the
// test has moved it far enough (or their condition holds), never by real time.
class ZegarTestowy : public Zegar {
public:
    double teraz() const override;
    double czas_sciany() const override;
    bool czekaj(std::unique_lock<std::mutex>& blokada, std::condition_variable& cv, double sekundy,
                const std::function<bool()>& warunek) override;

    // Moves the clock on and wakes every wait on it.
    void przesun(double sekundy);
    // Blocks until `n` waits in all have begun on this clock.
    void poczekaj_na_czekania(int n);
    // From now on every wait moves the clock to its own end at once (for
    // work on a request thread that only paces itself).
    void plyn_sam() { std::lock_guard l(mutex_); sam_ = true; }
    // Some wait on this clock is under way now.
    bool ktos_czeka() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable zmiana_;
    double teraz_ = 1000.0;
    int czekan_ = 0;
    int budzenie_ = 0;  // moves of the clock still notifying the waits they copied
    bool sam_ = false;
    std::vector<std::pair<std::mutex*, std::condition_variable*>> czekajacy_;
};

}  // namespace korvana::testy
