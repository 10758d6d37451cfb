// The analysis cache read from a store file as the library listing and the
// analysis screens read it. The input is the store file of every kind the
// listing row shows, all for one small track; then a result is stored over
// it and must read back unchanged.
#include <cstdlib>

#include "fuzz/probki.h"
#include "fuzz/wsparcie.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/wiersz_utworu.h"
#include "korvana/web/wiersz_json.h"

namespace korvana::fuzz {
namespace {

constexpr const char* RODZAJE[] = {"zdrowie", "harmonic", "quality"};

const fs::path& utwor() {
    static const fs::path sciezka = [] {
        const fs::path p = dom() / "muzyka" / "Artysta - Tytuł.mp3";
        zapisz(p, probki::id3v2("Artysta", "Tytuł") + probki::mp3(4, "Xing"));
        return p;
    }();
    return sciezka;
}

// A current-format store of one entry for the track.
std::string magazyn(const std::string& kind, const std::string& dane) {
    const std::string sciezka = '"' + utwor().string() + '"';
    return R"({"kind": ")" + kind + R"(", "format": 2, "entries": {")" + cache::key_for(utwor()) +
           R"(": {"path": )" + sciezka + R"(, "paths": [)" + sciezka + R"(], "mtime_ns": 1700000000000000000, "size": )" +
           std::to_string(fs::file_size(utwor())) + R"(, "cached_at": "2024-01-01T00:00:00", "wersja": )" +
           std::to_string(cache::wersja(kind)) + R"(, "data": )" + dane + "}}}";
}

}  // namespace

std::vector<Ziarno> ziarna() {
    return {
        {"zdrowie", magazyn("zdrowie", R"({"ok": false, "opis": "ucięty", "uciety": true, "zdekodowano_s": 1.5})")},
        {"harmonic", magazyn("harmonic", R"({"bpm": 128.0, "camelot": "8A", "key": "Am", "confidence_key": NaN})")},
        {"quality", magazyn("quality", R"({"grade": "A", "verdict": "ok", "bitrate_kbps": 128})")},
        {"stary_format", R"({"kind": "harmonic", "entries": {")" + utwor().string() +
                             R"(": {"path": "/nie/ma.mp3", "mtime_ns": 1, "size": 1, "data": {"bpm": 120}}}})"},
        {"bez_wpisow", R"({"kind": "quality", "format": 2, "entries": []})"},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    namespace fuzz = korvana::fuzz;
    const auto& plik = fuzz::utwor();
    fuzz::oproznij(cache::CACHE_DIR());
    cache::zapomnij();
    for (const char* kind : fuzz::RODZAJE) fuzz::zapisz(cache::plik_magazynu(kind), fuzz::tekst(dane, n));

    PamiecOpisow opisy;
    (void)web::wiersz_json(wiersz_utworu(opisy, plik, nullptr));
    (void)cache::stats();
    (void)cache::analizy_pliku(plik);

    const json wynik = {{"bpm", 126.5}, {"camelot", "8A"}, {"key", "Am"}, {"confidence_key", 0.75}};
    cache::put(plik, "harmonic", wynik);
    if (cache::get(plik, "harmonic") != wynik) std::abort();  // a stored result must read back as stored
    return 0;
}
