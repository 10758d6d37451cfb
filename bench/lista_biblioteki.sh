#!/usr/bin/env bash
# /api/tracks on a generated 20,000-track library (tiny tagged MP3s), first
# and repeated listing, against a Python listing of the same tags with mutagen
# (the reader most library tools use). Usage: bench/lista_biblioteki.sh [build dir]
set -euo pipefail
korzen="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$korzen/build}/korvana"
praca=$(mktemp -d)
trap 'kill $pid 2>/dev/null || true; rm -rf "$praca"' EXIT
lib="$praca/Muzyka"
mkdir -p "$lib" "$praca/home"

ffmpeg -loglevel error -y -f lavfi -i sine=duration=0.2 -metadata artist=Wykonawca -metadata title=Tytul "$praca/wzor.mp3"
/usr/bin/python3 - "$praca/wzor.mp3" "$lib" <<'PY'
import os, sys
wzor = open(sys.argv[1], 'rb').read()
for a in range(50):
    for b in range(4):
        d = os.path.join(sys.argv[2], f"Wykonawca {a}", f"Album {b}")
        os.makedirs(d)
        for t in range(100):
            n = (a * 4 + b) * 100 + t
            with open(os.path.join(d, f"{t:02d} - Utwor {n}.mp3"), 'wb') as f:
                f.write(wzor + str(n).encode())
PY

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_serwera() {
    HOME="$praca/home" KORVANA_PORT=$port KORVANA_BEZ_PRZEGLADARKI=1 KORVANA_LIBRARY_FOLDER="$lib" "$bin" >/dev/null &
    pid=$!
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/status" >/dev/null && break; sleep 0.1; done
}
czas() { curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/api/tracks"; }

start_serwera
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
echo "pierwsze /api/tracks (zimny dysk):     $(czas) s"
kill $pid; wait $pid 2>/dev/null || true
start_serwera
echo "pierwsze /api/tracks (pliki w pamięci): $(czas) s"
for i in 1 2 3; do echo "powtórne /api/tracks #$i: $(czas) s"; done
count=$(curl -s "http://127.0.0.1:$port/api/tracks" | /usr/bin/python3 -c 'import json,sys; print(json.load(sys.stdin)["count"])')
echo "utworów: $count"

mutagen() {
/usr/bin/python3 - "$lib" "$1" <<'PY'
import os, sys, time, json
import mutagen
t = time.perf_counter()
rows = []
for root, dirs, files in os.walk(sys.argv[1]):
    dirs.sort()
    for f in sorted(files):
        p = os.path.join(root, f)
        m = mutagen.File(p, easy=True)
        rows.append({"file": f, "artist": (m.get("artist") or ["?"])[0], "title": (m.get("title") or [f])[0],
                     "duration": round(m.info.length), "sr": m.info.sample_rate, "size": os.path.getsize(p)})
json.dumps(rows)
print(f"python + mutagen ({sys.argv[2]}): {time.perf_counter() - t:.3f} s ({len(rows)} plików)")
PY
}
sync; echo 3 > /proc/sys/vm/drop_caches 2>/dev/null || true
mutagen "zimny dysk"
mutagen "pliki w pamięci"
