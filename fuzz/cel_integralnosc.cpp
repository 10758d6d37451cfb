// The integrity check's own header readers (FLAC STREAMINFO MD5, MP4 atom
// walk, WAV data size, MP3 frame walk) and the declared length, on the
// input as a file whose extension the first byte chooses. Nothing here
// runs the decoder.
#include "fuzz/probki.h"
#include "fuzz/wsparcie.h"
#include "korvana/analiza/integralnosc.h"

namespace korvana::fuzz {

std::vector<Ziarno> ziarna() {
    using namespace probki;
    return {
        {"flac", z_rozszerzeniem(".flac", flac("Artysta", "Tytuł"))},
        {"mp4", z_rozszerzeniem(".m4a", mp4("Artysta", "Tytuł"))},
        {"mp4_urwany", z_rozszerzeniem(".m4a", mp4("Artysta", "Tytuł", true))},
        {"wav", z_rozszerzeniem(".wav", wav(64, 64))},
        {"wav_strumien", z_rozszerzeniem(".wav", wav(64, 0xFFFFFFFF))},
        {"aiff", z_rozszerzeniem(".aiff", aiff(16))},
        {"mp3_xing", z_rozszerzeniem(".mp3", mp3(4, "Xing"))},
        {"mp3_urwana_ramka", z_rozszerzeniem(".mp3", mp3(3).substr(0, 2 * RAMKA_MP3 + 2))},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    namespace fuzz = korvana::fuzz;
    const auto wejscie = fuzz::plik_z_wejscia(dane, n);
    fuzz::oproznij(fuzz::dom());
    const fuzz::fs::path plik = fuzz::dom() / ("utwor" + std::string(wejscie.rozszerzenie));
    fuzz::zapisz(plik, wejscie.tresc);

    (void)integralnosc::_flac_md5(plik);
    (void)integralnosc::_mp4_urwany(plik);
    (void)integralnosc::_wav_dane(plik);
    (void)integralnosc::_mp3_ramki(plik);
    (void)integralnosc::deklarowana_dlugosc(plik);
    return 0;
}
