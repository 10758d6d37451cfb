#!/bin/sh
# Peak memory and time of the grid + cue analysis (one process, decoder as a
# child) on a 6-minute track and on a 2-hour DJ mix looped from it.
# Usage: bench/pamiec_siatki.sh [path/to/bench_siatka]
set -eu
BENCH=${1:-build/bench/bench_siatka}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
. "$(dirname "$0")/utwor_testowy.sh"
utwor_6min "$TMP/6min.flac"
mix_2h "$TMP/6min.flac" "$TMP/mix2h.flac"
for f in 6min.flac mix2h.flac; do
  echo "== $f"
  HOME="$TMP" "$BENCH" --pamiec "$TMP/$f" 128 | tail -n 1
done
