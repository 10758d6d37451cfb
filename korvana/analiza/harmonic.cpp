#include "korvana/analiza/harmonic.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <vector>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json_typy.h"

namespace korvana::harmonic {
namespace {

constexpr int T_SR = 22050;
constexpr std::size_t T_RAMKA = 2048, T_HOP = 256;
constexpr double T_FPS = static_cast<double>(T_SR) / T_HOP;
constexpr int T_KANDYDATOW = 2800;  // 60.00 … 199.95 BPM
constexpr double T_KROK = 0.05;
// How far the backbeat evidence may outweigh the tempo prior: a clear two-beat
// snare period is worth about a factor of four.
constexpr double K_WERBEL = 4.0;

double _tempo(int i) { return 60.0 + T_KROK * i; }

// Onset strength: positive log-magnitude increase between consecutive
// frames, mean removed. Frames are measured as the samples arrive.
class Obwiednia {
public:
    Obwiednia() : okno_(numeryka::okno_hanna(T_RAMKA)), moc_(BINOW), poprz_(BINOW), biez_(BINOW) {}

    struct Wynik {
        std::vector<double> pelna;   // every bin
        std::vector<double> werbel;  // snare-like onsets: body and noise starting together
    };

    // `dotad`: every sample so far (the buffer only grows). Only frames below
    // the count of the current length: that count never shrinks.
    void dodaj(std::span<const float> dotad) {
        const std::size_t ramek = numeryka::liczba_ramek(dotad.size(), T_RAMKA, T_HOP);
        for (; zrobione_ < ramek; ++zrobione_) {
            numeryka::moc_widma(dotad.subspan(zrobione_ * T_HOP, T_RAMKA), okno_, moc_);
            for (std::size_t k = 0; k < BINOW; ++k) biez_[k] = std::log1p(1000.0 * std::sqrt(moc_[k]));
            double cialo = 0, szum = 0;
            for (std::size_t k = WERBEL_OD; k < SZUM_DO; ++k) {
                const double a = std::sqrt(moc_[k]);
                const double d = std::max(0.0, a - amp_[k]);
                amp_[k] = a;
                if (k < WERBEL_DO) cialo += d;
                else if (k >= SZUM_OD) szum += d;
            }
            if (zrobione_ > 0) {
                double s = 0;
                for (std::size_t k = 0; k < BINOW; ++k) s += std::max(0.0, biez_[k] - poprz_[k]);
                e_.push_back(s);
                w_.push_back(std::sqrt(cialo * szum));
            }
            std::swap(poprz_, biez_);
        }
    }

