/*
 * Turns audio samples into a beat grid and converts stored grids back into beat and downbeat
 * times. The estimator takes kicks, tempo and phase from the front end, lets the snare adjust the
 * phase, fits tempo markers, shifts them to where the kick is heard, then picks an anchor beat and
 * the bar position. The order matters: the section check and the anchor read markers that are
 * already shifted, and the downbeat is counted from the anchor. The remaining functions work on
 * markers alone, extending the first one back to the start of the track and counting beats modulo
 * 4.
 */
#include "korvana/analiza/siatka.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <future>

#include "korvana/analiza/korekta.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/analiza/siatka_model.h"
#include "korvana/analiza/stopa.h"
#include "korvana/analiza/werbel.h"
#include "korvana/wspolne/json_typy.h"

namespace korvana {

KORVANA_JSON(ZnacznikTempa, t, bpm, battito)

KORVANA_JSON_ZAPIS(Siatka, bpm, first_beat_s, battito, pewnosc, pewnosc_taktu, kickow, opis, znaczniki, tryb,
                   bpm_dokladne, odchylka_ms, flaga)

namespace siatka {

namespace {

// Beat times strictly inside (0, duration). Each is computed from k rather than by repeated
// addition, so rounding errors do not build up over a long track. P must be positive, or the loop
// would not advance.
std::vector<double> linie_od(double t0, double P, double duration) {
    std::vector<double> l;
    for (long k = 0; t0 + static_cast<double>(k) * P < duration; ++k)
        if (t0 + static_cast<double>(k) * P > 0) l.push_back(t0 + static_cast<double>(k) * P);
    return l;
}

// The first flag set wins, so the order of the calls is the order of priority: front end, model,
// uncertain click correction, grid off the kicks, weak coherence.
void ustaw_flage(std::optional<std::string>& flaga, const std::string& tekst) {
    if (!flaga) flaga = tekst;
}

}  // namespace

std::optional<Siatka> oszacuj(std::span<const float> x, int rate, std::optional<double> podpowiedz,
                              double poczatek_muzyki) {
    // A whole track: a second thread works through the bands the later
    // stages need while this one runs the front end; both reuse their scratch
    // from band to band. A long file (blocks, large envelopes) computes them
    // one after another, each when it is needed, to keep its memory bounded.
    ZapasPasm zapas_frontu;  // dropped once the front end is done
    const auto widmo = _widmo_calosci(x, &zapas_frontu);
    const double gorna = std::min(10000.0, rate / 2.0 - 1.0);
    const double gorna_wysokich = std::min(9000.0, rate / 2.0 - 1.0);
    const int krok = krok_obwiedni(rate);
    std::atomic<bool> potrzebne{true};  // false once the front end finds no grid
    // Mid (click correction, section check), high (downbeat) and the snare's
    // tone body (backbeat); a long file gets its high band later and no body.
    struct Pasma {
        std::vector<double> srodek, wysokie, cialo;
    };
    auto pozniejsze = [&](ZapasPasm& zapas) {
        Pasma pasma;
        // Checked again before each further band, so that a front end without a grid does not wait
        // for bands nobody will use.
        if (!potrzebne) return pasma;
        pasma.srodek = _obwiednia_pasma(x, rate, 200.0, gorna, 0.002, krok, widmo.get(), &zapas);
        if (widmo && potrzebne)
            pasma.wysokie = _obwiednia_pasma(x, rate, 2000.0, gorna_wysokich, 0.003, krok, widmo.get(), &zapas);
        if (widmo && potrzebne)
            pasma.cialo = _obwiednia_pasma(x, rate, 150.0, 400.0, 0.003, krok, widmo.get(), &zapas);
        return pasma;
    };
    std::promise<std::vector<double>> bas;
    std::future<std::vector<double>> bas_obok;
    // Declared after everything the task captures by reference. On an early return or an exception
    // it is destroyed first, and the destructor of a std::async future waits for the thread, so
    // those locals outlive it.
    std::future<Pasma> obok;
    if (widmo) {
        bas_obok = bas.get_future();
        obok = std::async(std::launch::async, [&] {
            ZapasPasm zapas;
            try {
                bas.set_value(_obwiednia_basu(x, rate, widmo.get(), &zapas));
            } catch (...) {
                // The promise lives in the outer frame and would not break by itself, so a wait on
                // the bass future would never end if the failure were not passed on. Rethrowing
                // stores it in `obok` too.
                bas.set_exception(std::current_exception());
                throw;
            }
            return pozniejsze(zapas);
        });
    } else {
        obok = std::async(std::launch::deferred, [&] {
            ZapasPasm zapas;
            return pozniejsze(zapas);
        });
    }
    auto front = _front(x, rate, podpowiedz, widmo, std::move(bas_obok), &zapas_frontu);
    zapas_frontu = {};
    if (!front) {
        potrzebne = false;
        return std::nullopt;
    }
    const double duration = static_cast<double>(x.size()) / rate;
    const auto& tr = front->tr;
    const auto wagi = tr.wagi();
    const double fps = front->obw.fps;
    // For a long file the task is deferred and runs here, on this thread; `wysokie` and `cialo`
    // then come back empty and the snare step is skipped.
    auto [srodek, wysokie, cialo] = obok.get();
    if (!cialo.empty()) {
        const double faza = _faza_z_werblem(tr.t, wagi, _werble(tr, cialo, wysokie, fps), front->P, front->faza);
        if (faza != front->faza) {
            front->faza = faza;
            // The kicks of such a track fall beside the beat too (a late
            // sixteenth lies a fifth of a beat off): only those on it place the grid.
            front->mocne = _mocne(tr.t, wagi, faza, front->P, 0.1);
        }
    }
    cialo = {};
    std::vector<double> mt, mw;
    // The same strong kicks in two forms: compact times and weights for the model fit, and a mask
    // parallel to tr.t for the anchor search.
    std::vector<char> mocne(tr.t.size(), 0);
    for (std::size_t k : front->mocne) {
        mt.push_back(tr.t[k]);
        mw.push_back(wagi[k]);
        mocne[k] = 1;
    }

    auto model = _wybierz_model(mt, mw, front->tempo, front->faza, duration);
    std::optional<std::string> flaga = front->flaga ? front->flaga : model.flaga;
    auto& zn = model.znaczniki;
    double P = 60.0 / zn.front().bpm;
    const double t0 = zn.front().t;

    // Where the kick is heard: the click of a composite kick, else the loudness jump.
    auto klik = _obwiednia_kliku(x, rate, krok);
    double przesuniecie = 0;
    bool pewna = true;
    {
        const auto linie = linie_od(t0, P, duration);
        const auto k = _korekta_kliku(klik, front->obw.szeroka, fps, linie, front->obw.bas, srodek);
        przesuniecie = k.przesuniecie_s;
        pewna = k.pewna;
        if (model.tryb == "stała") {
            auto przesuniete = linie;
            for (double& l : przesuniete) l += przesuniecie;
            if (const auto d = _dryf_osemek(klik, front->obw.szeroka, fps, przesuniete, duration)) {
                // Re-time the grid around the middle of the track, where it is kept in place.
                const double P2 = P + *d;
                // Beat n, the last one before the middle, keeps its time while the period changes.
                // With P = 0.5, a drift of 0.0001, a first beat at 0.25 and 240 s of audio, n is
                // 239 and the start moves to 0.2261; beat 239 stays at 119.75.
                const double n = std::trunc((duration / 2.0 - (t0 + przesuniecie)) / P);
                const double a = t0 + przesuniecie + n * P - n * P2;
                const long ostatnia = std::max(0L, static_cast<long>((duration - a) / P2));
                const long n0 = zn.front().n;
                // The click shift is taken out here because it is added to every marker further
                // down. The new markers are requested from beat 0, so n0 restores the earlier
                // numbering.
                zn = _znaczniki_odcinka(a - przesuniecie, P2, 0, ostatnia);
                for (auto& z : zn) z.n += n0;
                P = 60.0 / zn.front().bpm;
                model.bpm_dokladne = numeryka::zaokraglij(60.0 / P2, 4);
            }
        }
    }
    klik = {};
    if (przesuniecie != 0.0)
        for (auto& z : zn) z.t += przesuniecie;
    if (!pewna) ustaw_flage(flaga, FLAGA_ZLOZONA);

    auto zle = model.zle_okno_s;
    if (model.tryb == "stała" && model.sekcja_obok) {
        // Rebuilt from the shifted and possibly re-timed markers; the lines used for the click
        // correction no longer match the grid.
        const auto linie = linie_od(zn.front().t, P, duration);
        if (_sekcja_przesunieta(srodek, fps, linie, model.sekcja_obok->first, model.sekcja_obok->second))
            zle = model.sekcja_obok->first;
    }
    srodek = {};
    if (zle) {
        // Whole seconds, not below zero: 125.7 becomes 2:05 in the message.
        const long s = std::max(0L, static_cast<long>(*zle));
        char tekst[160];
        std::snprintf(tekst, sizeof tekst, "siatka nie trzyma się stóp ok. %ld:%02ld — sprawdź uchem", s / 60, s % 60);
        std::string f = tekst;
        if (model.tryb != "dynamiczna") f += " (sklejony edit albo zmiana tempa?)";
        ustaw_flage(flaga, f);
    }

    const auto kotwica =
        _kotwica(tr.t, tr.sila, wagi, mocne, zn.front().t, zn.front().n, P, zn.size(), poczatek_muzyki);
    Jedynka jedynka;
    {
        if (!widmo) wysokie = _obwiednia_pasma(x, rate, 2000.0, gorna_wysokich, 0.003, krok, nullptr);
        jedynka = _jedynka(front->obw.bas, front->obw.szeroka, wysokie, fps, kotwica.t, P, duration);
        wysokie = {};
    }

    Siatka s;
    s.battito = battito_dla(jedynka.klasa);
    // The first marker moves onto the anchor before the loop, so its beat difference is 0 and it
    // receives s.battito itself. A marker 6 beats later with s.battito 3 gets (2 + 6) mod 4 + 1 =
    // 1, a downbeat.
    zn.front().t = kotwica.t;
    zn.front().n = kotwica.n;
    for (const auto& z : zn)
        s.znaczniki.push_back({numeryka::zaokraglij(z.t, 4), z.bpm,
                               static_cast<int>(numeryka::mod_floor(s.battito - 1 + z.n - kotwica.n, 4L)) + 1});
    if (front->koherencja < PROG_PEWNOSCI) ustaw_flage(flaga, FLAGA_NIEWYRAZNA);
    s.bpm = numeryka::zaokraglij(zn.front().bpm, 3);
    s.first_beat_s = numeryka::zaokraglij(kotwica.t, 3);
    s.pewnosc = numeryka::zaokraglij(front->koherencja, 3);
    s.pewnosc_taktu = numeryka::zaokraglij(jedynka.pewnosc, 2);
    s.kickow = static_cast<int>(front->mocne.size());
    s.tryb = model.tryb;
    s.bpm_dokladne = model.bpm_dokladne;
    s.odchylka_ms = model.odchylka_ms;
    s.flaga = flaga;
    if (flaga)
        s.opis = *flaga;
    else if (s.tryb == "dynamiczna")
        s.opis = "siatka dynamiczna — tempo zmienia się w trakcie, znacznik w każdym takcie";
    else if (s.tryb == "odcinki")
        s.opis = "tempo zmienia się skokowo — " + std::to_string(s.znaczniki.size()) + " odcinków stałego tempa";
    else
        s.opis = "siatka na stopie przez cały utwór";
    return s;
}

// Downbeat times from markers in any order; those without a positive bpm are dropped first, so the
// preceding segment runs on across them. The last segment extends one beat past the duration, so a
// downbeat just after the end can be included.
std::vector<double> jedynki_taktu(std::span<const ZnacznikTempa> znaczniki, double duration) {
    std::vector<ZnacznikTempa> z;
    for (const auto& m : znaczniki)
        if (m.bpm > 0) z.push_back(m);
    std::stable_sort(z.begin(), z.end(), [](const auto& a, const auto& b) { return a.t < b.t; });
    std::vector<double> wynik;
    for (std::size_t i = 0; i < z.size(); ++i) {
        const double P = 60.0 / z[i].bpm;
        // The small margin keeps a beat that lands on the next marker from being listed by both
        // segments.
        const double koniec = i + 1 < z.size() ? z[i + 1].t - 1e-6 : duration + P;
        // The first marker is extended back to the earliest beat not before zero: at 1.2 s with P
        // = 0.5, k starts at -2, which gives 0.2 s. The loop below catches a beat that rounding in
        // the division would miss.
        long k = i == 0 ? static_cast<long>(std::ceil(-z[i].t / P)) : 0;
        while (i == 0 && z[i].t + static_cast<double>(k - 1) * P >= 0) --k;
        for (; z[i].t + static_cast<double>(k) * P < koniec; ++k)
            if (numeryka::mod_floor(static_cast<long>(z[i].battito) - 1 + k, 4L) == 0)
                wynik.push_back(z[i].t + static_cast<double>(k) * P);
    }
    return wynik;
}

// Nearest downbeat to t. Without a time or without downbeats t is returned unchanged; on a tie the
// one earlier in the list stays.
std::optional<double> do_taktu(std::optional<double> t, std::span<const double> jedynki) {
    if (!t || jedynki.empty()) return t;
    double najl = jedynki.front();
    for (double j : jedynki)
        if (std::abs(j - *t) < std::abs(najl - *t)) najl = j;
    return najl;
}

// Converts the number of beats from the anchor to the next downbeat into the anchor's own place in
// the bar: 0 gives 1, 1 gives 4, 2 gives 3, 3 gives 2.
int battito_dla(int b) { return static_cast<int>(numeryka::mod_floor(4 - b, 4)) + 1; }

// Beat times with their place in the bar, 1 to 4. Two or more markers replace the tempo, first
// beat and battito arguments; they are used in the order given, so they must be ascending.
std::vector<std::pair<double, int>> bity_siatki(double tempo, double first_beat, int battito,
                                                std::span<const ZnacznikTempa> znaczniki, double duration) {
    struct Odc {
        double start, koniec, bpm;
        int battito;
    };
    std::vector<Odc> odc;
    if (znaczniki.size() > 1) {
        for (std::size_t i = 0; i < znaczniki.size(); ++i)
            odc.push_back({znaczniki[i].t, i + 1 < znaczniki.size() ? znaczniki[i + 1].t : duration, znaczniki[i].bpm,
                           znaczniki[i].battito});
    } else {
        odc.push_back({first_beat, duration, tempo, battito});
    }
    std::vector<std::pair<double, int>> bity;
    for (std::size_t i = 0; i < odc.size(); ++i) {
        const auto& o = odc[i];
        // A segment without a positive bpm, NaN included, yields no beats and leaves a gap up to
        // the next marker.
        if (!(o.bpm > 0)) continue;
        const double P = 60.0 / o.bpm;
        // Steps back to the first beat at or after zero. A start of 1.2 s with P = 0.5 and battito
        // 1 gives k0 = -2: the first beat is at 0.2 s and is number 3.
        const long k0 = i == 0 ? -static_cast<long>(std::floor(o.start / P)) : 0;
        for (long k = k0;; ++k) {
            const double t = o.start + static_cast<double>(k) * P;
            if (t >= o.koniec - 1e-6) break;
            if (t < 0 || (i > 0 && t < o.start)) continue;
            bity.emplace_back(numeryka::zaokraglij(t, 4), static_cast<int>(numeryka::mod_floor(o.battito - 1 + k, 4L)) + 1);
        }
    }
    return bity;
}

}  // namespace siatka
}  // namespace korvana
