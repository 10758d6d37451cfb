#pragma once
// Spreading independent pieces of work over threads.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace korvana {

// Runs f(i) for i in [0, n) on up to `watkow` threads, the caller's among
// them; each thread takes the next index in turn. Returns when all are done.
// The first exception stops the remaining work and is rethrown to the
// caller once every thread has ended (a throw on a bare thread would end the process).
template <typename F>
void rownolegle(std::size_t n, unsigned watkow, F&& f) {
    std::atomic<std::size_t> nastepny{0};
    std::mutex blad_mutex;
    std::exception_ptr blad;
    auto pracuj = [&] {
        try {
            for (std::size_t i; (i = nastepny.fetch_add(1)) < n;) f(i);
        } catch (...) {
            nastepny = n;
            std::lock_guard blokada(blad_mutex);
            if (!blad) blad = std::current_exception();
        }
    };
    std::vector<std::thread> pula;
    for (unsigned w = 1; w < watkow && w < n; ++w) pula.emplace_back(pracuj);
    pracuj();
    for (auto& t : pula) t.join();
    if (blad) std::rethrow_exception(blad);
}

// The machine's cores, at least 1 and at most `maks`.
inline unsigned rdzenie(unsigned maks = std::numeric_limits<unsigned>::max()) { return std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, maks); }

}  // namespace korvana
