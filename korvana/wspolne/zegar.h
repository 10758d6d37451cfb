#pragma once
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>

namespace korvana {

// Time seam for background services: tests substitute a clock that moves
// when told, so waits of minutes take milliseconds.
class Zegar {
public:
    virtual ~Zegar() = default;
    // Seconds on a monotonic scale.
    virtual double teraz() const;
    // Seconds since the Unix epoch.
    virtual double czas_sciany() const;
    // Waits up to `sekundy` or until `warunek` holds after a notify on `cv`.
    // Returns the value of `warunek` at the end.
    virtual bool czekaj(std::unique_lock<std::mutex>& blokada, std::condition_variable& cv, double sekundy,
                        const std::function<bool()>& warunek);
};

Zegar& zegar_systemowy();

// The local time `t` (now by default) in strftime's `format`, e.g. "%Y-%m-%dT%H:%M:%S".
std::string czas_lokalny(const char* format, std::time_t t = std::time(nullptr));

}  // namespace korvana
