#!/bin/sh
# Peak memory and wall time of `korvana analizuj` on a 2-hour DJ mix (FLAC and
# MP3 made from a 6-minute generated loop). Usage: bench/pamiec_analizuj.sh [path/to/korvana]
set -eu
KORVANA=${1:-build/korvana}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
WYR='0.6*sin(2*PI*(50*t+3*exp(-mod(t,0.46875)*30)))*exp(-mod(t,0.46875)*9)+0.15*sin(2*PI*110*t)+0.08*sin(2*PI*261.63*t)+0.08*sin(2*PI*440*t)'
ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs='$WYR|$WYR':s=44100:d=360" \
  -f lavfi -i "anoisesrc=d=360:a=0.03:r=44100" -filter_complex "[0][1]amix=inputs=2:normalize=0" \
  -c:a flac -sample_fmt s16 "$TMP/petla.flac"
ffmpeg -nostdin -v error -y -stream_loop 19 -i "$TMP/petla.flac" -c:a flac "$TMP/mix2h.flac"
ffmpeg -nostdin -v error -y -i "$TMP/mix2h.flac" -c:a libmp3lame -b:a 320k "$TMP/mix2h.mp3"
for f in mix2h.flac mix2h.mp3; do
  echo "== $f ($(ffprobe -v error -show_entries format=duration -of csv=p=0 "$TMP/$f") s)"
  # Maximum resident set size covers the program and, separately, each decoder child.
  HOME="$TMP" /usr/bin/time -f "szczyt pamięci: %M KiB, czas: %e s" "$KORVANA" analizuj --json "$TMP/$f"
done
