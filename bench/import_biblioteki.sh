#!/usr/bin/env bash
# /api/import of a 500-line pasted tracklist against a generated 20,000-track
# library (tiny MP3s, artist and title in the tags of a fifth of them, in the
# file names of all): the first call of a fresh server (every tag read) beside
# the first /api/tracks of another fresh server, then repeated imports; and
# /api/playlist/collect of 100 tracks (time and bytes written, twice).
# Usage: bench/import_biblioteki.sh [build dir]
set -euo pipefail
korzen="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$korzen/build}/korvana"
praca=${KORVANA_BENCH_PRACA:-$(mktemp -d)}
trap 'kill $pid 2>/dev/null || true; rm -rf "$praca"' EXIT
lib="$praca/Muzyka"
mkdir -p "$lib" "$praca/home"

ffmpeg -loglevel error -y -f lavfi -i sine=duration=0.2 "$praca/goly.mp3"
ffmpeg -loglevel error -y -f lavfi -i sine=duration=0.2 -metadata artist=Wykonawca -metadata title=Tytul "$praca/wzor.mp3"
/usr/bin/python3 - "$praca" "$lib" <<'PY'
import os, sys
goly = open(os.path.join(sys.argv[1], 'goly.mp3'), 'rb').read()
for a in range(400):
    d = os.path.join(sys.argv[2], f"Wykonawca {a}")
    os.makedirs(d)
    for t in range(50):
        n = a * 50 + t
        wersja = [" (Extended Mix)", "", " (Radio Edit)", " (Dub Mix)", ""][n % 5]
        with open(os.path.join(d, f"Wykonawca {a} - Utwór {n}{wersja}.mp3"), 'wb') as f:
            f.write(goly + str(n).encode())
lines = []
for i in range(500):
    n = (i * 37) % 20000
    a = n // 50
    if i % 5 == 4:
        lines.append(f"{i + 1}. Nieznany {i} - Brakujący {i}")        # missing
    elif i % 5 == 3:
        lines.append(f"{i + 1}. Wykonawca {a} - Utwór {n} (Club Mix)")  # another version
    else:
        lines.append(f"{i + 1}. Wykonawca {a} - Utwór {n}")
open(os.path.join(sys.argv[1], 'wklej.json'), 'w').write(__import__('json').dumps({"text": "\n".join(lines)}))
PY

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
start_serwera() {
    HOME="$praca/home" KORVANA_PORT=$port KORVANA_BEZ_PRZEGLADARKI=1 KORVANA_LIBRARY_FOLDER="$lib" \
        KORVANA_DOWNLOADS_ROOT="$praca/sety" "$bin" >/dev/null &
    pid=$!
    for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/status" >/dev/null && break; sleep 0.1; done
}
stop_serwera() { kill $pid; wait $pid 2>/dev/null || true; }
import() {
    curl -s -o "$praca/odp.json" -w '%{time_total}' -H 'Content-Type: application/json' \
        --data-binary @"$praca/wklej.json" "http://127.0.0.1:$port/api/import"
}

start_serwera
echo "pierwsze /api/tracks: $(curl -s -o /dev/null -w '%{time_total}' "http://127.0.0.1:$port/api/tracks") s"
stop_serwera
start_serwera
echo "pierwszy /api/import: $(import) s"
for i in 1 2 3; do echo "powtórny /api/import #$i: $(import) s"; done
/usr/bin/python3 - "$praca/odp.json" <<'PY'
import json, sys
o = json.load(open(sys.argv[1]))
print("pasy:", o["counts"])
pliki = [w["file"] for w in o["auto"]][:100]
json.dump({"name": "Pomiar", "files": pliki}, open(sys.argv[1] + ".zbierz", "w"))
PY
for i in 1 2; do
    przed=$(du -sb "$praca/sety" 2>/dev/null | cut -f1 || echo 0)
    t=$(curl -s -o "$praca/zb.json" -w '%{time_total}' -H 'Content-Type: application/json' \
        --data-binary @"$praca/odp.json.zbierz" "http://127.0.0.1:$port/api/playlist/collect")
    po=$(du -sb "$praca/sety" | cut -f1)
    echo "zbieranie 100 utworów #$i: $t s, zapisano $((po - ${przed:-0})) B, $(/usr/bin/python3 -c "import json; o=json.load(open('$praca/zb.json')); print('skopiowano', o.get('copied'), 'ponownie', o.get('reused'))")"
done
stop_serwera
