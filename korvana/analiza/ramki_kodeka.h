#pragma once
// Frame grid of a transform codec in decoded audio. AAC codes 1024 new
// samples per frame with an MDCT over 2048 and quantises each coefficient,
// most of the small ones to zero. The MDCT of the decoded signal taken on the
// encoder's own grid, with its window, gives those coefficients back
// (time-domain aliasing cancels), so there many of them sit at the 16-bit
// rounding noise; one sample off the grid, and in audio that never went
// through such a codec, hardly any do.
#include <optional>
#include <span>

namespace korvana::ramki_kodeka {

// How many more of the audible 4–20 kHz coefficients of interleaved stereo at
// `sr` sit at the rounding noise on the best frame alignment (of every offset
// and both long windows) than half a frame away: the median share over
// frames; none when too few frames carry such a band.
std::optional<double> kontrast_siatki(std::span<const float> stereo, int sr);

}  // namespace korvana::ramki_kodeka
