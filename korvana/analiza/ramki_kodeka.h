#pragma once
// Frame grid of a transform codec in decoded audio. AAC codes 1024 new
// samples per frame with an MDCT over 2048 and quantises each coefficient,
// most of the small ones to zero. The MDCT of the decoded signal taken on the
// encoder's own grid, with its window, gives those coefficients back
// (time-domain aliasing cancels), so there many of them sit at the 16-bit
// rounding noise; one sample off the grid, and in audio that never went
// through such a codec, hardly any do.
#include <cstddef>
#include <optional>
#include <span>

namespace korvana::ramki_kodeka {

inline constexpr std::size_t RAMKA = 1024;  // new samples per codec frame

struct Siatka {
    std::size_t przesuniecie = 0;  // grid offset from the first sample, 0 … RAMKA − 1
    bool kbd = false;              // Kaiser-Bessel-derived window (else sine)
    double kontrast = 0;           // share of near-zero coefficients gained on the grid
};
// The best frame alignment of interleaved stereo at `sr`, and how many more
// of the audible 4–20 kHz coefficients sit at the rounding noise there than
// half a frame away (median over frames); none when too few frames carry
// such a band.
std::optional<Siatka> siatka(std::span<const float> stereo, int sr);

}  // namespace korvana::ramki_kodeka
