#include "korvana/analiza/na_zadanie.h"

#include <cmath>
#include <future>
#include <optional>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/loudness.h"
#include "korvana/analiza/quality.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/bledy.h"

namespace korvana::na_zadanie {
namespace {

namespace fs = std::filesystem;

std::string _komunikat(const std::exception& e) {
    if (const auto* b = dynamic_cast<const Blad*>(&e)) return b->detail;
    if (const auto* f = dynamic_cast<const fs::filesystem_error*>(&e)) return f->code().message();
    return e.what();
}

std::optional<double> _podpowiedz(const harmonic::TrackAnalysis& a) {
    return a.bpm > 0 ? std::optional<double>(a.bpm) : std::nullopt;
}

struct Calosc {
    std::optional<loudness::Loudness> glosnosc;
    std::optional<Cues> cues;
    std::vector<std::string> uwagi;
};

std::string _uwaga_glosnosci(const std::string& powod) { return "nie udało się zmierzyć głośności: " + powod; }
std::string _uwaga_cues(const std::string& powod) {
    return "nie udało się wyznaczyć siatki i punktów utworu: " + powod;
}

// Loudness and/or cues. The meter takes the file's own channels and rate,
// the cues mono at their own rate: two decodes, run side by side.
Calosc _calosc(const fs::path& plik, std::optional<double> tempo, bool glosnosc, bool cues) {
    Calosc c;
    std::future<loudness::Loudness> pomiar;
    if (glosnosc) pomiar = std::async(std::launch::async, [&plik] { return loudness::_zmierz(plik); });
    if (cues) try {
            c.cues = cues::analyze(plik, tempo);
        } catch (const std::exception& e) {
            c.uwagi.push_back(_uwaga_cues(_komunikat(e)));
        }
    if (glosnosc) try {
            c.glosnosc = pomiar.get();
        } catch (const std::exception& e) {
            c.uwagi.insert(c.uwagi.begin(), _uwaga_glosnosci(_komunikat(e)));
        }
    return c;
}

}  // namespace

std::vector<std::string> przeanalizuj(const fs::path& plik) {
    // Quality has decoders of its own: they run beside the tempo and key ones.
    auto jakosc = std::async(std::launch::async, [&plik] { return quality::analyze(plik); });
    const auto a = harmonic::analyze(plik);
    cache::zachowaj(plik, harmonic::W_CACHE, a);
    cache::zachowaj(plik, quality::W_CACHE, quality::do_cache(jakosc.get()));
    auto c = _calosc(plik, _podpowiedz(a), true, true);
    if (c.glosnosc) cache::zachowaj(plik, loudness::W_CACHE, *c.glosnosc);
    if (c.cues) cache::zachowaj(plik, cues::W_CACHE, *c.cues);
    return c.uwagi;
}

Szczegoly szczegoly(const fs::path& plik) {
    Szczegoly s;
    auto jakosc = std::async(std::launch::async, [&plik] { return quality::analyze_cached(plik); });
    const auto a = harmonic::analyze_cached(plik);
    s.harmonic = a;
    s.quality_full = jakosc.get();

    const auto tempo = _podpowiedz(a);
    if (auto l = cache::wez(plik, loudness::W_CACHE)) s.loudness = *l;
    if (auto c = cache::wez(plik, cues::W_CACHE, cues::podpowiedz(tempo))) s.cues = *c;
    if (s.loudness.is_null() || s.cues.is_null()) {
        auto c = _calosc(plik, tempo, s.loudness.is_null(), s.cues.is_null());
        if (c.glosnosc) {
            s.loudness = *c.glosnosc;
            cache::zachowaj(plik, loudness::W_CACHE, s.loudness);
        }
        if (c.cues) {
            s.cues = *c.cues;
            cache::zachowaj(plik, cues::W_CACHE, s.cues);
        }
        s.uwagi = std::move(c.uwagi);
    }
    return s;
}

}  // namespace korvana::na_zadanie