    Wynik wynik(std::span<const float> wszystkie) && {
        dodaj(wszystkie);
        if (zrobione_ < 2) return {};
        return {bez_sredniej(std::move(e_)), bez_sredniej(std::move(w_))};
    }

private:
    static constexpr std::size_t BINOW = T_RAMKA / 2 + 1;
    // A snare is a tone body at 150–400 Hz (above the kick) struck together
    // with a noise burst at 1.5–6 kHz. The geometric mean of the two bands'
    // linear-magnitude flux is high only where both start at once, so the
    // bass (body band alone) and the hats (noise band alone) count little.
    static constexpr std::size_t WERBEL_OD = 14, WERBEL_DO = 38, SZUM_OD = 139, SZUM_DO = 558;
    static std::vector<double> bez_sredniej(std::vector<double> v) {
        double srednia = 0;
        for (double x : v) srednia += x;
        srednia /= static_cast<double>(v.size());
        for (double& x : v) x -= srednia;
        return v;
    }
    std::vector<double> okno_, moc_, poprz_, biez_, e_, w_, amp_ = std::vector<double>(BINOW);
    std::size_t zrobione_ = 0;
};

// Autocorrelation at 1/16-frame resolution, normalised to lag 0.
struct Autokorelacja {
    std::vector<double> v;
    double operator()(double lag_ramek) const {
        const double poz = 16.0 * lag_ramek;
        if (v.empty() || poz >= static_cast<double>(v.size() - 1) || poz < 0) return 0.0;
        const auto i = static_cast<std::size_t>(poz);
        const double f = poz - static_cast<double>(i);
        return v[i] + (v[i + 1] - v[i]) * f;
    }
};

Autokorelacja _autokorelacja(const std::vector<double>& e) {
    const std::size_t L = e.size();
    std::size_t n = 1;
    while (n < 2 * L) n <<= 1;
    auto X = numeryka::rfft(e, n);
    for (auto& z : X) z = std::norm(z);
    auto ac = numeryka::irfft(X, 16 * n);
    ac.resize(16 * L);
    const double zero = ac.empty() ? 0.0 : ac[0] * 16.0;
    for (auto& v : ac) v = v * 16.0 / (zero + 1e-9);
    return {std::move(ac)};
}

std::vector<float> _dekoduj(const std::filesystem::path& plik, double start, double dlugosc, int sr,
                            const std::function<void(std::span<const float>)>& po_kawalku = {}) {
    dekoder::OpcjePcm o;
    o.start_s = start;
    o.dlugosc_s = dlugosc;
    o.opcje = {"-ac", "1", "-ar", std::to_string(sr)};
    return dekoder::dekoduj_f32(plik, o, static_cast<std::size_t>(dlugosc * sr) + sr, po_kawalku);
}

// The key window decoded with its tuning measured as the samples arrive.
WynikKlucza _klucz(const std::filesystem::path& plik, double start, double dlugosc) {
    auto strojenie = std::make_unique<StrojenieStrumienia>(K_SR);
    auto dzwiek = _dekoduj(plik, start, dlugosc, K_SR, [&](std::span<const float> d) { strojenie->dodaj(d); });
    if (dzwiek.size() < 5u * K_SR) {
        strojenie = std::make_unique<StrojenieStrumienia>(K_SR);
        dzwiek = _dekoduj(plik, 0.0, 75.0, K_SR, [&](std::span<const float> d) { strojenie->dodaj(d); });
    }
    return _key_from_signal(dzwiek, K_SR, strojenie->odchylka(dzwiek));
}

}  // namespace

KORVANA_JSON(TrackAnalysis, bpm, key, camelot, confidence_bpm, confidence_key, key_alt)

bool rekord_pasuje(const json& j) {
    return ma_pola(j, {{"bpm", Typ::liczba},
                       {"key", Typ::tekst},
                       {"camelot", Typ::tekst},
                       {"confidence_bpm", Typ::liczba},
                       {"confidence_key", Typ::liczba}});
}

namespace {

// Phase-coherent refinement: the beat's harmonics in the spectrum of the whole
// (tapered) envelope. The comb above reads four lags, a few seconds of
// evidence; this reads every beat of the window, so its peak is an order of
// magnitude sharper. Searched only near the comb's answer.
double _dokladne_tempo(const std::vector<double>& e, double T0) {
    constexpr int HARMONICZNYCH = 8, KROKOW = 30;
    constexpr double KROK = 0.01;  // BPM
    const std::size_t L = e.size();
    std::vector<double> x(L);
    for (std::size_t n = 0; n < L; ++n)
        x[n] = e[n] * (0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * (static_cast<double>(n) + 0.5) / L));
    auto moc = [&](double T) {
        double suma = 0;
        for (int k = 1; k <= HARMONICZNYCH; ++k) {
            const std::complex<double> obrot = std::polar(1.0, -2.0 * std::numbers::pi * k * T / (60.0 * T_FPS));
            std::complex<double> faza{1.0, 0.0}, z{0.0, 0.0};
            for (std::size_t n = 0; n < L; ++n) {
                z += x[n] * faza;
                faza *= obrot;
            }
            suma += std::norm(z);
        }
        return suma;
    };
    std::vector<double> m(2 * KROKOW + 1);
    for (int j = 0; j <= 2 * KROKOW; ++j) m[j] = moc(T0 + (j - KROKOW) * KROK);
    const int j = static_cast<int>(std::max_element(m.begin(), m.end()) - m.begin());
    // A peak on the edge of the search is no sharper evidence: keep the comb's answer.
    if (j == 0 || j == 2 * KROKOW) return T0;
    const double a = m[j - 1], b = m[j], c = m[j + 1], mianownik = a - 2.0 * b + c;
    const double przesuniecie = std::abs(mianownik) > 1e-12 ? std::clamp(0.5 * (a - c) / mianownik, -0.5, 0.5) : 0.0;
    return T0 + (j - KROKOW + przesuniecie) * KROK;
}

WynikTempa _bpm_z_obwiedni(const Obwiednia::Wynik& o) {
    const auto& e = o.pelna;
    if (e.size() < 2) return {};
    const auto ac = _autokorelacja(e);

    std::vector<double> surowy(T_KANDYDATOW), wazony(T_KANDYDATOW);
    for (int i = 0; i < T_KANDYDATOW; ++i) {
        const double T = _tempo(i);
        const double P = 60.0 * T_FPS / T;
        surowy[i] = 1.0 * ac(P) + 0.9 * ac(2 * P) + 0.4 * ac(3 * P) + 0.4 * ac(4 * P);
        const double x = std::log2(T / 140.0) / 0.5;
        wazony[i] = std::max(surowy[i], 0.0) * std::exp(-0.5 * x * x);
    }
    auto argmax = [&](const std::vector<double>& v, auto&& dozwolony) {
        int najl = -1;
        for (int i = 0; i < T_KANDYDATOW; ++i)
            if (dozwolony(i) && (najl < 0 || v[i] > v[najl])) najl = i;
        return najl;
    };
    int zwyciezca = argmax(wazony, [](int) { return true; });
    // No onset periodicity at all (digital silence): no tempo rather than 60 BPM.
    if (!(wazony[zwyciezca] > 0.0)) return {};

    // Half-tempo check: weak at the winner's beat, strong at twice its lag.
    std::vector<double> obalone;
    {
        const double T = _tempo(zwyciezca);
        const double P = 60.0 * T_FPS / T;
        if (T / 2.0 >= 60.0 && ac(P) < 0.2 && ac(2 * P) > 0.5) {
            obalone.push_back(T);
            const int nowy =
                argmax(wazony, [&](int i) { return std::abs(_tempo(i) - T / 2.0) <= 2.0 + 1e-9; });
            if (nowy >= 0) zwyciezca = nowy;
        }
    }

    // Octave by the backbeat: a snare falls on every second beat of the
    // tempo a listener counts. Busy hats alone pull the comb to twice a
    // hip-hop tempo; the snare's two-beat period pulls it back, and the
    // prior still weighs in (a half-time snare at 140 is not read as 70).
    {
        const auto acw = _autokorelacja(o.werbel);
        auto gra_na_dwa = [&](double T) {
            const double P = 60.0 * T_FPS / T;
            return acw(2 * P) - 0.5 * (acw(P) + acw(3 * P));
        };
        const double Tw = _tempo(zwyciezca);
        int najl = zwyciezca;
        double najl_wynik = wazony[zwyciezca] * std::exp(K_WERBEL * gra_na_dwa(Tw));
        for (double c : {Tw / 2.0, Tw * 2.0}) {
            if (c < 60.0 || c >= 200.0) continue;
            if (std::any_of(obalone.begin(), obalone.end(), [&](double o) { return std::abs(c - o) <= 2.0; })) continue;
            const int j = argmax(wazony, [&](int k) { return std::abs(_tempo(k) - c) <= 2.0 + 1e-9; });
            const double w = wazony[j] * std::exp(K_WERBEL * gra_na_dwa(_tempo(j)));
            if (w > najl_wynik) najl = j, najl_wynik = w;
        }
        if (najl != zwyciezca) {
            obalone.push_back(Tw);
            zwyciezca = najl;
        }
    }
    // Fine position: best raw score within ±2 BPM, refined by a parabola.
    const int od = std::max(0, zwyciezca - 40), do_ = std::min(T_KANDYDATOW, zwyciezca + 40);
    const int i = argmax(surowy, [&](int k) { return k >= od && k < do_; });
    double bpm = _tempo(i);
    if (i > 0 && i < T_KANDYDATOW - 1) {
        const double a = surowy[i - 1], b = surowy[i], c = surowy[i + 1];
        const double mianownik = a - 2.0 * b + c;
        if (std::abs(mianownik) > 1e-12) bpm += std::clamp(0.5 * (a - c) / mianownik, -0.5, 0.5) * T_KROK;
    }
    bpm = _dokladne_tempo(e, bpm);
    if (std::abs(bpm - std::round(bpm)) < 0.3) bpm = std::round(bpm);
    bpm = numeryka::zaokraglij(bpm, 1);

    const double Tw = _tempo(zwyciezca);
    const double s1 = wazony[zwyciezca];
    double s2 = 0.0;
    for (int k = 0; k < T_KANDYDATOW; ++k) {
        const double T = _tempo(k);
        if (std::abs(T - Tw) < 3.0 - 1e-9) continue;
        if (std::any_of(obalone.begin(), obalone.end(), [&](double o) { return std::abs(T - o) < 3.0 - 1e-9; }))
            continue;
        s2 = std::max(s2, wazony[k]);
    }
    const double pewnosc = s1 <= 0.0 ? 0.0 : std::clamp(1.0 - s2 / s1, 0.0, 1.0);
    return {bpm, numeryka::zaokraglij(pewnosc, 2)};
}

}  // namespace

