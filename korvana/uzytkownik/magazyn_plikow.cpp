/*
 * Keeps a JSON object with one entry per audio file, keyed by its normalised path. Reads look the
 * key up in a fresh read of the state file, while changes run a callback on a copy of the entry
 * and put the result back inside the state file's own update.
 */
#include "korvana/uzytkownik/magazyn_plikow.h"

#include "korvana/wspolne/tekst.h"

namespace korvana {

std::string klucz_pliku(const std::filesystem::path& plik) {
    std::error_code ec;
    const auto pelna = std::filesystem::absolute(plik, ec).lexically_normal();
    // If no absolute path can be formed, the path is used as given, so a key still comes out.
    return nfc((ec ? plik : pelna).string());
}

MagazynPlikow::MagazynPlikow(std::filesystem::path sciezka) : plik_(std::move(sciezka), json::object(), 0644, 1) {}

json MagazynPlikow::wpis(const std::filesystem::path& plik) const {
    const json wszystkie = plik_.czytaj();
    const auto wpis = wszystkie.find(klucz_pliku(plik));
    return wpis == wszystkie.end() ? json(nullptr) : *wpis;
}

bool MagazynPlikow::zmien(const std::filesystem::path& plik, const std::function<void(json&)>& zmiana,
                          bool tylko_istniejacy) const {
    const auto klucz = klucz_pliku(plik);
    // A removal of nothing must not create or rewrite the file.
    if (tylko_istniejacy && !plik_.czytaj().contains(klucz)) return false;
    bool byl = false;
    plik_.zmien([&](json& wszystkie) {
        const auto it = wszystkie.find(klucz);
        byl = it != wszystkie.end();
        // Checked again here, since the entry may have gone between the read above and this
        // update.
        if (tylko_istniejacy && !byl) return;
        json wpis = byl ? *it : json(nullptr);
        zmiana(wpis);
        if (wpis.is_null())
            wszystkie.erase(klucz);
        else
            wszystkie[klucz] = std::move(wpis);
    });
    return byl;
}

}  // namespace korvana
