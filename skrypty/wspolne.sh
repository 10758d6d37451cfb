# Shared by uruchom and testuj: install what is missing, then build.
KORVANA_KORZEN="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

korvana_brakujace_pakiety() {
    local brak=() p
    while read -r p; do
        [[ -z "$p" || "$p" == \#* ]] && continue
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || brak+=("$p")
    done < "$KORVANA_KORZEN/skrypty/pakiety.txt"
    # Node.js may come from elsewhere (with its own npm); only install Debian's when there is none.
    command -v node >/dev/null 2>&1 || brak+=(nodejs)
    command -v npm >/dev/null 2>&1 || brak+=(npm)
    echo "${brak[@]}"
}

korvana_zainstaluj() {
    local brak
    brak=$(korvana_brakujace_pakiety)
    [[ -z "$brak" ]] && return 0
    if [[ $(id -u) -eq 0 ]]; then
        echo "korvana: instaluję brakujące pakiety: $brak"
        export DEBIAN_FRONTEND=noninteractive
        apt-get update -qq && apt-get install -y -qq --no-install-recommends $brak >/dev/null || {
            echo "korvana: instalacja pakietów nie powiodła się" >&2
            exit 1
        }
    else
        echo "korvana: brakuje pakietów. Zainstaluj je poleceniem:"
        echo "  sudo apt-get install -y $brak"
        exit 1
    fi
}

korvana_zbuduj() {  # folder, then extra cmake options
    local folder="$1"
    shift
    cmake -S "$KORVANA_KORZEN" -B "$KORVANA_KORZEN/$folder" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" >/dev/null &&
        cmake --build "$KORVANA_KORZEN/$folder"
}
