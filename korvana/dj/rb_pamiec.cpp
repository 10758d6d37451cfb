/*
 * Keeps two JSON stores in the state directory: the records read from collection XMLs and the cue
 * times sent out in exports, both keyed by klucz_pliku of the path. Reads normalise the keys in
 * memory, and changes do so inside zmien before touching an entry. The second half decides whether
 * a mark is an automatic cue: _kandydat checks its shape, _wartosci_korvany gathers the times
 * known for the file, and _cue_korvany compares the two. Failures in the sent-cue store are
 * swallowed, since it only helps recognition, while the record functions let theirs through.
 */
#include "korvana/dj/rb_pamiec.h"

#include <algorithm>
#include <cmath>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/rbczas.h"
#include "korvana/powloka/config.h"
#include "korvana/uzytkownik/magazyn_plikow.h"
#include "korvana/wspolne/json_typy.h"
#include "korvana/wspolne/plik_stanu.h"

namespace korvana::rbimport {
namespace {

namespace fs = std::filesystem;

// _wartosci_korvany walks this array and CUE_KORVANY with one index, so a change to the order or
// length of either must be made in both, or times land under the wrong cue name.
const char* const POLE_CUE[] = {"intro_end_s", "drop_s", "outro_start_s"};  // by CUE_KORVANY order

std::optional<double> _liczba(const json& j, const char* klucz) {
    const auto v = j.find(klucz);
    if (v == j.end() || !v->is_number()) return std::nullopt;
    const double x = v->get<double>();
    return std::isfinite(x) ? std::optional(x) : std::nullopt;
}

std::optional<int> _calkowita(const json& j, const char* klucz) {
    const auto v = j.find(klucz);
    if (v == j.end() || !v->is_number()) return std::nullopt;
    const double x = v->get<double>();
    return std::isfinite(x) ? std::optional(static_cast<int>(x)) : std::nullopt;
}

std::string _tekst(const json& j, const char* klucz) {
    const auto v = j.find(klucz);
    return v != j.end() && v->is_string() ? v->get<std::string>() : std::string();
}

// JSON has no infinity or NaN, so a non-finite value is written as null, which _liczba reads back
// as absent.
json _opcja(const std::optional<double>& x) { return x && std::isfinite(*x) ? json(*x) : json(nullptr); }

// Entries stored before the source was recorded may still hold the
// system's own automatic cues as if they were the DJ's marks.
WpisRekordbox _odfiltruj_stary(const std::string& klucz, const json& surowy) {
    auto w = surowy.get<WpisRekordbox>();
    // to_json always writes "zrodlo", so its absence marks an older entry. Those are filtered at
    // each read, and the stored entry itself stays as it was until something replaces it.
    if (surowy.contains("zrodlo") || w.znaczniki.empty()) return w;
    std::optional<CzasyCue> znane;
    std::erase_if(w.znaczniki, [&](const Znacznik& z) {
        if (!_kandydat(z)) return false;
        // Looking up the known times reads the cache and the sent-cue store, so it waits for the
        // first candidate and then serves the whole entry.
        if (!znane) znane = _wartosci_korvany(klucz);
        // The source of such an entry is unknown, so it is not treated as the system's own file: a
        // mark goes only if its time matches too.
        if (!_cue_korvany(z, false, &*znane)) return false;
        ++w.pominiete_cue_korvany;
        return true;
    });
    return w;
}

// Keys are normalised again on reading: an older file may hold decomposed names.
json _znormalizowane(const json& surowe) {
    json wynik = json::object();
    // Two stored spellings of one path fall together here, and the one visited later wins. Every
    // lookup by klucz_pliku depends on this step, since an older spelling would otherwise not be
    // found.
    for (const auto& [k, v] : surowe.items()) wynik[klucz_pliku(k)] = v;
    return wynik;
}

// `obiekt` with the keys of `kolejnosc` first, in that order, then any others.
ordered_json _uporzadkowany(const json& obiekt, std::initializer_list<const char*> kolejnosc) {
    if (!obiekt.is_object()) return obiekt;
    ordered_json wynik = ordered_json::object();
    for (const char* k : kolejnosc)
        if (const auto v = obiekt.find(k); v != obiekt.end()) wynik[k] = *v;
    for (const auto& [k, v] : obiekt.items())
        if (!wynik.contains(k)) wynik[k] = v;
    return wynik;
}

// The record store keeps its entries' fields, and their marks' fields, in a fixed order.
std::string _zrzut_magazynu(const json& wpisy) {
    // An ordered object is needed because plain json sorts its keys by name, which would undo the
    // fixed field order.
    ordered_json wynik = ordered_json::object();
    for (const auto& [klucz, wpis] : wpisy.items()) {
        auto w = _uporzadkowany(wpis, {"location", "artist", "title", "bpm", "tonality", "first_beat_s", "battito",
                                       "kolor", "ocena", "odtworzen", "komentarz", "tempa", "zrodlo", "znaczniki"});
        if (w.contains("znaczniki") && w["znaczniki"].is_array())
            for (auto& z : w["znaczniki"]) z = _uporzadkowany(z, {"start_s", "num", "typ", "nazwa", "koniec_s", "kolor"});
        wynik[klucz] = std::move(w);
    }
    return zrzut(wynik, 1);
}

// A new handle is made for each call, so the path follows config::STATE_DIR() at that moment. The
// record store brings its own serialiser; the sent-cue store below uses the default one.
PlikStanu _magazyn() { return PlikStanu(PLIK_REKORDBOX(), json::object(), 0644, 1, _zrzut_magazynu); }
PlikStanu _wyslane() { return PlikStanu(PLIK_WYSLANYCH(), json::object(), 0644, -1); }

}  // namespace

bool WpisRekordbox::reczna_praca() const {
    // Tempo, key and grid do not count, because analysis can produce them too. Marks are judged as
    // they stand, so automatic cues must be removed before this is asked.
    return !znaczniki.empty() || !kolor.empty() || ocena.has_value() || odtworzen.has_value() || !komentarz.empty();
}

KORVANA_JSON_ZAPIS(TempoRb, inizio_s, bpm, metro, battito)

// By hand: non-finite tempos and marks are left out, and reading clamps the
// bar position, fills an empty metre and keeps the marks in time order.
void to_json(json& j, const WpisRekordbox& w) {
    json tempa = json::array();
    for (const auto& t : w.tempa)
        if (std::isfinite(t.inizio_s) && std::isfinite(t.bpm)) tempa.push_back(t);
    json znaczniki = json::array();
    for (const auto& z : w.znaczniki)
        if (std::isfinite(z.start_s)) {
            // Works on a copy because the record is const. Only the bad end is cleared, so the
            // mark survives without an end instead of being lost.
            auto k = z;
            if (k.koniec_s && !std::isfinite(*k.koniec_s)) k.koniec_s.reset();
            znaczniki.push_back(k);
        }
    // pominiete_cue_korvany is left out: it describes one reading, not the track, and is zero
    // after a record is loaded.
    j = json{{"location", w.location},
             {"artist", w.artist},
             {"title", w.title},
             {"bpm", _opcja(w.bpm)},
             {"tonality", w.tonality},
             {"first_beat_s", _opcja(w.first_beat_s)},
             {"battito", w.battito},
             {"kolor", w.kolor},
             {"ocena", w.ocena ? json(*w.ocena) : json(nullptr)},
             {"odtworzen", w.odtworzen ? json(*w.odtworzen) : json(nullptr)},
             {"komentarz", w.komentarz},
             {"tempa", tempa},
             {"zrodlo", w.zrodlo},
             {"znaczniki", znaczniki}};
}

void from_json(const json& j, WpisRekordbox& w) {
    // Starting from a blank record means a reused object carries nothing over, and input that is
    // not an object yields the defaults instead of an error.
    w = WpisRekordbox{};
    if (!j.is_object()) return;
    w.location = _tekst(j, "location");
    w.artist = _tekst(j, "artist");
    w.title = _tekst(j, "title");
    w.bpm = _liczba(j, "bpm");
    w.tonality = _tekst(j, "tonality");
    w.first_beat_s = _liczba(j, "first_beat_s");
    const auto battito = _calkowita(j, "battito");
    w.battito = battito && *battito >= 1 && *battito <= 4 ? *battito : 1;
    w.kolor = _tekst(j, "kolor");
    w.ocena = _calkowita(j, "ocena");
    w.odtworzen = _calkowita(j, "odtworzen");
    w.komentarz = _tekst(j, "komentarz");
    w.zrodlo = _tekst(j, "zrodlo");
    if (auto t = j.find("tempa"); t != j.end() && t->is_array())
        for (const auto& e : *t) {
            if (!e.is_object()) continue;
            const auto inizio = _liczba(e, "inizio_s"), bpm = _liczba(e, "bpm");
            // A tempo marker needs both its time and its BPM; one with either missing is dropped
            // and the rest of the record is still read.
            if (!inizio || !bpm) continue;
            const auto b = _calkowita(e, "battito");
            const auto metro = _tekst(e, "metro");
            w.tempa.push_back({*inizio, *bpm, metro.empty() ? "4/4" : metro, b.value_or(1)});
        }
    if (auto z = j.find("znaczniki"); z != j.end() && z->is_array())
        for (const auto& e : *z)
            if (e.is_object() && _liczba(e, "start_s")) w.znaczniki.push_back(e.get<Znacznik>());
    std::stable_sort(w.znaczniki.begin(), w.znaczniki.end(),
                     [](const Znacznik& a, const Znacznik& b) { return a.start_s < b.start_s; });
}

fs::path PLIK_REKORDBOX() { return config::STATE_DIR() / "rekordbox.json"; }
fs::path PLIK_WYSLANYCH() { return config::STATE_DIR() / "rekordbox-wyslane.json"; }

std::optional<WpisRekordbox> dla_pliku(const fs::path& plik) {
    const auto klucz = klucz_pliku(plik);
    const json wpisy = _znormalizowane(_magazyn().czytaj());
    const auto wpis = wpisy.find(klucz);
    // An entry that is not an object is treated as no entry, so a damaged value does not come back
    // as a blank record.
    if (wpis == wpisy.end() || !wpis->is_object()) return std::nullopt;
    return _odfiltruj_stary(klucz, *wpis);
}

std::map<std::string, WpisRekordbox> wszystkie() {
    std::map<std::string, WpisRekordbox> wynik;
    const json wpisy = _znormalizowane(_magazyn().czytaj());
    for (const auto& [k, v] : wpisy.items())
        if (v.is_object()) wynik.emplace(k, _odfiltruj_stary(k, v));
    return wynik;
}

std::size_t wyczysc(const std::optional<fs::path>& plik) {
    std::size_t ile = 0;
    _magazyn().zmien([&](json& wpisy) {
        // Normalising first lets the erase below find a key stored in an older spelling, and makes
        // the count that of distinct files.
        wpisy = _znormalizowane(wpisy);
        if (!plik) {
            ile = wpisy.size();
            wpisy = json::object();
        } else {
            // Gives 1 or 0. Only the record store is touched: the sent cue times stay, so
            // automatic cues can still be recognised in a later import.
            ile = wpisy.erase(klucz_pliku(*plik));
        }
    });
    return ile;
}

void zapamietaj(const std::map<fs::path, WpisRekordbox>& nowe) {
    // With nothing to store the file is not rewritten. Otherwise all the records go in through one
    // zmien call; each replaces its predecessor whole, and files not named keep theirs.
    if (nowe.empty()) return;
    _magazyn().zmien([&](json& wpisy) {
        wpisy = _znormalizowane(wpisy);
        for (const auto& [p, w] : nowe) wpisy[klucz_pliku(p)] = w;
    });
}

void przenies(const fs::path& stara, const fs::path& nowa) {
    const auto z = klucz_pliku(stara), na = klucz_pliku(nowa);
    if (z == na) return;
    for (const auto& magazyn : {_magazyn(), _wyslane()}) {
        // A store that does not know the old path is not rewritten. The same test is repeated
        // inside zmien because the file may have changed since this read.
        if (!_znormalizowane(magazyn.czytaj()).contains(z)) continue;
        magazyn.zmien([&](json& wpisy) {
            wpisy = _znormalizowane(wpisy);
            if (!wpisy.contains(z)) return;
            // Anything already stored under the new path is overwritten by the moved entry.
            wpisy[na] = wpisy[z];
            wpisy.erase(z);
        });
    }
}

namespace {

CzasyCue _czasy(const json& wpis) {
    CzasyCue wynik;
    if (!wpis.is_object()) return wynik;
    for (const auto& [nazwa, czasy] : wpis.items()) {
        if (!czasy.is_array()) continue;
        auto& lista = wynik[nazwa];
        // Unusable values are skipped one by one, so one bad number does not cost the cue its
        // other times.
        for (const auto& t : czasy)
            if (t.is_number() && std::isfinite(t.get<double>())) lista.push_back(t.get<double>());
    }
    return wynik;
}

}  // namespace

CzasyCue wyslane_cue(const fs::path& plik) {
    try {
        const json wszystkie = _znormalizowane(_wyslane().czytaj());
        const auto wpis = wszystkie.find(klucz_pliku(plik));
        if (wpis != wszystkie.end()) return _czasy(*wpis);
    } catch (const std::exception&) {
        // the memory is a hint; an unreadable one is no memory
    }
    return {};
}

// Reads the store once for all files, which the import uses instead of calling wyslane_cue, and so
// reading the file, for each track. On an error the result holds whatever was gathered before it,
// usually nothing.
std::map<std::string, CzasyCue> wszystkie_wyslane() {
    std::map<std::string, CzasyCue> wynik;
    try {
        const json wszystkie = _znormalizowane(_wyslane().czytaj());
        for (const auto& [klucz, wpis] : wszystkie.items()) wynik[klucz] = _czasy(wpis);
    } catch (const std::exception&) {
    }
    return wynik;
}

void zapamietaj_wyslane(const std::map<fs::path, std::map<std::string, double>>& wyslane) {
    if (wyslane.empty()) return;
    try {
        _wyslane().zmien([&](json& wszystkie) {
            wszystkie = _znormalizowane(wszystkie);
            for (const auto& [plik, cue] : wyslane) {
                auto& wpis = wszystkie[klucz_pliku(plik)];
                // Makes a missing or damaged entry an object first, since indexing other JSON
                // types by name would throw and the outer catch would abandon the whole save.
                if (!wpis.is_object()) wpis = json::object();
                for (const auto& [nazwa, t] : cue) {
                    if (!std::isfinite(t)) continue;
                    std::vector<double> czasy;
                    if (wpis.contains(nazwa) && wpis[nazwa].is_array())
                        for (const auto& s : wpis[nazwa])
                            if (s.is_number() && std::abs(s.get<double>() - t) > 1e-6) czasy.push_back(s.get<double>());
                    czasy.push_back(numeryka::zaokraglij(t, 3));
                    // New times go to the end, so cutting from the front forgets the oldest.
                    // Keeping several lets a collection from an earlier export still have its cues
                    // recognised after the times have changed.
                    if (czasy.size() > MAKS_WYSLANYCH) czasy.erase(czasy.begin(), czasy.end() - MAKS_WYSLANYCH);
                    wpis[nazwa] = czasy;
                }
            }
        });
    } catch (const std::exception&) {
        // never makes an export fail
    }
}

// Reads the sent times for this one file. A caller with many files passes them to the overload
// below, as the import does.
CzasyCue _wartosci_korvany(const fs::path& plik) { return _wartosci_korvany(plik, wyslane_cue(plik)); }

CzasyCue _wartosci_korvany(const fs::path& plik, const CzasyCue& wyslane) {
    CzasyCue znane;
    double przesuniecie = 0.0;
    std::optional<json> cues;
    try {
        std::error_code ec;
        if (fs::is_regular_file(plik, ec)) {
            // The cue record stands for the tempo hint the analyses pair it with.
            const auto h = cache::wez(plik, harmonic::W_CACHE);
            cues =
                cache::wez(plik, cues::W_CACHE,
                           cues::podpowiedz(h ? std::optional(h->get<harmonic::TrackAnalysis>().bpm) : std::nullopt));
            // Only a cue record has times to shift: without one, no probe of the file.
            if (cues) przesuniecie = rbczas::przesuniecie_s(plik);
        }
    } catch (const std::exception&) {
        // If the offset lookup fails, cues is already set and its times are still used, unshifted.
        // If the cache read fails, cues stays empty and only the sent times remain.
        przesuniecie = 0.0;
    }
    for (std::size_t k = 0; k < CUE_KORVANY.size(); ++k) {
        auto& lista = znane[CUE_KORVANY[k].nazwa];
        if (!cues) continue;
        if (const auto t = _liczba(*cues, POLE_CUE[k])) {
            lista.push_back(*t);
            // Both axes are accepted, as a mark may carry either time: a cue at 30.0 s with an
            // offset of 0.05 s is known as 30.0 and 30.05. A zero offset would only repeat the
            // first value.
            if (przesuniecie != 0.0) lista.push_back(*t + przesuniecie);
        }
    }
    for (const auto& [nazwa, czasy] : wyslane) {
        // Sent times are added as they were stored, with no offset applied, and count even when
        // the file has no cached cue record.
        auto& lista = znane[nazwa];
        lista.insert(lista.end(), czasy.begin(), czasy.end());
    }
    return znane;
}

bool _kandydat(const Znacznik& z) {
    if (z.typ != "0" || z.koniec_s) return false;
    // Name and number must match the same CUE_KORVANY entry; the name of one cue with the number
    // of another is the DJ's mark.
    return std::any_of(CUE_KORVANY.begin(), CUE_KORVANY.end(),
                       [&](const CueKorvany& c) { return z.nazwa == c.nazwa && z.num == c.num; });
}

bool _cue_korvany(const Znacznik& z, bool wlasny_plik, const CzasyCue* znane) {
    if (!_kandydat(z)) return false;
    // In the system's own file the shape is enough and no times are needed. Elsewhere, a candidate
    // without known times is kept as the DJ's.
    if (wlasny_plik) return true;
    if (!znane) return false;
    const auto czasy = znane->find(z.nazwa);
    if (czasy == znane->end()) return false;
    // One known time within the tolerance, limit included, is enough. An automatic cue the DJ has
    // moved further than that matches none and is kept as manual work.
    return std::any_of(czasy->second.begin(), czasy->second.end(),
                       [&](double t) { return std::abs(z.start_s - t) <= TOLERANCJA_CUE_S; });
}

}  // namespace korvana::rbimport
