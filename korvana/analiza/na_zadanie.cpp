#include "korvana/analiza/na_zadanie.h"

#include <future>
#include <mutex>
#include <optional>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/loudness.h"
#include "korvana/analiza/quality.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/bledy.h"

namespace korvana::na_zadanie {
namespace {

namespace fs = std::filesystem;

std::string _komunikat(const std::exception_ptr& blad) {
    try {
        std::rethrow_exception(blad);
    } catch (const Blad& b) {
        return b.detail;
    } catch (const fs::filesystem_error& f) {
        return f.code().message();
    } catch (const std::exception& e) {
        return e.what();
    }
}

// The stored record when `z_cache` allows and there is one, else `licz()`
// stored; what it raises lands in `blad`.
template <typename Licz>
json _jedna(const fs::path& plik, bool z_cache, const cache::Rodzaj& rodzaj, const json& wejscie, Licz&& licz,
            std::exception_ptr& blad) {
    try {
        if (!z_cache) {
            json wynik = licz();
            cache::zachowaj(plik, rodzaj, wynik);
            return wynik;
        }
        return cache::wez_albo_licz(
            plik, rodzaj, [&] { return json(licz()); }, wejscie);
    } catch (...) {
        blad = std::current_exception();
        return nullptr;
    }
}

// One ffprobe run per file, whoever asks first; its failure is every asker's.
class Sonda {
public:
    explicit Sonda(const fs::path& plik) : plik_(plik) {}
    const dekoder::Sonda& operator()() {
        std::call_once(raz_, [&] {
            try {
                wynik_ = dekoder::sonda(plik_);
            } catch (...) {
                blad_ = std::current_exception();
            }
        });
        if (blad_) std::rethrow_exception(blad_);
        return wynik_;
    }

private:
    const fs::path& plik_;
    std::once_flag raz_;
    dekoder::Sonda wynik_;
    std::exception_ptr blad_;
};

// Loudness and cues from one decode of the whole file: the meter takes the
// file's own channels and rate, the cues mono at their own rate, both fed
// from the same decoder process.
void _calosc(const fs::path& plik, Sonda& zbadaj, std::optional<double> tempo, Wyniki& w, bool glosnosc, bool cues,
             bool sam) {
    auto osobno = [&] {
        if (glosnosc)
            w.loudness = _jedna(
                plik, false, loudness::W_CACHE, nullptr, [&] { return loudness::_zmierz(plik); }, w.blad_loudness);
        if (cues)
            w.cues = _jedna(
                plik, false, cues::W_CACHE, nullptr, [&] { return cues::analyze(plik, tempo); }, w.blad_cues);
    };
    if (!(glosnosc && cues)) return osobno();

    std::optional<loudness::Miernik> miernik;
    std::optional<cues::Zbieracz> zbieracz;
    std::vector<std::exception_ptr> bledy;
    try {
        const auto& sonda = zbadaj();
        miernik.emplace(sonda.format, sonda.czas);
        zbieracz.emplace(sonda.czas, tempo);
        bledy = dekoder::dekoduj_wiele(
            plik,
            {{miernik->opcje(), dekoder::f32_bloki([&](std::span<const float> b) { miernik->dodaj(b); })},
             {zbieracz->opcje(), dekoder::f32_bloki([&](std::span<const float> b) { zbieracz->dodaj(b); })}},
            sam);
    } catch (const std::exception&) {
        // Each analysis tries a decode of its own: one the decoder cannot
        // serve does not take the other down, and each gets its own reason.
        return osobno();
    }
    w.blad_loudness = bledy[0];
    w.blad_cues = bledy[1];
    if (!w.blad_loudness) {
        w.loudness = miernik->wynik();
        cache::zachowaj(plik, loudness::W_CACHE, w.loudness);
    }
    if (!w.blad_cues) {
        w.cues = zbieracz->wynik();
        cache::zachowaj(plik, cues::W_CACHE, w.cues);
    }
}

}  // namespace

namespace {

Wyniki _plan(const fs::path& plik, bool z_cache, bool sam, bool z_glosnoscia) {
    Wyniki w;
    // Quality has decoders of its own: alone, it runs beside the tempo and key ones.
    auto jakosc = [&] {
        w.quality = _jedna(
            plik, z_cache, quality::W_CACHE, nullptr, [&] { return quality::do_cache(quality::analyze(plik)); },
            w.blad_quality);
    };
    std::future<void> obok;
    if (sam) obok = std::async(std::launch::async, jakosc);
    Sonda zbadaj(plik);
    w.harmonic = _jedna(
        plik, z_cache, harmonic::W_CACHE, nullptr, [&] { return harmonic::analyze(plik, zbadaj().czas); },
        w.blad_harmonic);
    if (sam)
        obok.get();
    else
        jakosc();

    // The cue grid takes its tempo octave from the tempo record; without one
    // the cues fail with its reason.
    std::optional<double> tempo;
    if (w.blad_harmonic == nullptr) {
        const double bpm = w.harmonic.get<harmonic::TrackAnalysis>().bpm;
        if (bpm > 0) tempo = bpm;
    }
    bool licz_glosnosc = z_glosnoscia, licz_cues = w.blad_harmonic == nullptr;
    if (!licz_cues) w.blad_cues = w.blad_harmonic;
    if (z_cache) {
        if (licz_glosnosc)
            if (auto l = cache::wez(plik, loudness::W_CACHE)) w.loudness = std::move(*l), licz_glosnosc = false;
        if (licz_cues)
            if (auto c = cache::wez(plik, cues::W_CACHE, cues::podpowiedz(tempo))) w.cues = std::move(*c), licz_cues = false;
    }
    _calosc(plik, zbadaj, tempo, w, licz_glosnosc, licz_cues, sam);
    return w;
}

}  // namespace

Wyniki wszystkie(const fs::path& plik, bool z_cache, bool sam) { return _plan(plik, z_cache, sam, true); }

Wyniki biblioteczne(const fs::path& plik, bool sam) { return _plan(plik, true, sam, false); }

bool brakuje_bibliotecznych(const fs::path& plik) {
    auto h = cache::wez(plik, harmonic::W_CACHE);
    if (!h || !cache::wez(plik, quality::W_CACHE)) return true;
    const double bpm = h->get<harmonic::TrackAnalysis>().bpm;
    return !cache::wez(plik, cues::W_CACHE, cues::podpowiedz(bpm > 0 ? std::optional(bpm) : std::nullopt));
}

namespace {

// Tempo/key and quality errors raise; loudness and cue failures become notes.
std::vector<std::string> _uwagi(const Wyniki& w) {
    if (w.blad_harmonic) std::rethrow_exception(w.blad_harmonic);
    if (w.blad_quality) std::rethrow_exception(w.blad_quality);
    std::vector<std::string> uwagi;
    if (w.blad_loudness) uwagi.push_back("nie udało się zmierzyć głośności: " + _komunikat(w.blad_loudness));
    if (w.blad_cues) uwagi.push_back("nie udało się wyznaczyć siatki i punktów utworu: " + _komunikat(w.blad_cues));
    return uwagi;
}

}  // namespace

std::vector<std::string> przeanalizuj(const fs::path& plik) {
    return _uwagi(wszystkie(plik, false));
}

Szczegoly szczegoly(const fs::path& plik) {
    auto w = wszystkie(plik, true);
    auto uwagi = _uwagi(w);
    return {std::move(w.harmonic), std::move(w.quality), std::move(w.loudness), std::move(w.cues), std::move(uwagi)};
}

}  // namespace korvana::na_zadanie
