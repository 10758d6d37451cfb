#include "korvana/analiza/waveform.h"

#include <algorithm>
#include <cmath>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::waveform {
namespace {

using numeryka::zaokraglij;

const std::string BLAD_LICZB = "siatka przyjmuje tylko skończone liczby";

bool _skonczona(std::optional<double> x) { return !x || std::isfinite(*x); }

std::optional<RecznaSiatka> _z_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    const auto fb = j.find("first_beat_s");
    if (fb == j.end() || !fb->is_number()) return std::nullopt;
    RecznaSiatka s;
    s.first_beat_s = fb->get<double>();
    if (auto b = j.find("bpm"); b != j.end() && b->is_number()) s.bpm = b->get<double>();
    if (auto b = j.find("battito"); b != j.end() && b->is_number_integer()) s.battito = b->get<int>();
    if (auto z = j.find("znaczniki"); z != j.end() && z->is_array()) {
        std::vector<ZnacznikTempa> znaczniki;
        for (const auto& m : *z)
            if (m.is_object() && m.contains("t") && m["t"].is_number() && m.contains("bpm") && m["bpm"].is_number())
                znaczniki.push_back(m.get<ZnacznikTempa>());
        if (znaczniki.size() > 1) s.znaczniki = std::move(znaczniki);
    }
    return s;
}

PlikStanu _magazyn() { return PlikStanu(PLIK_SIATEK(), json::object(), 0644, 1); }

}  // namespace

void to_json(json& j, const Waveform& w) {
    j = json{{"szczyt", w.szczyt}, {"rms", w.rms}, {"czas_s", w.czas_s}, {"punkty", w.punkty}};
}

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

void to_json(json& j, const RecznaSiatka& s) {
    j = json{{"first_beat_s", s.first_beat_s}};
    if (s.bpm) j["bpm"] = *s.bpm;
    if (s.battito) j["battito"] = *s.battito;
    if (s.znaczniki) j["znaczniki"] = *s.znaczniki;
}

std::filesystem::path PLIK_SIATEK() { return config::STATE_DIR() / "siatki.json"; }

std::string _klucz_pliku(const std::filesystem::path& plik) {
    std::error_code ec;
    const auto pelna = std::filesystem::absolute(plik, ec).lexically_normal();
    return nfc((ec ? plik : pelna).string());
}

std::optional<RecznaSiatka> wczytaj_siatke(const std::filesystem::path& plik) {
    const json wszystkie = _magazyn().czytaj();
    const auto wpis = wszystkie.find(_klucz_pliku(plik));
    if (wpis == wszystkie.end()) return std::nullopt;
    return _z_json(*wpis);
}

RecznaSiatka zapisz_siatke(const std::filesystem::path& plik, double first_beat_s, std::optional<double> bpm,
                           std::optional<int> battito, std::optional<std::vector<ZnacznikTempa>> znaczniki) {
    bool skonczone = std::isfinite(first_beat_s) && _skonczona(bpm);
    if (znaczniki)
        for (const auto& z : *znaczniki) skonczone = skonczone && std::isfinite(z.t) && std::isfinite(z.bpm);
    if (!skonczone) throw Blad(RodzajBledu::niepoprawne, BLAD_LICZB);

    RecznaSiatka s;
    s.first_beat_s = zaokraglij(first_beat_s, 4);
    if (bpm && *bpm != 0.0) s.bpm = zaokraglij(*bpm, 3);
    if (battito && *battito >= 1 && *battito <= 4) s.battito = battito;
    if (znaczniki && znaczniki->size() > 1) {
        std::vector<ZnacznikTempa> z;
        for (const auto& m : *znaczniki) z.push_back({zaokraglij(m.t, 4), zaokraglij(m.bpm, 3), m.battito ? m.battito : 1});
        s.znaczniki = std::move(z);
    }
    const auto klucz = _klucz_pliku(plik);
    _magazyn().zmien([&](json& wszystkie) { wszystkie[klucz] = s; });
    return s;
}

bool skasuj_siatke(const std::filesystem::path& plik) {
    const auto klucz = _klucz_pliku(plik);
    bool usunieto = false;
    const PlikStanu magazyn = _magazyn();
    if (!magazyn.czytaj().contains(klucz)) return false;
    magazyn.zmien([&](json& wszystkie) { usunieto = wszystkie.erase(klucz) > 0; });
    return usunieto;
}

}  // namespace korvana::waveform
