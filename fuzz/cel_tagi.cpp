// The tag reader on a file as the library listing opens it: tags, stream
// facts, cover and the cut-off check, on the input as a file whose
// extension the first byte chooses.
#include "fuzz/probki.h"
#include "fuzz/wsparcie.h"
#include "korvana/biblioteka/tagi.h"

namespace korvana::fuzz {

std::vector<Ziarno> ziarna() {
    using namespace probki;
    return {
        {"mp3_id3v2", z_rozszerzeniem(".mp3", id3v2("Artysta", "Tytuł (Extended Mix)", true) + mp3(4, "Xing"))},
        {"mp3_id3v1", z_rozszerzeniem(".mp3", mp3(3) + id3v1("Artysta", "Tytuł"))},
        {"flac", z_rozszerzeniem(".flac", flac("Artysta", "Tytuł"))},
        {"mp4", z_rozszerzeniem(".m4a", mp4("Artysta", "Tytuł"))},
        {"wav", z_rozszerzeniem(".wav", wav(64, 64))},
        {"aiff", z_rozszerzeniem(".aiff", aiff(16))},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    namespace fuzz = korvana::fuzz;
    const auto wejscie = fuzz::plik_z_wejscia(dane, n);
    fuzz::oproznij(fuzz::dom());
    const fuzz::fs::path plik = fuzz::dom() / ("Artysta - Tytuł" + std::string(wejscie.rozszerzenie));
    fuzz::zapisz(plik, wejscie.tresc);

    (void)opisz_plik(plik);
    (void)czytaj_tagi(plik);
    (void)embedded_art(plik);
    (void)dlugosc_pliku(plik);
    return 0;
}
