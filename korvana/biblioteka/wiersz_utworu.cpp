/*
 * Builds the table row of one audio file or of a whole list. A row combines the tag description,
 * remembered by path in PamiecOpisow, with the stored analysis records and the set names from the
 * layout. Values are settled in order: tags first, then the file name for a missing artist, then
 * the health record, which may correct the duration. The list version takes one snapshot of the
 * analyses and fills the rows in parallel, while the single version makes a snapshot per call.
 */
#include "korvana/biblioteka/wiersz_utworu.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/rownolegle.h"
#include "korvana/wspolne/tekst.h"

namespace korvana {

// The mutex covers the lookup and the store but not the file read, so slow reads do not block
// other threads. There is one entry per path, valid while size and mtime both match; a changed
// file overwrites its old entry.
OpisPliku PamiecOpisow::_opis(const std::string& sciezka, const struct stat& st) {
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard blokada(mutex_);
        auto it = wpisy_.find(sciezka);
        if (it != wpisy_.end() && it->second.rozmiar == st.st_size && it->second.mtime_ns == mtime)
            return it->second.opis;
    }
    OpisPliku opis = opisz_plik(sciezka, st);
    std::lock_guard blokada(mutex_);
    wpisy_[sciezka] = {st.st_size, mtime, opis};
    return opis;
}

OpisPliku PamiecOpisow::opis(const std::filesystem::path& sciezka) {
    struct stat st {};
    // When stat fails an empty description is returned and nothing is stored, so the file is tried
    // again next time.
    return ::stat(sciezka.c_str(), &st) == 0 ? _opis(sciezka.string(), st) : OpisPliku{};
}

namespace {

// Layout paths are absolute and normalised, so the root is a plain prefix.
std::string _wzgledna(const std::string& sciezka, const Uklad* uklad) {
    if (!uklad) return nazwa_do_api(sciezka);
    const auto& korzen = uklad->root;
    // The slash check makes the prefix end at a folder boundary: with root "/m/set",
    // "/m/set2/a.mp3" is not cut to "/a.mp3" but goes to the general computation below.
    if (sciezka.size() > korzen.size() && sciezka.starts_with(korzen) && sciezka[korzen.size()] == '/')
        return nazwa_do_api(std::string_view(sciezka).substr(korzen.size() + 1));
    return nazwa_do_api(std::filesystem::path(sciezka).lexically_relative(korzen).string());
}

double _jedno_miejsce(double x) { return std::round(x * 10.0) / 10.0; }

std::optional<json> _rekord(const std::map<std::string, json>& analizy, const char* rodzaj) {
    auto it = analizy.find(rodzaj);
    if (it == analizy.end() || !it->second.is_object()) return std::nullopt;
    return it->second;
}

// A shown field of a stored record, as stored; null when absent or of another type.
json _albo_null(const json& rekord, const char* pole, bool (json::*ma_typ)() const noexcept) {
    auto it = rekord.find(pole);
    return it != rekord.end() && ((*it).*ma_typ)() ? *it : json();
}

json _liczba_albo_null(const json& rekord, const char* pole) { return _albo_null(rekord, pole, &json::is_number); }
json _tekst_albo_null(const json& rekord, const char* pole) { return _albo_null(rekord, pole, &json::is_string); }

}  // namespace

// The analysis kinds that wiersz_utworu looks up. Both callers here build their snapshot from this
// list, so a new lookup there needs its kind added.
const std::vector<std::string>& RODZAJE_WIERSZA() {
    static const std::vector<std::string> rodzaje = {"zdrowie", "harmonic", "quality"};
    return rodzaje;
}

