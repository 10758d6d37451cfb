#include "korvana/wspolne/zadanie_tla.h"

#include <pthread.h>

namespace korvana {

void RdzenZadania::postep(std::size_t zrobione, std::size_t wszystkie) {
    std::lock_guard l(mutex_);
    stan_.zrobione = zrobione;
    stan_.wszystkie = wszystkie;
}

void RdzenZadania::faza(std::string tekst) {
    std::lock_guard l(mutex_);
    stan_.faza = std::move(tekst);
}

bool RdzenZadania::czekaj(double sekundy) {
    std::unique_lock l(mutex_);
    zegar_.czekaj(l, budzik_, sekundy, [this] { return stop_ || obudzone_; });
    obudzone_ = false;
    return !stop_;
}

void RdzenZadania::obudz() {
    {
        std::lock_guard l(mutex_);
        obudzone_ = true;
    }
    budzik_.notify_all();
}

StanZadania RdzenZadania::stan() const {
    std::lock_guard l(mutex_);
    return stan_;
}

void RdzenZadania::zatrzymaj() {
    std::thread t;
    {
        std::lock_guard l(mutex_);
        stop_ = true;
        t = std::move(watek_);
    }
    budzik_.notify_all();
    if (t.joinable()) t.join();
    std::lock_guard l(mutex_);
    stop_ = zamkniete_;
}

void RdzenZadania::zamknij() {
    {
        std::lock_guard l(mutex_);
        zamkniete_ = true;
    }
    zatrzymaj();
}

void RdzenZadania::dokoncz() {
    std::unique_lock l(mutex_);
    budzik_.wait(l, [this] { return !stan_.w_toku; });
}

void RdzenZadania::_zapomnij_blad() {
    if (!stan_.w_toku) stan_.blad.reset();
}

StanZadania RdzenZadania::_uruchom(std::string klucz, std::function<void()> praca) {
    std::lock_guard l(mutex_);
    if (stan_.w_toku || zamkniete_ || (stan_.blad && stan_.klucz == klucz)) return stan_;
    // The previous run has ended (w_toku was its last write), so this join does not wait.
    if (watek_.joinable()) watek_.join();
    stan_ = {.w_toku = true, .klucz = std::move(klucz)};
    // A wake-up before the run starts is answered by the run itself; left set,
    // it would cut the run's first wait short and run its work twice at once.
    obudzone_ = false;
    watek_ = std::thread(&RdzenZadania::_watek, this, std::move(praca));
    return stan_;
}

void RdzenZadania::_watek(std::function<void()> praca) {
    pthread_setname_np(pthread_self(), nazwa_watku_.substr(0, 15).c_str());
    std::optional<std::string> blad;
    try {
        praca();
    } catch (const std::exception& e) {
        blad = e.what();  // for the domain errors, their Polish sentence
    } catch (...) {
        blad = "nieznany błąd pracy w tle";
    }
    std::lock_guard l(mutex_);
    stan_.blad = std::move(blad);
    stan_.w_toku = false;  // the last thing this thread does under the lock
    budzik_.notify_all();
}

}  // namespace korvana
