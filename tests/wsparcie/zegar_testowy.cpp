#include "tests/wsparcie/zegar_testowy.h"

#include <algorithm>

namespace korvana::testy {

double ZegarTestowy::teraz() const {
    std::lock_guard l(mutex_);
    return teraz_;
}

double ZegarTestowy::czas_sciany() const { return 1.7e9 + teraz(); }

bool ZegarTestowy::czekaj(std::unique_lock<std::mutex>& blokada, std::condition_variable& cv, double sekundy,
                          const std::function<bool()>& warunek) {
    const auto wpis = std::pair(blokada.mutex(), &cv);
    double koniec;
    {
        std::lock_guard l(mutex_);
        koniec = teraz_ + sekundy;
        if (sam_) teraz_ = koniec;
        czekajacy_.push_back(wpis);
        ++czekan_;
    }
    zmiana_.notify_all();
    // The caller's lock is held from each check until the wait, and `przesun`
    // takes that lock to notify, so no move of the clock goes unseen.
    while (!warunek() && teraz() < koniec) cv.wait(blokada);
    {
        std::lock_guard l(mutex_);
        czekajacy_.erase(std::find(czekajacy_.begin(), czekajacy_.end(), wpis));
    }
    // A move that copied the list before we left may still be about to lock
    // our mutex and notify our condition: both may be gone once we return,
    // so wait for such moves to finish (without our lock, which they take).
    blokada.unlock();
    {
        std::unique_lock l(mutex_);
        zmiana_.wait(l, [&] { return budzenie_ == 0; });
    }
    blokada.lock();
    return warunek();
}

void ZegarTestowy::przesun(double sekundy) {
    std::vector<std::pair<std::mutex*, std::condition_variable*>> budzeni;
    {
        std::lock_guard l(mutex_);
        teraz_ += sekundy;
        budzeni = czekajacy_;
        ++budzenie_;
    }
    for (auto [m, cv] : budzeni) {
        std::lock_guard l(*m);
        cv->notify_all();
    }
    {
        std::lock_guard l(mutex_);
        --budzenie_;
    }
    zmiana_.notify_all();
}

bool ZegarTestowy::ktos_czeka() const {
    std::lock_guard l(mutex_);
    return !czekajacy_.empty();
}

void ZegarTestowy::poczekaj_na_czekania(int n) {
    std::unique_lock l(mutex_);
    zmiana_.wait(l, [&] { return czekan_ >= n; });
}

}  // namespace korvana::testy
