/*
 * Estimates the key of mono samples. The tuning is measured first from spectral peaks; the frames
 * are then folded into semitones of that tuning, whitened and explained as sums of notes with
 * harmonics. The note strengths, summed over time, give a bass and a middle chroma, whose blend is
 * correlated with a major and a minor profile at twelve tonics. The best correlation fixes the
 * tonic, and the third in the middle register then helps to choose the mode, so the mode step
 * depends on the tonic already being set. The streaming tuning class runs the same per-frame
 * measurement as the one-shot function, which is built on it.
 */
#include "korvana/analiza/klucz.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <numbers>
#include <vector>

#include "korvana/analiza/numeryka.h"
#include "korvana/biblioteka/tonacja.h"

namespace korvana::harmonic {
namespace {

using numeryka::mod_floor;

constexpr std::array<double, 12> PROFIL_DUR{6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
constexpr std::array<double, 12> PROFIL_MOLL{6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

struct Ramkowanie {
    std::size_t nfft, hop;
    int sr;
};

// Scales the frame with the sample rate so that a bin stays about 1.35 Hz wide: 44100 Hz gives a
// scale of 4 and a frame of 32768 samples. Rates below 11025 Hz keep scale 1.
Ramkowanie _ramkowanie(int czestotliwosc) {
    const long skala = std::max(1L, std::lround(static_cast<double>(czestotliwosc) / K_SR));
    return {static_cast<std::size_t>(K_NFFT * skala), static_cast<std::size_t>(K_HOP * skala), czestotliwosc};
}

// Magnitude spectra of the frames, handed over in batches of K_PACZKA so that
// a whole track never sits in one matrix. `paczka` holds ile × (nfft/2 + 1).
// Optionally only the batches from `od_paczki` up to `do_paczki`.
void _ramki_widma(std::span<const float> x, const Ramkowanie& r,
                  const std::function<void(const std::vector<double>& paczka, std::size_t ile)>& na_paczke,
                  std::size_t od_paczki = 0, std::size_t do_paczki = SIZE_MAX) {
    const std::size_t ramek = numeryka::liczba_ramek(x.size(), r.nfft, r.hop);
    const std::size_t binow = r.nfft / 2 + 1;
    const auto okno = numeryka::okno_hanna(r.nfft);
    std::vector<double> paczka(K_PACZKA * binow);
    // The batch limit is cut to the frame count before the multiplication, because the default
    // SIZE_MAX times K_PACZKA would wrap around.
    const std::size_t koniec = std::min(ramek, std::min(do_paczki, ramek) * K_PACZKA);
    for (std::size_t od = od_paczki * K_PACZKA; od < koniec; od += K_PACZKA) {
        // The last batch may be short. The buffer is reused, so its rows past `ile` still hold
        // older frames and the callback must not read them.
        const std::size_t ile = std::min<std::size_t>(K_PACZKA, ramek - od);
        for (std::size_t j = 0; j < ile; ++j) {
            std::span<double> wy(paczka.data() + j * binow, binow);
            numeryka::moc_widma(x.subspan((od + j) * r.hop, r.nfft), okno, wy);
            for (auto& v : wy) v = std::sqrt(v);
        }
        na_paczke(paczka, ile);
    }
}

// Peaks of one frame's magnitudes between 100 and 2000 Hz, added to `suma`
// as unit phasors of their deviation from the semitone grid.
class Strojenie {
public:
    // The bin width has to be initialised before the limits that divide by it, which the
    // declaration order of the members ensures. At 11025 Hz the limits are bins 75 and 1486. With
    // fewer than three bins in range the buffer stays empty and `ramka` does nothing.
    explicit Strojenie(const Ramkowanie& r)
        : na_bin_(static_cast<double>(r.sr) / static_cast<double>(r.nfft)),
          lo_(static_cast<std::size_t>(std::ceil(100.0 / na_bin_))),
          hi_(std::min(r.nfft / 2, static_cast<std::size_t>(std::floor(2000.0 / na_bin_)))),
          logm_(hi_ >= lo_ + 2 ? hi_ - lo_ + 1 : 0) {}

    void ramka(const double* mag) {
        if (logm_.empty()) return;
        for (std::size_t k = lo_; k <= hi_; ++k) logm_[k - lo_] = std::log(mag[k] + 1e-9);
        // Subtracting ln 10 on the log scale keeps only peaks of at least a tenth of the frame's
        // largest magnitude.
        const double prog = *std::max_element(logm_.begin(), logm_.end()) - std::numbers::ln10;
        for (std::size_t i = 1; i + 1 < logm_.size(); ++i) {
            const double l = logm_[i - 1], c = logm_[i], p = logm_[i + 1];
            if (!(c > l && c > p && c >= prog)) continue;
            // The vertex of a parabola through three log magnitudes places the peak between bins:
            // values 1, 2 and 1.5 give a shift of about +0.17 bin.
            const double d = 0.5 * (l - p) / (l - 2.0 * c + p + 1e-12);
            const double f = (static_cast<double>(lo_ + i) + d) * na_bin_;
            const double m = 12.0 * std::log2(f / 440.0);
            // Deviations are averaged as angles because +0.5 and −0.5 semitone are the same place
            // on the grid: +0.45 and −0.45 average to half a semitone, not to zero. Each phasor is
            // weighted by the peak's magnitude, so loud peaks decide.
            suma_ += mag[lo_ + i] * std::polar(1.0, 2.0 * std::numbers::pi * (m - std::round(m)));
        }
    }

    double wynik() const {
        if (suma_ == 0.0) return 0.0;
        return std::arg(suma_) / (2.0 * std::numbers::pi);
    }

private:
    double na_bin_;
    std::size_t lo_, hi_;
    std::vector<double> logm_;
    std::complex<double> suma_ = 0.0;
};

// Columns: one note with its first K_ALIKW_H harmonics, unit length.
const Eigen::MatrixXd& _slownik_nut() {
    // Built once, on the first call; later calls share the same read-only matrix.
    static const Eigen::MatrixXd W = [] {
        Eigen::MatrixXd w = Eigen::MatrixXd::Zero(K_NUT, K_NUT);
        for (int n = 0; n < K_NUT; ++n) {
            for (int h = 1; h <= K_ALIKW_H; ++h) {
                // Harmonics 1 to 8 land 0, 12, 19, 24, 28, 31, 34 and 36 semitones above the note,
                // with weights 1, 0.7, 0.49 and so on. Those above the top row are dropped; the
                // fundamental always fits, so the norm is not zero.
                const int wiersz = n + static_cast<int>(std::lround(12.0 * std::log2(static_cast<double>(h))));
                if (wiersz < K_NUT) w(wiersz, n) += std::pow(K_ALIKW_S, h - 1);
            }
            w.col(n) /= w.col(n).norm();
        }
        return w;
    }();
    return W;
}

// Whitening across semitones: local z-score, negatives dropped.
void _wybiel(Eigen::Ref<Eigen::VectorXd> v) {
    // Prefix sums give the mean and variance of each window by subtraction. The window reaches 18
    // semitones to both sides and shrinks at the edges: note 0 uses rows 0 to 18.
    std::array<double, K_NUT + 1> s1{}, s2{};
    for (int j = 0; j < K_NUT; ++j) {
        s1[j + 1] = s1[j] + v[j];
        s2[j + 1] = s2[j] + v[j] * v[j];
    }
    std::array<double, K_NUT> wynik{};
    for (int j = 0; j < K_NUT; ++j) {
        const int a = std::max(0, j - K_WYBIEL), b = std::min(K_NUT, j + K_WYBIEL + 1);
        const double n = b - a;
        const double mu = (s1[b] - s1[a]) / n;
        // The floor keeps the root defined when the window is flat or rounding makes the variance
        // slightly negative.
        const double var = std::max((s2[b] - s2[a]) / n - mu * mu, 1e-12);
        wynik[j] = std::max(0.0, (v[j] - mu) / std::sqrt(var));
    }
    for (int j = 0; j < K_NUT; ++j) v[j] = wynik[j];
}

// `eps` keeps a flat chroma from dividing by zero and turns it into zeros; the fixed profiles have
// a spread of their own and pass 0.
std::array<double, 12> _standaryzuj(const std::array<double, 12>& x, double eps) {
    double srednia = 0;
    for (double v : x) srednia += v / 12.0;
    double war = 0;
    for (double v : x) war += (v - srednia) * (v - srednia) / 12.0;
    const double sd = std::sqrt(war) + eps;
    std::array<double, 12> z{};
    for (int i = 0; i < 12; ++i) z[i] = (x[i] - srednia) / sd;
    return z;
}

}  // namespace

// Only the exact text "minor" selects minor; other text gives major.
NazwyKlucza _key_names(int tonika, const std::string& tryb) {
    const Tonacja t{tonika, tryb == "minor"};
    return {t.dluga(), t.krotka(), t.camelot()};
}

struct StrojenieStrumienia::Stan {
    Ramkowanie r;
    std::vector<double> okno, mag;
    Strojenie strojenie;
    std::size_t zrobione = 0;  // frames measured
};

StrojenieStrumienia::StrojenieStrumienia(int czestotliwosc) {
    const auto r = _ramkowanie(czestotliwosc);
    stan_.reset(new Stan{r, numeryka::okno_hanna(r.nfft), std::vector<double>(r.nfft / 2 + 1), Strojenie(r)});
}

StrojenieStrumienia::~StrojenieStrumienia() = default;

void StrojenieStrumienia::dodaj(std::span<const float> dotad) {
    auto& s = *stan_;
    // Only frames below the count of the current length: that count never
    // shrinks, so no frame past the final count is ever measured.
    const std::size_t ramek = numeryka::liczba_ramek(dotad.size(), s.r.nfft, s.r.hop);
    for (; s.zrobione < ramek; ++s.zrobione) {
        numeryka::moc_widma(dotad.subspan(s.zrobione * s.r.hop, s.r.nfft), s.okno, s.mag);
        for (auto& v : s.mag) v = std::sqrt(v);
        s.strojenie.ramka(s.mag.data());
    }
}

double StrojenieStrumienia::odchylka(std::span<const float> wszystkie) {
    dodaj(wszystkie);
    return stan_->strojenie.wynik();
}

// One call with the whole signal measures all its frames, which makes the result match the
// streaming path by construction.
double _strojenie(std::span<const float> probki, int czestotliwosc) {
    return StrojenieStrumienia(czestotliwosc).odchylka(probki);
}

WynikKlucza _key_from_signal(std::span<const float> probki, int czestotliwosc) {
    return _key_from_signal(probki, czestotliwosc, _strojenie(probki, czestotliwosc));
}

WynikKlucza _key_from_signal(std::span<const float> probki, int czestotliwosc, double odchylka) {
    const auto rk = _ramkowanie(czestotliwosc);

    // Bin → semitone (of the recording's own tuning), −1 when outside the range.
    const std::size_t binow = rk.nfft / 2 + 1;
    // Row n stands for MIDI note 24 + n. At 11025 Hz and zero deviation, bin 327 (440.1 Hz) goes
    // to row 45. Bin 0 is left out because its logarithm does not exist.
    std::vector<int> polton(binow, -1);
    for (std::size_t k = 1; k < binow; ++k) {
        const double f = static_cast<double>(k) * rk.sr / static_cast<double>(rk.nfft);
        const double s = std::nearbyint(69.0 + 12.0 * std::log2(f / 440.0) - odchylka - K_MIDI_MIN);
        if (s >= 0 && s < K_NUT) polton[k] = static_cast<int>(s);
    }

    const auto& W = _slownik_nut();
    const Eigen::MatrixXd WtW = W.transpose() * W;
    // Batches are independent: the later half is transcribed on a second
    // thread and the batch sums are added in batch order, as on one thread.
    const std::size_t paczek = (numeryka::liczba_ramek(probki.size(), rk.nfft, rk.hop) + K_PACZKA - 1) / K_PACZKA;
    // Each batch has its own slot, so the two threads write to different elements.
    std::vector<Eigen::VectorXd> sumy(paczek);
    auto transkrybuj = [&](std::size_t od_paczki, std::size_t do_paczki) {
        std::size_t p = od_paczki;
        _ramki_widma(probki, rk, [&](const std::vector<double>& paczka, std::size_t ile) {
            Eigen::MatrixXd V = Eigen::MatrixXd::Zero(K_NUT, static_cast<Eigen::Index>(ile));
            for (std::size_t j = 0; j < ile; ++j) {
                const double* mag = paczka.data() + j * binow;
                for (std::size_t k = 1; k < binow; ++k)
                    if (polton[k] >= 0) V(polton[k], static_cast<Eigen::Index>(j)) += mag[k];
                _wybiel(V.col(static_cast<Eigen::Index>(j)));
            }
            // Non-negative least squares by multiplicative updates.
            const Eigen::MatrixXd WtV = W.transpose() * V;
            // Start values and factors are non-negative, so the updates cannot produce a negative
            // strength, and a zero stays zero. The small constant guards the division in silent
            // frames.
            Eigen::MatrixXd A = WtV;
            for (int it = 0; it < K_NNLS_IT; ++it)
                A = (A.array() * WtV.array() / ((WtW * A).array() + 1e-9)).matrix();
            sumy[p++] = A.rowwise().sum();
        }, od_paczki, do_paczki);
    };
    const std::size_t polowa = paczek / 2;
    if (polowa > 0) {
        // With five batches this thread takes 0 and 1, the other 2 to 4. If the work here throws,
        // the future's destructor still waits for the other thread, so the captured references
        // outlive it.
        auto druga = std::async(std::launch::async, transkrybuj, polowa, paczek);
        transkrybuj(0, polowa);
        druga.get();
    } else {
        transkrybuj(0, paczek);
    }
    Eigen::VectorXd sila = Eigen::VectorXd::Zero(K_NUT);
    for (const auto& s : sumy) sila += s;

    std::array<double, 12> bas{}, srodek{};
    for (int n = 0; n < K_NUT; ++n) {
        const int midi = K_MIDI_MIN + n;
        // Rows outside both registers (MIDI 24 to 27 and 96 to 105) take part in the transcription
        // but add nothing to the chroma.
        if (midi >= K_BAS_OD && midi <= K_BAS_DO) bas[midi % 12] += sila[n];
        if (midi >= K_SROD_OD && midi <= K_SROD_DO) srodek[midi % 12] += sila[n];
    }
    double suma_bas = 0, suma_srod = 0;
    for (int i = 0; i < 12; ++i) {
        suma_bas += bas[i];
        suma_srod += srodek[i];
    }
    // Silence, or a signal too short for one frame, returns the default result with zero
    // confidence and no alternative.
    if (suma_bas <= 0.0 && suma_srod <= 0.0) return {};

    std::array<double, 12> chroma{};
    // Each register is divided by its own sum, so a loud bass cannot outweigh the middle.
    for (int i = 0; i < 12; ++i) chroma[i] = bas[i] / (suma_bas + 1e-12) + srodek[i] / (suma_srod + 1e-12);

    // Pearson correlation with both profiles at every tonic: r[0] major, r[1] minor.
    const auto z = _standaryzuj(chroma, 1e-9);
    const std::array<std::array<double, 12>, 2> profile{_standaryzuj(PROFIL_DUR, 0.0), _standaryzuj(PROFIL_MOLL, 0.0)};
    double r[2][12];
    for (int m = 0; m < 2; ++m)
        for (int t = 0; t < 12; ++t) {
            double s = 0;
            // The profile is rotated to the tonic: for t = 9, pitch class 9 reads entry 0 and
            // pitch class 0 reads entry 3, the minor third.
            for (int j = 0; j < 12; ++j) s += z[j] * profile[m][mod_floor(j - t, 12)];
            r[m][t] = s / 12.0;
        }

    // Best key, ties to major and then the lower pitch class.
    int t = 0;
    double najlepsza = r[0][0];
    for (int m = 0; m < 2; ++m)
        for (int pc = 0; pc < 12; ++pc)
            if (r[m][pc] > najlepsza) {
                najlepsza = r[m][pc];
                t = pc;
            }

    // Third test on the middle register.
    double max_srod = *std::max_element(srodek.begin(), srodek.end());
    auto sr = [&](int offset) { return srodek[mod_floor(t + offset, 12)] / (max_srod + 1e-12); };
    const double m3 = sr(3), M3 = sr(4);
    const double tercja = std::max(m3, M3);
    const double wsparcie = std::max({sr(0), sr(7), 1e-9});
    const double dr = r[1][t] - r[0][t] + K_MOLL;
    bool moll;
    double pewnosc_trybu;
    // With the third under a tenth of the stronger of root and fifth, the mode cannot be heard: it
    // is set to minor with a fixed low confidence.
    if (tercja < K_TERCJA_MIN * wsparcie) {
        moll = true;
        pewnosc_trybu = K_PEWNOSC_BEZ_TERCJI;
    } else {
        const double zz = dr / K_SKALA_TRYBU;
        const double kontrast = (m3 - M3) / (m3 + M3 + 1e-12);
        const double tc = kontrast * std::min(1.0, tercja / (K_TERCJA_PELNA * wsparcie));
        // A third heard clearly over the other names the mode by itself: the
        // profiles compare the whole scale, and a modal scale (dorian,
        // harmonic minor) looks more like the parallel major than it sounds.
        moll = std::abs(kontrast) >= K_TERCJA_ROZNICA ? kontrast > 0 : zz + tc >= 0;
        // Agreeing evidence takes the stronger value, opposing evidence cancels. With thirds 0.8
        // and 0.2, support 1 and `dr` −0.05, the contrast 0.6 alone decides minor, while the
        // confidence is |−0.2 + 0.6| = 0.4.
        pewnosc_trybu = zz * tc >= 0 ? std::max(std::abs(zz), std::abs(tc)) : std::abs(zz + tc);
        pewnosc_trybu = std::clamp(pewnosc_trybu, 0.0, 1.0);
    }

    // Tonic margin over the best key on any other tonic.
    const double przy_tonice = std::max(r[0][t], r[1][t]);
    // The −1 lets the first candidate in even when its correlation is negative.
    int inna_t = -1, inny_tryb = 0;
    double inna = 0;
    for (int m = 0; m < 2; ++m)
        for (int pc = 0; pc < 12; ++pc)
            if (pc != t && (inna_t < 0 || r[m][pc] > inna)) {
                inna = r[m][pc];
                inna_t = pc;
                inny_tryb = m;
            }
    // Both modes of the chosen tonic are excluded, so doubt about the mode does not lower this
    // value. Correlations of 0.80 against 0.74 give 0.06 / 0.2 = 0.3.
    const double pewnosc_toniki = std::clamp((przy_tonice - inna) / K_SKALA_TONIKI, 0.0, 1.0);

    WynikKlucza w;
    w.tonika = t;
    w.tryb = moll ? "minor" : "major";
    w.pewnosc = std::min(pewnosc_toniki, pewnosc_trybu);
    // The second choice follows the weaker decision: the other mode on the same tonic when the
    // mode is less certain, otherwise the best key on another tonic.
    w.alternatywa =
        pewnosc_trybu <= pewnosc_toniki ? Tonacja{t, !moll}.camelot() : Tonacja{inna_t, inny_tryb != 0}.camelot();
    return w;
}

}  // namespace korvana::harmonic
