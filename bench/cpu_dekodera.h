#pragma once
// CPU of the decoder processes per benchmark iteration, reported next to the
// program's own: on a busy machine the sum of the two compares where wall
// time does not.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

namespace korvana::bench {

inline double cpu_dzieci() {
    rusage r{};
    ::getrusage(RUSAGE_CHILDREN, &r);
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

struct CpuDekodera {
    benchmark::State& s;
    double start = cpu_dzieci();
    ~CpuDekodera() {
        s.counters["cpu_dekodera_ms"] =
            benchmark::Counter((cpu_dzieci() - start) * 1000.0, benchmark::Counter::kAvgIterations);
    }
};

}  // namespace korvana::bench