WierszUtworu wiersz_utworu(PamiecOpisow& opisy, const std::string& sciezka_tekst, const struct stat* st_pliku,
                           const Uklad* uklad, const cache::Migawka& analizy_cache) {
    const std::filesystem::path sciezka(sciezka_tekst);
    const bool jest = st_pliku != nullptr;
    struct stat st {};
    if (jest) st = *st_pliku;
    // A null st_pliku means the file could not be examined. The row is still built, from an empty
    // description, the file name and any stored analyses.
    OpisPliku opis = jest ? opisy._opis(sciezka_tekst, st) : OpisPliku{};
    WierszUtworu w;

    std::string artist = opis.artist, title = opis.title;
    const std::string stem = sciezka.stem().string();
    // A successful split of the name replaces both values, including a title that came from the
    // tags. If the name does not split, the tag title stays.
    if (artist.empty())
        if (auto czesci = artysta_i_tytul(stem)) std::tie(artist, title) = *czesci;
    artist = przytnij(artist);
    title = przytnij(title);

    double dlugosc = opis.dlugosc_s;
    w.uszkodzony = !opis.czytelny;
    if (opis.czytelny && opis.uciecie) {
        // A cut file shows the time it really plays, not the time its header declares.
        dlugosc = opis.uciecie->faktyczne_s;
        w.uszkodzony = true;
        w.uwaga =
            "ucięty — gra tylko " + _mm_ss(opis.uciecie->faktyczne_s) + " z " + _mm_ss(opis.uciecie->deklarowane_s);
    }
    const auto analizy = analizy_cache.wez(sciezka);
    // The comparison with false needs the field to be present: a record without "ok" does not mark
    // the file as damaged.
    if (auto zdrowie = _rekord(analizy, "zdrowie"); zdrowie && logiczne_pola(*zdrowie, "ok") == false) {
        w.uszkodzony = true;
        // A note about a cut file set above is kept, as it holds both times.
        if (w.uwaga.is_null()) w.uwaga = _tekst_albo_null(*zdrowie, "opis");
        const double zdekodowano = liczba_pola(*zdrowie, "zdekodowano_s").value_or(0.0);
        // The decoded length replaces the duration only for a cut file and only when positive, so
        // a missing value cannot turn the duration into zero.
        if (logiczne_pola(*zdrowie, "uciety").value_or(false) && zdekodowano > 0) dlugosc = zdekodowano;
    }

    w.ext = rozszerzenie(sciezka);
    if (!w.ext.empty()) w.ext.erase(0, 1);

    w.file = nazwa_do_api(sciezka.filename().string());
    w.rel = _wzgledna(sciezka_tekst, uklad);
    w.artist = artist.empty() ? "?" : artist;
    w.title = title.empty() ? stem : title;
    for (auto [pole, tekst] : {std::pair{&w.genre, &opis.genre}, {&w.album, &opis.album}, {&w.comment, &opis.comment}})
        if (!tekst->empty()) *pole = *tekst;
    if (opis.year) w.year = *opis.year;
    w.sr = opis.sr;
    w.bits = opis.bits;
    w.duration = std::llround(dlugosc);
    // Decimal megabytes with one place: 7340032 bytes give 7.3.
    w.size_mb = _jedno_miejsce(jest ? static_cast<double>(st.st_size) / 1e6 : 0.0);
    w.has_cover = opis.okladka;
    if (uklad) w.w_setach = uklad->sety_utworu(sciezka);
    auto harmonic = _rekord(analizy, "harmonic");
    // An empty object stands in for a missing record, so the lookups below give null without a
    // separate branch.
    const json h = harmonic.value_or(json::object());
    w.bpm = _liczba_albo_null(h, "bpm");
    w.camelot = _tekst_albo_null(h, "camelot");
    w.key = _tekst_albo_null(h, "key");
    w.key_conf = _liczba_albo_null(h, "confidence_key");
    // Depends on the record alone, so a file can count as analysed while its bpm or key is null.
    w.analyzed = harmonic.has_value();
    auto quality = _rekord(analizy, "quality");
    const json q = quality.value_or(json::object());
    w.quality = _tekst_albo_null(q, "grade");
    w.quality_note = _tekst_albo_null(q, "verdict");
    if (quality) w.bitrate_kbps = _liczba_albo_null(q, "bitrate_kbps");
    return w;
}

WierszUtworu wiersz_utworu(PamiecOpisow& opisy, const std::filesystem::path& sciezka, const Uklad* uklad) {
    struct stat st {};
    const bool jest = ::stat(sciezka.c_str(), &st) == 0;
    return wiersz_utworu(opisy, sciezka.string(), jest ? &st : nullptr, uklad, cache::Migawka(RODZAJE_WIERSZA()));
}

std::vector<WierszUtworu> wiersze_utworow(PamiecOpisow& opisy, const std::vector<std::string>& sciezki,
                                          const Uklad* uklad) {
    // Sized before the threads start, so each one writes its own element, no lock is needed for
    // the rows and their order follows sciezki.
    std::vector<WierszUtworu> wiersze(sciezki.size());
    const cache::Migawka analizy(RODZAJE_WIERSZA());
    rownolegle(sciezki.size(), WATKI_WIERSZY(), [&](std::size_t i) {
        struct stat st {};
        const bool jest = ::stat(sciezki[i].c_str(), &st) == 0;
        wiersze[i] = wiersz_utworu(opisy, sciezki[i], jest ? &st : nullptr, uklad, analizy);
    });
    return wiersze;
}

// hardware_concurrency may return 0 when the count is unknown, and the lower bound then gives 4
// threads. One core gives 16, two or more give 32.
unsigned WATKI_WIERSZY() {
    // Reading tags from a cold disk mostly waits for it: many reads in flight
    // let the disk serve them in its own order (measured: 32 beat 16 and 64).
    return std::clamp<unsigned>(16 * std::thread::hardware_concurrency(), 4, 32);
}

}  // namespace korvana
