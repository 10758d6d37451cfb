#include "korvana/dj/wlasne_pliki.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "korvana/biblioteka/slowa.h"
#include "korvana/powloka/config.h"
#include "korvana/uzytkownik/magazyn_plikow.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/skrot.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::dj {
namespace {

namespace fs = std::filesystem;

std::string _znacznik_czasu() { return czas_lokalny("%Y%m%d-%H%M%S"); }

constexpr int NAJWIECEJ_KOPII = 1000;  // of one file in one second

// A free backup name claimed atomically: a hard link where the file system
// has them, else a copy that refuses to overwrite.
fs::path _kopia(const fs::path& plik) {
    const std::string baza = plik.string() + ".kopia-" + _znacznik_czasu();
    for (int n = 1; n <= NAJWIECEJ_KOPII; ++n) {
        const fs::path kopia = n == 1 ? fs::path(baza) : fs::path(baza + "-" + std::to_string(n));
        if (::link(plik.c_str(), kopia.c_str()) == 0) return kopia;
        if (errno == EEXIST) continue;
        std::error_code ec;
        if (fs::copy_file(plik, kopia, fs::copy_options::none, ec)) return kopia;
        if (ec == std::errc::file_exists) continue;
        throw fs::filesystem_error("nie można zachować kopii", plik, kopia, ec);
    }
    throw fs::filesystem_error("nie można zachować kopii", plik, std::make_error_code(std::errc::file_exists));
}

}  // namespace

fs::path PLIK_EKSPORTOW() { return config::STATE_DIR() / "eksporty.json"; }

ZapisanyPlik zapisz_eksport(const fs::path& cel, std::string_view tresc) {
    // An export is a playlist or a collection, never audio: a name that would
    // land on a track (or be cut short at a NUL) is refused before anything is touched.
    const auto nazwa = cel.filename().string();
    if (nazwa.find('\0') != std::string::npos || jest_audio(nazwa))
        throw Blad(RodzajBledu::niepoprawne,
                   "nazwa pliku eksportu „" + nazwa.substr(0, nazwa.find('\0')) + "” jest niedozwolona");
    ZapisanyPlik wynik{fs::absolute(cel).lexically_normal(), std::nullopt};
    const auto klucz = klucz_pliku(wynik.sciezka);
    const PlikStanu pamiec(PLIK_EKSPORTOW());
    std::error_code ec;
    if (fs::exists(wynik.sciezka, ec)) {
        const auto obecny = czytaj_plik(wynik.sciezka);
        const json zapisane = pamiec.czytaj();
        const auto skrot = zapisane.find(klucz);
        const bool nasz = obecny && skrot != zapisane.end() && skrot->is_string() &&
                          skrot->get<std::string>() == sha256_hex(*obecny);
        if (!nasz) wynik.kopia = _kopia(wynik.sciezka);
    }
    fs::create_directories(wynik.sciezka.parent_path());
    zapisz_atomowo(wynik.sciezka, tresc);
    try {
        pamiec.zmien([&](json& zapisane) { zapisane[klucz] = sha256_hex(tresc); });
    } catch (const std::exception&) {
        // forgetting costs only an extra backup next time
    }
    return wynik;
}

}  // namespace korvana::dj