WynikTempa _bpm_from_signal(std::span<const float> probki) { return _bpm_z_obwiedni(Obwiednia().wynik(probki)); }

TrackAnalysis analyze(const std::filesystem::path& plik) { return analyze(plik, dekoder::czas_trwania(plik)); }

TrackAnalysis analyze(const std::filesystem::path& plik, double czas) {
    // Key window: the middle 480 s of a long track, otherwise all of it.
    const double k_start = czas > 480.0 ? (czas - 480.0) / 2.0 : 0.0;
    const double k_dlugosc = czas > 480.0 ? 480.0 : std::max(czas, 75.0) + 1.0;
    auto klucz_z_okna = [&plik, k_start, k_dlugosc] { return _klucz(plik, k_start, k_dlugosc); };
    // The key decoder is the longest run; when the probed length promises a
    // tempo window it starts now, beside the tempo decode, and the key is
    // estimated on its own thread. Otherwise the key waits for the tempo
    // window to prove the track long enough.
    std::future<WynikKlucza> klucz;
    if (czas >= 10.0) klucz = std::async(std::launch::async, klucz_z_okna);

    // Tempo window: from a third of the track, 20–75 s long.
    const double start = czas > 0 ? czas / 3.0 : 30.0;
    const double dlugosc = czas > 0 ? std::min(75.0, std::max(20.0, czas - start - 1.0)) : 75.0;
    // The onset envelope is measured while the window arrives.
    Obwiednia obwiednia;
    auto do_obwiedni = [&](std::span<const float> d) { obwiednia.dodaj(d); };
    auto okno = _dekoduj(plik, start, dlugosc, T_SR, do_obwiedni);
    if (okno.size() < 20u * T_SR && start > 0) {
        obwiednia = Obwiednia();
        okno = _dekoduj(plik, 0.0, 75.0, T_SR, do_obwiedni);
    }
    if (okno.size() < 10u * T_SR) return {};  // a key decoder already running is waited for and ignored

    const auto tempo = _bpm_z_obwiedni(std::move(obwiednia).wynik(okno));
    okno = {};
    if (!klucz.valid()) klucz = std::async(std::launch::deferred, klucz_z_okna);
    const auto k = klucz.get();  // a decoder failure raises here too
    if (tempo.bpm <= 0.0) return {};  // silence: nothing to key either
    const auto nazwy = _key_names(k.tonika, k.tryb);

    TrackAnalysis a;
    a.bpm = tempo.bpm;
    a.confidence_bpm = tempo.pewnosc;
    a.key = nazwy.dluga;
    a.camelot = nazwy.camelot;
    a.confidence_key = numeryka::zaokraglij(k.pewnosc, 2);
    a.key_alt = k.alternatywa;
    return a;
}

const cache::Rodzaj W_CACHE{RODZAJ, 5, [](const json& r, const json&) { return rekord_pasuje(r); }};

TrackAnalysis analyze_cached(const std::filesystem::path& plik) {
    return cache::wez_albo_licz(plik, W_CACHE, [&] { return analyze(plik); });
}

std::string standard_key(const TrackAnalysis& a) {
    if (a.key == "?") return "?";
    const auto spacja = a.key.find(' ');
    if (spacja == std::string::npos) return a.key;
    auto wynik = a.key.substr(0, spacja);
    auto slowo = a.key.substr(spacja + 1);
    if (auto s2 = slowo.find(' '); s2 != std::string::npos) slowo = slowo.substr(0, s2);
    if (slowo == "minor") wynik += "m";
    return wynik;
}

}  // namespace korvana::harmonic
