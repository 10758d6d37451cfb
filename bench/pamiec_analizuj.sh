#!/bin/sh
# Peak memory and wall time of `korvana analizuj` on a 2-hour DJ mix (FLAC and
# MP3 made from a 6-minute generated loop). Usage: bench/pamiec_analizuj.sh [path/to/korvana]
set -eu
KORVANA=${1:-build/korvana}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
. "$(dirname "$0")/utwor_testowy.sh"
utwor_6min "$TMP/petla.flac"
mix_2h "$TMP/petla.flac" "$TMP/mix2h.flac"
ffmpeg -nostdin -v error -y -i "$TMP/mix2h.flac" -c:a libmp3lame -b:a 320k "$TMP/mix2h.mp3"
for f in mix2h.flac mix2h.mp3; do
  echo "== $f ($(ffprobe -v error -show_entries format=duration -of csv=p=0 "$TMP/$f") s)"
  # Maximum resident set size covers the program and, separately, each decoder child.
  HOME="$TMP" /usr/bin/time -f "szczyt pamięci: %M KiB, czas: %e s" "$KORVANA" analizuj --json "$TMP/$f"
done
