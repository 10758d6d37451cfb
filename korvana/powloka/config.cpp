/*
 * Reads and writes the program's settings, a JSON file in the state folder under the home
 * directory. Reading lays the file over the defaults, and saving runs both the old content and the
 * new values through the same overlay, so the file holds known keys only. Environment overrides
 * are applied in the single-key lookup and the typed readers built on it; loading, saving and
 * masking the whole map work without them, so an override is never written to disk.
 */
#include "korvana/powloka/config.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::config {
namespace {

PlikStanu _plik() { return PlikStanu(CONFIG_PATH(), json::object(), 0600); }

// Walks the keys of the defaults, not those of `wartosci`, which is how unknown keys get dropped.
// Anything but an object leaves `baza` unchanged. Value types are not checked here.
json _nakladka(const json& baza, const json& wartosci) {
    json wynik = baza;
    if (!wartosci.is_object()) return wynik;
    for (const auto& [klucz, domyslna] : DEFAULTS().items()) {
        (void)domyslna;
        if (wartosci.contains(klucz)) wynik[klucz] = wartosci[klucz];
    }
    return wynik;
}

std::string _nazwa_zmiennej(const std::string& klucz) {
    std::string nazwa = "KORVANA_" + klucz;
    // The lambda takes unsigned char because std::toupper is undefined for negative values.
    // "slskd_url" becomes "KORVANA_SLSKD_URL".
    std::transform(nazwa.begin(), nazwa.end(), nazwa.begin(), [](unsigned char c) { return std::toupper(c); });
    return nazwa;
}

}  // namespace

std::filesystem::path STATE_DIR() { return katalog_domowy() / ".korvana"; }
std::filesystem::path CONFIG_PATH() { return STATE_DIR() / "config.json"; }

// Also the list of permitted keys: a new setting has to be added here before load or save will
// carry it.
const json& DEFAULTS() {
    static const json domyslne = {
        {"slskd_url", "http://localhost:5030"}, {"slskd_api_key", ""},
        {"library_folder", ""},                 {"slskd_binary", ""},
        {"downloads_root", "~/Music/korvana"},  {"kreator_pominiety", false},
    };
    return domyslne;
}

json load() {
    // A damaged file is kept aside with a warning; an unreadable one is left alone and refused by save.
    return _nakladka(DEFAULTS(), _plik().czytaj());
}

json get(const std::string& klucz) {
    // An override comes back as a string even for a boolean setting, so callers should read it
    // through jako_bool or tekst. An unknown key without one yields JSON null.
    if (const char* env = std::getenv(_nazwa_zmiennej(klucz).c_str()); env && *env) return std::string(env);
    json wszystko = load();
    if (wszystko.contains(klucz)) return wszystko[klucz];
    return DEFAULTS().value(klucz, json());
}

json save(const json& wartosci) {
    json zapisane;
    PlikStanu plik = _plik();
    std::filesystem::create_directories(STATE_DIR());
    plik.zmien([&](json& obecne) {
        // The inner overlay fills gaps in the stored map with defaults, the outer one puts the new
        // values on top; keys absent from `wartosci` keep what was stored.
        obecne = _nakladka(_nakladka(DEFAULTS(), obecne), wartosci);
        zapisane = obecne;
    });
    return zapisane;
}

json masked(const std::optional<json>& wartosci) {
    json wynik = wartosci ? *wartosci : load();
    for (const char* klucz : SECRET_KEYS) {
        std::string tekst_ = wynik.contains(klucz) ? (wynik[klucz].is_string() ? wynik[klucz].get<std::string>()
                                                                               : (wynik[klucz].is_null() ? ""
                                                                                  : zrzut(wynik[klucz])))
                                                  : "";
        const auto dlugosc = liczba_znakow(tekst_);
        std::string maska;
        // A secret of 12 characters shows its last 4; one of 8 or fewer shows dots alone, as a
        // tail would give away half of it or more. The "_set" flag lets a reader tell an empty
        // secret from a hidden one.
        if (dlugosc > 8)
            maska = "●●●●" + ostatnie_znaki(tekst_, 4);
        else if (dlugosc > 0)
            maska = "●●●●";
        wynik[klucz] = maska;
        wynik[std::string(klucz) + "_set"] = dlugosc > 0;
    }
    return wynik;
}

std::string tekst(const std::string& klucz) {
    json w = get(klucz);
    if (w.is_string()) return w.get<std::string>();
    if (w.is_null()) return "";
    return zrzut(w);
}

// Text is trimmed and lowercased first, so " TAK " counts as true. Unlisted words, null, arrays
// and objects all read as false.
bool jako_bool(const std::string& klucz) {
    json w = get(klucz);
    if (w.is_boolean()) return w.get<bool>();
    if (w.is_number()) return w.get<double>() != 0;
    if (!w.is_string()) return false;
    std::string t = male_litery(przytnij(w.get<std::string>()));
    return t == "1" || t == "true" || t == "tak" || t == "yes" || t == "on";
}

std::filesystem::path downloads_root() {
    const auto sciezka = rozwin_tylde(tekst("downloads_root"));
    // An empty setting stays an empty path, so callers can recognise it. A relative one is
    // resolved against the current directory.
    return sciezka.empty() ? sciezka : std::filesystem::absolute(sciezka).lexically_normal();
}

}  // namespace korvana::config
