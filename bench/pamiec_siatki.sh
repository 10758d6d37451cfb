#!/bin/sh
# Peak memory and time of the grid + cue analysis (one process, decoder as a
# child) on a 6-minute track and on a 2-hour DJ mix looped from it.
# Usage: bench/pamiec_siatki.sh [path/to/bench_siatka]
set -eu
BENCH=${1:-build/bench/bench_siatka}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
WYR='0.6*sin(2*PI*(50*t+3*exp(-mod(t,0.46875)*30)))*exp(-mod(t,0.46875)*9)+0.15*sin(2*PI*110*t)+0.08*sin(2*PI*261.63*t)'
ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs='$WYR|$WYR':s=44100:d=360" \
  -f lavfi -i "anoisesrc=d=360:a=0.03:r=44100" -filter_complex "[0][1]amix=inputs=2:normalize=0" \
  -c:a flac -sample_fmt s16 "$TMP/6min.flac"
ffmpeg -nostdin -v error -y -stream_loop 19 -i "$TMP/6min.flac" -c:a flac "$TMP/mix2h.flac"
for f in 6min.flac mix2h.flac; do
  echo "== $f"
  HOME="$TMP" "$BENCH" --pamiec "$TMP/$f" 128 | tail -n 1
done
