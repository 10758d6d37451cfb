/*
 * Backs the clock interface with the standard library: intervals and timed waits run on the steady
 * clock, wall time on the system clock.
 */
#include "korvana/wspolne/zegar.h"

namespace korvana {

double Zegar::teraz() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Zegar::czas_sciany() const {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

bool Zegar::czekaj(std::unique_lock<std::mutex>& blokada, std::condition_variable& cv, double sekundy,
                   const std::function<bool()>& warunek) {
    // The predicate overload tests the condition before sleeping and after each wakeup, so neither
    // an earlier notify nor a spurious wakeup misleads it.
    return cv.wait_for(blokada, std::chrono::duration<double>(sekundy), warunek);
}

std::string czas_lokalny(const char* format, std::time_t t) {
    std::tm lokalny{};
    localtime_r(&t, &lokalny);
    char bufor[64];
    // strftime returns 0 when the text doesn't fit in the buffer, which gives an empty string.
    return std::string(bufor, std::strftime(bufor, sizeof bufor, format, &lokalny));
}

Zegar& zegar_systemowy() {
    // Never destroyed: a job's thread may still wait on it while the process exits.
    static auto* zegar = new Zegar();
    return *zegar;
}

}  // namespace korvana
