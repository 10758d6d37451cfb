#pragma once
#include <stdexcept>
#include <string>

namespace korvana {

// What went wrong, in the caller's terms; the web core alone picks the answer's status.
enum class RodzajBledu {
    niepoprawne,         // bad input: a value, name or path the caller may not give
    nie_znaleziono,      // the file, folder or record asked for does not exist
    konflikt,            // the change collides with what is already there
    brak_narzedzia,      // an outside program (ffmpeg, ffprobe) cannot be started
    narzedzie_zawiodlo,  // an outside program failed or hung on this input
    zajety,              // the service is shutting down and takes no new work
    zrodlo_niedostepne,  // an outside service could not be reached, timed out or refused
    wewnetrzny,          // our own write or read failed
};

// The one error type that reaches the user: a kind and a Polish sentence.
// The web core turns it into {"detail": ...}.
struct Blad : std::runtime_error {
    RodzajBledu rodzaj;
    std::string detail;
    Blad(RodzajBledu rodzaj_, std::string detail_)
        : std::runtime_error(detail_), rodzaj(rodzaj_), detail(std::move(detail_)) {}
};

}  // namespace korvana
