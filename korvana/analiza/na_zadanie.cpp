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

// A result stands even when the cache cannot take it (full disk, file gone meanwhile).
void _zapisz(const fs::path& plik, const char* rodzaj, const json& dane) {
    try {
        cache::put(plik, rodzaj, dane);
    } catch (const std::exception&) {
    }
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
    _zapisz(plik, harmonic::RODZAJ, a);
    _zapisz(plik, quality::RODZAJ, quality::do_cache(jakosc.get()));
    auto c = _calosc(plik, _podpowiedz(a), true, true);
    if (c.glosnosc) _zapisz(plik, loudness::RODZAJ, *c.glosnosc);
    if (c.cues) _zapisz(plik, cues::RODZAJ, *c.cues);
    return c.uwagi;
}

Szczegoly szczegoly(const fs::path& plik) {
    Szczegoly s;
    auto jakosc = std::async(std::launch::async, [&plik] { return quality::analyze_cached(plik); });
    const auto a = harmonic::analyze_cached(plik);
    s.harmonic = a;
    s.quality_full = jakosc.get();

    const auto tempo = _podpowiedz(a);
    if (auto l = cache::get(plik, loudness::RODZAJ, loudness::rekord_pasuje)) s.loudness = *l;
    // A grid made with another tempo hint is made again, as everywhere else.
    if (auto c = cache::get(plik, cues::RODZAJ, cues::rekord_pasuje);
        c && std::abs(c->get<Cues>().podpowiedz_bpm - tempo.value_or(0.0)) < 1e-9)
        s.cues = *c;
    if (s.loudness.is_null() || s.cues.is_null()) {
        auto c = _calosc(plik, tempo, s.loudness.is_null(), s.cues.is_null());
        if (c.glosnosc) {
            s.loudness = *c.glosnosc;
            _zapisz(plik, loudness::RODZAJ, s.loudness);
        }
        if (c.cues) {
            s.cues = *c.cues;
            _zapisz(plik, cues::RODZAJ, s.cues);
        }
        s.uwagi = std::move(c.uwagi);
    }
    return s;
}

}  // namespace korvana::na_zadanie
