// The stores of the DJ's own work, read back from disk: hot cues, manual
// beat grids, what Rekordbox knew of a track and which cues were sent to it,
// all given the input as their file's content. The track need not exist
// (a missing file is never decoded), so the stores' keys are fixed paths.
#include "fuzz/wsparcie.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/powloka/config.h"
#include "korvana/uzytkownik/hotcue.h"
#include "korvana/uzytkownik/reczna_siatka.h"

namespace korvana::fuzz {
namespace {

const fs::path UTWOR = "/korvana-fuzz/Artysta - Tytuł.mp3";

std::string wpis(std::string_view tresc) { return "{\"" + UTWOR.string() + "\": " + std::string(tresc) + "}"; }

}  // namespace

std::vector<Ziarno> ziarna() {
    return {
        {"hotcue", wpis(R"([{"num": 0, "start_s": 1.5, "nazwa": "wejście", "kolor": "#28E214", "typ": "0"},
            {"num": 9, "start_s": 2}, {"num": 1, "start_s": "x"}])")},
        {"siatka", wpis(R"({"first_beat_s": 0.12, "bpm": 128.0, "battito": 1,
            "znaczniki": [{"t": 0.12, "bpm": 128.0}, {"t": 60.0, "bpm": 127.5, "battito": 3}]})")},
        {"rekordbox", wpis(R"({"location": "file://localhost/a.mp3", "artist": "A", "title": "T", "bpm": 128,
            "tonality": "Am", "first_beat_s": 0.05, "battito": 2, "kolor": "#FF0000", "ocena": 4, "odtworzen": 7,
            "komentarz": "k", "tempa": [{"inizio_s": 0.05, "bpm": 128, "metro": "4/4", "battito": 1}],
            "znaczniki": [{"start_s": 32.0, "num": 1, "typ": "0", "nazwa": "drop"},
                          {"start_s": 1.0, "koniec_s": 9.0, "num": -1, "typ": "4"}]})")},
        {"wyslane", wpis(R"({"intro": [1.0, 2.0], "drop": [32.0], "outro": "x"})")},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    namespace fuzz = korvana::fuzz;
    fuzz::oproznij(config::STATE_DIR());
    const auto tresc = fuzz::tekst(dane, n);
    for (const auto& plik :
         {hotcue::PLIK_HOTCUE(), reczna::PLIK_SIATEK(), rbimport::PLIK_REKORDBOX(), rbimport::PLIK_WYSLANYCH()})
        fuzz::zapisz(plik, tresc);

    (void)hotcue::dla_pliku(fuzz::UTWOR);
    (void)reczna::wczytaj_siatke(fuzz::UTWOR);
    (void)rbimport::dla_pliku(fuzz::UTWOR);
    (void)rbimport::wszystkie();
    (void)rbimport::wyslane_cue(fuzz::UTWOR);
    return 0;
}
