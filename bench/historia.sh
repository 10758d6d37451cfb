#!/bin/sh
# Wall time and peak memory of reading a 20,000-track collection XML with 200
# history playlists (generated), each reader in a process of its own.
# Usage: bench/historia.sh [build dir]
set -eu
BUILD=${1:-build}
TMP=$(mktemp -d)
trap 'rm -rf "$TMP"' EXIT
trap 'exit 1' INT TERM
"$BUILD/bench/bench_historia" --generuj "$TMP"
echo "== kolekcja.xml: $(du -h "$TMP/kolekcja.xml" | cut -f1)"
for tryb in --sesje --rbimport; do
  HOME="$TMP" /usr/bin/time -f "szczyt pamięci: %M KiB, czas: %e s" "$BUILD/bench/bench_historia" "$tryb" "$TMP"
done
