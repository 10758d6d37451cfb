#include "korvana/analiza/waveform.h"

#include <algorithm>
#include <cmath>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/wspolne/json_typy.h"

namespace korvana::waveform {

using numeryka::zaokraglij;

KORVANA_JSON(Waveform, szczyt, rms, czas_s, punkty)

namespace {

bool _liczby(const json& lista) {
    return lista.is_array() && std::all_of(lista.begin(), lista.end(), [](const json& x) { return x.is_number(); });
}

bool _pasuje(const json& r, const json&) {
    return ma_pola(r, {{"szczyt", Typ::tablica_lub_null, true},
                       {"rms", Typ::tablica_lub_null, true},
                       {"czas_s", Typ::liczba, true},
                       {"punkty", Typ::liczba, true}}) &&
           _liczby(r["szczyt"]) && _liczby(r["rms"]);
}

// Mono samples at SR; the empty list when the decoder cannot read the file.
std::vector<float> _probki(const std::filesystem::path& plik, dekoder::OpcjePcm o) {
    o.opcje = {"-map", "0:a:0", "-ac", "1", "-ar", std::to_string(SR)};
    try {
        return dekoder::dekoduj_f32(plik, o);
    } catch (const dekoder::BladDekodera&) {
        return {};
    }
}

// Points for n samples: the request clamped to 16–4000 and to n.
std::size_t _punkty(std::size_t n, int punkty) {
    return std::min<std::size_t>(static_cast<std::size_t>(std::clamp(punkty, 16, 4000)), n);
}

}  // namespace

const cache::Rodzaj W_CACHE{RODZAJ, 1, _pasuje};

Waveform z_probek(std::span<const float> x, int punkty) {
    Waveform w;
    const std::size_t n = x.size();
    if (n == 0) return w;
    const std::size_t p = _punkty(n, punkty);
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
    // The time-out for this much audio is LIMIT_S; a longer file gets the time-out of its length.
    o.sekund_dzwieku = (LIMIT_S - 60.0) / 0.5;
    try {
        o.sekund_dzwieku = std::max(o.sekund_dzwieku, dekoder::czas_trwania(plik));
    } catch (const dekoder::BladDekodera&) {
        return {};
    }
    return z_probek(_probki(plik, o), punkty);
}

Waveform z_cache(const std::filesystem::path& plik) {
    if (auto zapisany = cache::wez(plik, W_CACHE)) return zapisany->get<Waveform>();
    auto w = oblicz(plik);
    if (w.punkty > 0) cache::zachowaj(plik, W_CACHE, w);
    return w;
}

Waveform okno(const std::filesystem::path& plik, double od_s, double do_s, int punkty) {
    dekoder::OpcjePcm o;
    o.start_s = std::max(0.0, od_s);
    o.dlugosc_s = std::clamp(do_s - *o.start_s, 0.0, MAKS_OKNA_S);
    if (*o.dlugosc_s <= 0.0) return {};
    auto x = _probki(plik, o);
    // Only whole buckets: then czas_s / punkty is the bucket's length and a
    // viewer can place every point (a remainder would make the points drift).
    if (const auto p = _punkty(x.size(), punkty)) x.resize(x.size() / p * p);
    return z_probek(x, punkty);
}

}  // namespace korvana::waveform
