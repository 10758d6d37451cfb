#!/bin/sh
# Accuracy of tempo, key, downbeat, drop and the lossless check on generated
# tracks with a known truth; builds the evaluation program and prints its
# table. Takes minutes: the tracks are generated once into a work folder and
# reused. Usage: bench/ocena_analizy.sh [-v] [--tylko=TEXT] [--bez-jakosci|--tylko-jakosc] [--ziarno=N]
# [WORKDIR]
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKORVANA_BENCH=ON >/dev/null
ninja -C build-bench bench_ocena_analizy >/dev/null
exec build-bench/bench/bench_ocena_analizy "$@"
