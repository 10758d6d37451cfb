// MPEG audio frame and VBR headers: read from the input's bytes at once,
// and from the input as a whole .mp3 file (ID3v2 skipped, first frame
// confirmed by the next, ID3v1 and APE tags cut from the end).
#include "fuzz/probki.h"
#include "fuzz/wsparcie.h"
#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/biblioteka/tagi.h"

namespace korvana::fuzz {

std::vector<Ziarno> ziarna() {
    using namespace probki;
    const std::string ramka = mp3(1);
    std::string mpeg2_mono = ramka;  // MPEG-2 layer III, 64 kb/s, 22.05 kHz, mono: 208-byte frames
    mpeg2_mono.replace(0, 4, "\xFF\xF3\x80\xC0");
    std::string warstwa1 = ramka;  // MPEG-1 layer I, 32 kb/s, 48 kHz, with CRC
    warstwa1.replace(0, 4, "\xFF\xFE\x14\x00");
    return {
        {"ramki", mp3(3)},
        {"xing", mp3(6, "Xing")},
        {"info_urwany", mp3(5, "Info").substr(0, 4 * RAMKA_MP3 + 100)},
        {"vbri", mp3(4, "VBRI")},
        {"id3v2", id3v2("Artysta", "Tytuł", true) + mp3(3, "Xing")},
        {"smieci_przed", std::string(300, 'x') + "\xFF\xFB" + mp3(3)},
        {"tagi_na_koncu", mp3(3, "Xing") + ape_stopka(32) + id3v1("Artysta", "Tytuł")},
        {"mpeg2_mono", mpeg2_mono + mpeg2_mono},
        {"warstwa1", warstwa1 + warstwa1},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    namespace fuzz = korvana::fuzz;
    if (const auto ramka = czytaj_ramke(dane, n)) (void)czytaj_naglowek_vbr(dane, n, *ramka);

    static const fuzz::fs::path plik = fuzz::dom() / "utwor.mp3";
    fuzz::zapisz(plik, fuzz::tekst(dane, n));
    if (const auto strumien = czytaj_strumien_mp3(plik)) {
        (void)strumien->dlugosc_deklarowana();
        (void)strumien->dlugosc_faktyczna();
    }
    (void)uciecie_mp3(plik);
    return 0;
}
