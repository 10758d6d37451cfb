#!/bin/sh
# Whole-process time of `korvana analizuj` with a cold cache: one generated
# 6-minute track beside one plain decode of it, then a folder of 40 generated
# tracks of 2–3 minutes. Usage: bench/analizuj_czas.sh KORVANA [WORKDIR]
set -eu
KORVANA=$1
DIR=${2:-$(mktemp -d)}
. "$(dirname "$0")/utwor_testowy.sh"

[ -f "$DIR/u6.flac" ] || utwor_6min "$DIR/u6.flac"
mkdir -p "$DIR/40"
i=0
while [ $i -lt 40 ]; do
  [ -f "$DIR/40/t$i.flac" ] || utwor $((120 + i * 60 / 39)) "$DIR/40/t$i.flac"
  i=$((i + 1))
done

cold() { rm -rf "$DIR/home"; mkdir "$DIR/home"; HOME="$DIR/home" /usr/bin/time -f "%e s wall, %U+%S s cpu, %M KB peak" "$@"; }
echo "plain decode:";       /usr/bin/time -f "%e s wall, %U+%S s cpu" ffmpeg -nostdin -v error -i "$DIR/u6.flac" -ac 1 -ar 22050 -f f32le -y /dev/null
echo "analizuj, 6 min:";    cold "$KORVANA" analizuj "$DIR/u6.flac" >/dev/null
echo "analizuj, 40 files:"; cold "$KORVANA" analizuj "$DIR/40" >/dev/null
