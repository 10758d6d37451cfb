/*
 * Stores a user's hot cues for each audio file in hotcue.json, at most one per slot when set here,
 * in slots 0 to 7. ustaw and usun edit a file's entry inside the store's zmien callback and return
 * the resulting list, while dla_pliku only reads. All three read through _lista, which filters and
 * orders the cues. scal touches no file and merges two lists already in memory.
 */
#include "korvana/uzytkownik/hotcue.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "korvana/analiza/numeryka.h"
#include "korvana/powloka/config.h"
#include "korvana/uzytkownik/magazyn_plikow.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json_typy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana {

KORVANA_JSON(Znacznik, start_s, koniec_s, num, typ, nazwa, kolor)

namespace hotcue {
namespace {

// Writes five of the fields; koniec_s is not stored.
json _hot_cue_json(const Znacznik& z) {
    return json{{"num", z.num}, {"start_s", z.start_s}, {"nazwa", z.nazwa}, {"kolor", z.kolor}, {"typ", z.typ}};
}

std::vector<Znacznik> _lista(const json& wpis) {
    std::vector<Znacznik> lista;
    if (!wpis.is_array()) return lista;
    for (const auto& j : wpis) {
        auto z = j.get<Znacznik>();
        // Cues outside the eight slots or with a non-finite start are skipped on reading, and so
        // vanish from the file at the next change.
        if (z.num >= 0 && z.num <= 7 && std::isfinite(z.start_s)) lista.push_back(std::move(z));
    }
    std::stable_sort(lista.begin(), lista.end(), [](const Znacznik& a, const Znacznik& b) { return a.num < b.num; });
    return lista;
}

json _jako_json(const std::vector<Znacznik>& lista) {
    json j = json::array();
    for (const auto& z : lista) j.push_back(_hot_cue_json(z));
    return j;
}

MagazynPlikow _magazyn() { return MagazynPlikow(PLIK_HOTCUE()); }

}  // namespace

std::filesystem::path PLIK_HOTCUE() { return config::STATE_DIR() / "hotcue.json"; }

std::vector<Znacznik> dla_pliku(const std::filesystem::path& plik) { return _lista(_magazyn().wpis(plik)); }

std::vector<Znacznik> ustaw(const std::filesystem::path& plik, int num, double start_s, std::string_view nazwa) {
    if (num < 0 || num > 7) throw Blad(RodzajBledu::niepoprawne, "hot cue to sloty A–H (0–7)");
    // Phrased as a negated range so that NaN, for which every comparison is false, is refused as
    // well.
    if (!(start_s >= 0.0 && start_s < MAKS_START_S)) throw Blad(RodzajBledu::niepoprawne, "czas cue poza utworem");
    Znacznik nowy;
    nowy.num = num;
    // Rounded to milliseconds: 12.34567 becomes 12.346.
    nowy.start_s = numeryka::zaokraglij(start_s, 3);
    nowy.nazwa = pierwsze_znaki(nazwa, MAKS_NAZWY);
    nowy.kolor = KOLORY[static_cast<std::size_t>(num)];
    std::vector<Znacznik> lista;
    _magazyn().zmien(plik, [&](json& wpis) {
        lista = _lista(wpis);
        // Removing the slot first makes setting a replacement. With slots 0, 2, 5 and a new 2, the
        // list shrinks to 0, 5 and upper_bound inserts before 5; this relies on the order _lista
        // leaves.
        std::erase_if(lista, [&](const Znacznik& z) { return z.num == num; });
        lista.insert(
            std::upper_bound(lista.begin(), lista.end(), num, [](int n, const Znacznik& z) { return n < z.num; }),
            nowy);
        wpis = _jako_json(lista);
    });
    return lista;
}

std::vector<Znacznik> usun(const std::filesystem::path& plik, int num) {
    std::vector<Znacznik> lista;
    _magazyn().zmien(
        plik,
        [&](json& wpis) {
            lista = _lista(wpis);
            std::erase_if(lista, [&](const Znacznik& z) { return z.num == num; });
            // Removing the last cue turns the entry into null instead of an empty array. A slot
            // holding no cue leaves the list as it was.
            wpis = lista.empty() ? json(nullptr) : _jako_json(lista);
        },
        true);
    return lista;
}

// The user's own cue wins its slot. Rekordbox cues numbered below zero claim no slot and always
// stay: -1, 0, 1 merged with an own 1 gives -1, 0, then the own 1. The result is not re-sorted by
// slot.
std::vector<Znacznik> scal(const std::vector<Znacznik>& rekordbox, const std::vector<Znacznik>& wlasne) {
    std::set<int> zajete;
    for (const auto& z : wlasne) zajete.insert(z.num);
    std::vector<Znacznik> wynik;
    for (const auto& z : rekordbox)
        if (z.num < 0 || !zajete.contains(z.num)) wynik.push_back(z);
    wynik.insert(wynik.end(), wlasne.begin(), wlasne.end());
    return wynik;
}

}  // namespace hotcue
}  // namespace korvana
