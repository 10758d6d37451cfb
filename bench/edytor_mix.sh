#!/usr/bin/env bash
# The grid editor on a 2-hour DJ mix (MP3 looped from the generated track):
# time and bytes of /api/waveform (overview, first and cached, and a detail
# window), and of /api/stopa. The analyses are computed beforehand with
# `korvana analizuj`, so the first /api/waveform times the waveform itself.
# Usage: bench/edytor_mix.sh [build dir] [an MP3 mix made before, to skip making one]
set -euo pipefail
korzen="$(cd "$(dirname "$0")/.." && pwd)"
bin="${1:-$korzen/build}/korvana"
praca=$(mktemp -d)
pid=
trap '[ -n "$pid" ] && kill $pid 2>/dev/null; rm -rf "$praca"' EXIT
lib="$praca/Muzyka"
mkdir -p "$lib" "$praca/home"
if [ -n "${2:-}" ]; then
    cp "$2" "$lib/mix.mp3"
else
    . "$korzen/bench/utwor_testowy.sh"
    utwor_6min "$praca/petla.flac"
    mix_2h "$praca/petla.flac" "$praca/mix.flac"
    ffmpeg -nostdin -v error -y -i "$praca/mix.flac" -c:a libmp3lame -b:a 320k "$lib/mix.mp3"
fi
echo "mix: $(ffprobe -v error -show_entries format=duration -of csv=p=0 "$lib/mix.mp3") s"
/usr/bin/time -f "analizuj: %e s" env HOME="$praca/home" "$bin" analizuj "$lib/mix.mp3" >/dev/null

port=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
HOME="$praca/home" KORVANA_PORT=$port KORVANA_BEZ_PRZEGLADARKI=1 KORVANA_LIBRARY_FOLDER="$lib" "$bin" >/dev/null 2>&1 &
pid=$!
for _ in $(seq 100); do curl -sf "http://127.0.0.1:$port/api/status" >/dev/null && break; sleep 0.1; done
curl -sf -X POST -H 'Content-Type: application/json' -d '{"wlaczony": false}' "http://127.0.0.1:$port/api/obserwator" >/dev/null

pomiar() {  # label, query
    curl -sf -o /dev/null -w "$1: %{time_total} s, %{size_download} B\n" "http://127.0.0.1:$port$2"
}
pomiar "/api/waveform (pierwsze)" "/api/waveform?file=mix.mp3"
pomiar "/api/waveform (z pamięci)" "/api/waveform?file=mix.mp3"
pomiar "/api/waveform okno 30 s, 2000 punktów (środek)" "/api/waveform?file=mix.mp3&od_s=3600&do_s=3630&punkty=2000"
pomiar "/api/waveform okno 30 s, 2000 punktów (koniec)" "/api/waveform?file=mix.mp3&od_s=7150&do_s=7180&punkty=2000"
pomiar "/api/stopa (pierwsze)" "/api/stopa?file=mix.mp3"
pomiar "/api/stopa (z pamięci)" "/api/stopa?file=mix.mp3"
curl -sf "http://127.0.0.1:$port/api/waveform?file=mix.mp3" | /usr/bin/python3 -c 'import json, sys
w = json.load(sys.stdin); p = w["punkty"]; c = w["czas_s"]
print(f"przegląd: {p} punktów na {c} s ({c / max(1, p):.2f} s na punkt)")'
