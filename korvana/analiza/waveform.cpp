#include "korvana/analiza/waveform.h"

#include <algorithm>
#include <cmath>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/wspolne/json_typy.h"

namespace korvana::waveform {

using numeryka::zaokraglij;

KORVANA_JSON_ZAPIS(Waveform, szczyt, rms, czas_s, punkty)

Waveform z_probek(std::span<const float> x, int punkty) {
    Waveform w;
    const std::size_t n = x.size();
    if (n == 0) return w;
    const std::size_t p = std::min<std::size_t>(static_cast<std::size_t>(std::clamp(punkty, 16, 4000)), n);
    const std::size_t na_punkt = std::max<std::size_t>(1, n / p);
    std::vector<double> szczyt(p), rms(p);
    double max_szczyt = 0.0;
    for (std::size_t k = 0; k < p; ++k) {
        double s = 0.0, kw = 0.0;
        for (std::size_t i = k * na_punkt; i < (k + 1) * na_punkt; ++i) {
            const double v = std::isfinite(x[i]) ? x[i] : 0.0;
            s = std::max(s, std::abs(v));
            kw += v * v;
        }
        szczyt[k] = s;
        rms[k] = std::sqrt(kw / static_cast<double>(na_punkt));
        max_szczyt = std::max(max_szczyt, s);
    }
    const double skala = max_szczyt > 0.0 ? max_szczyt : 1.0;
    for (std::size_t k = 0; k < p; ++k) {
        szczyt[k] = zaokraglij(szczyt[k] / skala, 4);
        rms[k] = zaokraglij(rms[k] / skala, 4);
    }
    w.szczyt = std::move(szczyt);
    w.rms = std::move(rms);
    w.czas_s = zaokraglij(static_cast<double>(n) / SR, 3);
    w.punkty = static_cast<int>(p);
    return w;
}

Waveform oblicz(const std::filesystem::path& plik, int punkty) {
    dekoder::OpcjePcm o;
    o.opcje = {"-map", "0:a:0", "-ac", "1", "-ar", std::to_string(SR)};
    o.sekund_dzwieku = (LIMIT_S - 60.0) / 0.5;  // the decoder's time-out for this much audio is LIMIT_S
    try {
        return z_probek(dekoder::dekoduj_f32(plik, o), punkty);
    } catch (const dekoder::BladDekodera&) {
        return {};
    }
}

}  // namespace korvana::waveform
