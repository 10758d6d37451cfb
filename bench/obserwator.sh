#!/bin/bash
# Background analysis of a library by the watch folder, seen from outside: a
# real server started on N generated 3-minute tracks (200 unless
# KORVANA_BENCH_UTWORY says otherwise) with a cold cache. Prints tracks per
# minute of background analysis and, before and while it runs, the latency of
# GET /api/tracks and of an audio range request (curl in a loop).
# Usage: bench/obserwator.sh KORVANA [WORKDIR]
# The generated tracks stay in WORKDIR (default /tmp/korvana-bench-obserwator)
# for the next run.
set -euo pipefail
KORVANA=$(realpath "$1")
DIR=${2:-/tmp/korvana-bench-obserwator}
N=${KORVANA_BENCH_UTWORY:-200}
PRZERWA_S=0.5  # between the requests of each measuring loop

mkdir -p "$DIR/utwory"
# One 3-minute sound (a 128 BPM kick, a bass line and a chord over light
# noise), resampled per track so every file has its own content (the cache is
# keyed by content) and its own tempo and pitch.
if [ ! -f "$DIR/wzor.wav" ]; then
  WYR='0.6*sin(2*PI*(50*t+3*exp(-mod(t,0.46875)*30)))*exp(-mod(t,0.46875)*9)+0.15*sin(2*PI*110*t)+0.08*sin(2*PI*261.63*t)+0.08*sin(2*PI*329.63*t)+0.08*sin(2*PI*440*t)'
  ffmpeg -nostdin -v error -y -f lavfi -i "aevalsrc=exprs='$WYR|$WYR':s=44100:d=180" \
    -f lavfi -i "anoisesrc=d=180:a=0.03:r=44100" -filter_complex "[0][1]amix=inputs=2:normalize=0" \
    -c:a pcm_s16le "$DIR/wzor.wav"
fi
for ((i = 0; i < N; i++)); do
  plik=$(printf '%s/utwory/t%03d.mp3' "$DIR" "$i")
  [ -f "$plik" ] && continue
  ffmpeg -nostdin -v error -y -i "$DIR/wzor.wav" -af "asetrate=44100*(0.94+0.12*$i/200),aresample=44100" \
    -c:a libmp3lame -b:a 192k -metadata artist="Wykonawca $i" -metadata title="Utwór $i" "$plik"
done

HOME_B=$(mktemp -d)
SERWER=
sprzatnij() {
  [ -n "$SERWER" ] && kill "$SERWER" 2>/dev/null && wait "$SERWER" 2>/dev/null
  rm -rf "$HOME_B"
}
trap sprzatnij EXIT
mkdir -p "$HOME_B/Muzyka"
for ((i = 0; i < N; i++)); do ln "$(printf '%s/utwory/t%03d.mp3' "$DIR" "$i")" "$HOME_B/Muzyka/"; done
PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
URL="http://127.0.0.1:$PORT"
HOME="$HOME_B" KORVANA_PORT=$PORT KORVANA_BEZ_PRZEGLADARKI=1 KORVANA_LIBRARY_FOLDER="$HOME_B/Muzyka" \
  "$KORVANA" >"$HOME_B/serwer.log" 2>&1 &
SERWER=$!
until curl -sf "$URL/api/status" >/dev/null; do sleep 0.1; done

pole() { curl -s "$URL/api/obserwator" | python3 -c "import json,sys; print(json.load(sys.stdin)['$1'])"; }
# mierz NAME CURL-ARGS...: one timed request every PRZERWA_S until $HOME_B/stop exists.
mierz() {
  local nazwa=$1
  shift
  while [ ! -f "$HOME_B/stop" ]; do
    curl -s -o /dev/null -w '%{time_total}\n' "$@" >>"$HOME_B/$nazwa.$(cat "$HOME_B/faza")"
    sleep "$PRZERWA_S"
  done
}
echo spoczynek >"$HOME_B/faza"
curl -s -o /dev/null "$URL/api/tracks"  # the first listing reads every tag; it is not what is measured
mierz tracks "$URL/api/tracks" &
MIERNIKI=$!
mierz audio -H "Range: bytes=2000000-2065535" "$URL/api/audio?file=t007.mp3" &
MIERNIKI="$MIERNIKI $!"

# The watcher analyses a file once its size has held for 20 s: idle until then.
until [ "$(pole przeanalizowane)" -gt 0 ] || [ -n "$(pole w_toku)" ]; do sleep 0.2; done
start=$(date +%s.%N)
echo analiza >"$HOME_B/faza"
while :; do
  zrobione=$(pole przeanalizowane)
  nieudane=$(pole nieudane)
  [ $((zrobione + nieudane)) -ge "$N" ] && break
  sleep 1
done
koniec=$(date +%s.%N)
touch "$HOME_B/stop"
wait $MIERNIKI

percentyle() {  # file -> "p50 p95 max" in ms (linear interpolation), and the count
  sort -g "$1" | python3 -c '
import sys
v = [float(x) * 1000 for x in sys.stdin if x.strip()]
def p(q):
    k = (len(v) - 1) * q
    f = int(k)
    return v[f] + (v[min(f + 1, len(v) - 1)] - v[f]) * (k - f)
print(f"p50 {p(0.5):.0f} ms, p95 {p(0.95):.0f} ms, max {v[-1]:.0f} ms ({len(v)} requests)")'
}
python3 - "$N" "$start" "$koniec" "$zrobione" "$nieudane" <<'EOF'
import sys
n, start, koniec, zrobione, nieudane = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), int(sys.argv[4]), int(sys.argv[5])
minuty = (koniec - start) / 60
tempo = zrobione / minuty if minuty > 0 else float("nan")
print(f"{n} tracks of 3 min, {zrobione} analysed, {nieudane} failed in {minuty:.1f} min: {tempo:.1f} tracks/min")
print(f"20,000 tracks at that pace: {20000 / tempo / 60:.1f} h")
EOF
for nazwa in tracks audio; do
  for faza in spoczynek analiza; do
    echo "$nazwa ($faza): $(percentyle "$HOME_B/$nazwa.$faza")"
  done
done
