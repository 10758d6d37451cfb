/*
 * Builds the health report of a music library and runs it for the health screen. `scan` describes
 * the tracks in parallel, decodes the readable ones in a second parallel pass, and only then
 * groups duplicates, because a damaged copy must lose to an intact one. Decode verdicts come from
 * `integralnosc`, which keeps them in the file cache, so a repeated scan can reuse them.
 * `Przeglad` wraps `scan` in a job that remembers its report under the folder signature, and its
 * `koniec_` flag cuts foreground reviews short at shutdown.
 */
#include "korvana/higiena/health.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <tuple>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/biblioteka/pamieci.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/analiza/integralnosc.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/rownolegle.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::health {
namespace {

// Reason listed in `corrupt` for files the tag reader could not open; `scan` does not send those
// to the decoder.
const std::string NIECZYTELNY = "nie da się otworzyć pliku (to nie jest poprawny plik audio)";
const std::string PRZERWANY = "Korvana kończy pracę — przegląd biblioteki przerwano";

// Gathers what the reader knows about one track. An unreadable file returns early with only path,
// extension, size and set membership filled in. Zero lengths, zero bitrates and empty tags become
// absent values, which is what the missing-tag check and the duration buckets test for. The
// bitrate is converted to bits per second, so 320 kb/s is stored as 320000.
FileInfo _inspect(PamiecOpisow& opisy, const std::string& sciezka, const Uklad& uklad) {
    FileInfo f;
    f.path = sciezka;
    f.ext = rozszerzenie(sciezka);
    struct stat st {};
    // When `stat` fails the size stays 0, and the file still takes its place in the report.
    if (::stat(sciezka.c_str(), &st) == 0) f.size = static_cast<std::uint64_t>(st.st_size);
    f.w_secie = uklad.w_secie(sciezka);
    f.sety = uklad.sety_utworu(sciezka);
    const auto opis = opisy.opis(sciezka);
    f.reader_ok = opis.czytelny;
    if (!opis.czytelny) return f;
    if (opis.dlugosc_s > 0) f.duration = opis.dlugosc_s;
    if (!opis.artist.empty()) f.artist = opis.artist;
    if (!opis.title.empty()) f.title = opis.title;
    if (opis.bitrate_kbps > 0) f.bitrate = opis.bitrate_kbps * 1000;
    f.bits = opis.bits;
    f.okladka = opis.okladka;
    return f;
}

// Orders groups by artist, then title, ignoring letter case. Names that differ only in case tie,
// and the stable sort then keeps them in order of first appearance.
bool _mniejszy_tekst(const DuplicateGroup& a, const DuplicateGroup& b) {
    return std::pair(male_litery(a.artist), male_litery(a.title)) <
           std::pair(male_litery(b.artist), male_litery(b.title));
}

// Where a damaged file breaks, as far as the decode verdict tells: cut short
// at the end, or damaged places while it still plays to its declared end.
std::string _gdzie(const json& zdrowie) {
    if (zdrowie.value("uciety", false)) return "koniec";
    const auto& dek = zdrowie.find("zdekodowano_s");
    const auto& zap = zdrowie.find("deklarowano_s");
    // Both lengths may be null in a stored verdict, so their type is checked before they are read
    // as numbers. With errors present, 239.9 s decoded of 240.0 s declared gives "środek" if the
    // 0.1 s gap is within the tolerance. An empty result means the place is unknown, and `scan`
    // then leaves the path out of `gdzie`.
    if (zdrowie.value("bledow", 0) > 0 && dek != zdrowie.end() && zap != zdrowie.end() && dek->is_number() &&
        zap->is_number() && std::abs(dek->get<double>() - zap->get<double>()) <= UCIECIE_TOLERANCJA_S)
        return "środek";
    return "";
}

// `Blad` carries its message for the user in `detail`; other exceptions only offer `what()`.
std::string _komunikat(const std::exception& e) {
    if (const auto* b = dynamic_cast<const Blad*>(&e)) return b->detail;
    return e.what();
}

}  // namespace

// Expects the extension as `FileInfo` holds it, lower case with the dot: "FLAC" or "flac" would
// fall through to 9. WAV and AIFF share rank 1, so between them bit depth and the later rules
// decide.
int format_priority(const std::string& ext) {
    static const std::map<std::string, int> PRIORYTET = {
        {".flac", 0}, {".wav", 1}, {".aiff", 1}, {".m4a", 2}, {".mp3", 3}};
    auto it = PRIORYTET.find(ext);
    return it == PRIORYTET.end() ? 9 : it->second;
}

// Counts a certain group by its surplus copies and a suspect group as one problem: three certain
// copies add 2, three suspects add 1. A group must hold at least one file, or the unsigned
// subtraction wraps around; `_find_duplicates` puts at least two in each.
std::size_t HealthReport::problem_count() const {
    std::size_t n = suspect_duplicates.size() + missing_covers.size() + corrupt.size() + missing_tags.size();
    for (const auto& g : duplicates) n += g.files.size() - 1;
    return n;
}

// ---- decode-based check ----

namespace {

// Checks the shape first, because `j["wersja"]` may only be read once the field is known to exist.
// The version comparison turns down verdicts made under other rules, so a change to what
// `_zbadaj_dekodem` decides or stores needs a new `_WERSJA_DEKODU`.
bool _zdrowie_pasuje(const json& j) {
    return ma_pola(j, {{"wersja", Typ::liczba, true},
                       {"ok", Typ::logiczna, true},
                       {"uciety", Typ::logiczna},
                       {"opis", Typ::tekst},
                       {"bledow", Typ::liczba},
                       {"zdekodowano_s", Typ::liczba_lub_null},
                       {"deklarowano_s", Typ::liczba_lub_null}}) &&
           j["wersja"] == _WERSJA_DEKODU;
}

bool _integrity_pasuje(const json& j) { return ma_pola(j, {{"ok", Typ::logiczna, true}, {"detail", Typ::tekst}}); }

// Declared ahead because `integralnosc` calls it before its definition.
json _zbadaj_dekodem(const fs::path& sciezka);

}  // namespace

const cache::Rodzaj W_CACHE{RODZAJ, 1, [](const json& r, const json&) { return _zdrowie_pasuje(r); }};
const cache::Rodzaj W_CACHE_INTEGRITY{"integrity", 2, [](const json& r, const json&) { return _integrity_pasuje(r); }};

// Without `z_cache` the file is decoded afresh and the new verdict is stored, so later cached
// calls get it too. If the decode throws, `zachowaj` is never reached.
json integralnosc(const fs::path& sciezka, bool z_cache) {
    if (!z_cache) {
        auto w = _zbadaj_dekodem(sciezka);
        cache::zachowaj(sciezka, W_CACHE, w);
        return w;
    }
    auto w = cache::wez_albo_licz(sciezka, W_CACHE, [&] { return _zbadaj_dekodem(sciezka); });
    // stored before tool messages lost their addresses
    if (w.contains("opis")) w["opis"] = dekoder::bez_adresow(w["opis"].get<std::string>());
    return w;
}

namespace {

// Turns one decode into the stored verdict. A shortfall against the declared length is tested
// first and wins over decode errors, though `bledow` still records how many there were. Without a
// declared length a file cannot be called cut short and is judged on its errors alone.
json _zbadaj_dekodem(const fs::path& sciezka) {
    // An MP3 without a VBR header has its length guessed from its size: no promise to hold it to.
    const auto zgloszona = dlugosc_pliku(sciezka);
    auto deklarowano = zgloszona;
    if (deklarowano && rozszerzenie(sciezka) == ".mp3") {
        const auto s = czytaj_strumien_mp3(sciezka);
        if (!s || !s->vbr) deklarowano.reset();
    }
    integralnosc::OpcjeDekodu o;
    // The limit comes from the reported length even where that was dropped as a promise above, so
    // a long MP3 without a VBR header still gets time to decode. It never falls below
    // `LIMIT_DEKODU_S`, which also covers files of unknown length.
    o.limit_s = std::max(LIMIT_DEKODU_S, dekoder::limit_dla(zgloszona.value_or(0.0)));
    auto d = integralnosc::_dekoduj(sciezka, o);  // raises when it could not check: nothing is cached
    // A decoder that fails without a message would otherwise count zero errors and pass as sound.
    if (d.kod != 0 && d.bledy.empty()) d.bledy.push_back("kod wyjścia " + std::to_string(d.kod));
    const auto n = static_cast<long long>(d.bledy.size());

    json w = {{"wersja", _WERSJA_DEKODU},
              {"ok", true},
              {"uciety", false},
              {"opis", "dekoduje się w całości, bez błędów"},
              {"bledow", n},
              {"zdekodowano_s", d.sekundy ? json(*d.sekundy) : json()},
              {"deklarowano_s", deklarowano ? json(*deklarowano) : json()}};
    // One-sided on purpose of the test: only audio shorter than declared counts as cut. Decoding
    // past the declared length does not make a file bad.
    if (deklarowano && d.sekundy && *deklarowano - *d.sekundy > UCIECIE_TOLERANCJA_S) {
        w["ok"] = false;
        w["uciety"] = true;
        w["opis"] = "ucięty — gra tylko " + _mm_ss(d.sekundy) + " z " + _mm_ss(deklarowano) + " (przerwane pobieranie)";
    } else if (n > 0) {
        w["ok"] = false;
        const auto pierwszy = pierwsze_znaki(d.bledy.front(), 120);
        // Claiming that the track plays to its end needs two known, non-zero lengths that agree;
        // two zeros would agree without anything having played. Otherwise only the error count and
        // the first message are given.
        if (deklarowano && d.sekundy && *deklarowano != 0 && *d.sekundy != 0 &&
            std::abs(*deklarowano - *d.sekundy) <= UCIECIE_TOLERANCJA_S)
            w["opis"] = std::to_string(n) + " " +
                        integralnosc::odmiana(n, "uszkodzone miejsce", "uszkodzone miejsca", "uszkodzonych miejsc") +
                        " w dźwięku — gra do końca, ale możliwe trzaski (" + pierwszy + ")";
        else
            w["opis"] = "błędy dekodowania (" + std::to_string(n) + "): " + pierwszy;
    }
    return w;
}

}  // namespace

std::optional<std::string> _ffmpeg_check(const fs::path& sciezka) {
    const auto w = integralnosc(sciezka);
    if (w.value("ok", false)) return std::nullopt;
    return w.value("opis", std::string());
}

// Falls back in steps and does not throw a `std::exception` from the checks to the caller. Only
// the first answer has `uciety`; the two later ones lack the field, so readers must allow for its
// absence.
json integrity_utworu(const fs::path& sciezka) {
    try {
        const auto z = integralnosc(sciezka);
        return {{"ok", z.value("ok", false)}, {"detail", z.value("opis", std::string())}, {"uciety", z.value("uciety", false)}};
    } catch (const std::exception&) {
    }
    try {
        return cache::wez_albo_licz(sciezka, W_CACHE_INTEGRITY, [&] {
            const auto w = integralnosc::zbadaj(sciezka);
            return json{{"ok", w.ok}, {"detail", w.opis}};
        });
    } catch (const std::exception& e) {
        return {{"ok", nullptr}, {"detail", _komunikat(e)}};
    }
}

// ---- duplicates ----

std::vector<std::vector<std::size_t>> _po_czasie(const std::vector<FileInfo>& pliki, std::vector<std::size_t> kubelek) {
    // Sorts by duration with unknown lengths last, and by path among equals, so the sub-buckets do
    // not depend on the order of the input. The first file of a sub-bucket is therefore its
    // shortest.
    std::sort(kubelek.begin(), kubelek.end(), [&](std::size_t a, std::size_t b) {
        const auto& x = pliki[a];
        const auto& y = pliki[b];
        return std::tuple(!x.duration, x.duration.value_or(0), x.path) < std::tuple(!y.duration, y.duration.value_or(0), y.path);
    });
    std::vector<std::vector<std::size_t>> wynik;
    for (std::size_t i : kubelek) {
        const auto& d = pliki[i].duration;
        bool dolaczyl = false;
        // Measured against each sub-bucket's FIRST file, so near-neighbours cannot chain far apart.
        if (d)
            for (auto& pod : wynik) {
                const auto& pierwszy = pliki[pod.front()].duration;
                // With a limit of 2 s, lengths 200, 201.5 and 203 give {200, 201.5} and {203}: 203
                // is close to 201.5 but 3 s from the first file. A file of unknown length never
                // joins another and ends up alone.
                if (pierwszy && std::abs(*pierwszy - *d) <= DUP_MAX_DELTA_S) {
                    pod.push_back(i);
                    dolaczyl = true;
                    break;
                }
            }
        if (!dolaczyl) wynik.push_back({i});
    }
    return wynik;
}

namespace {

// Ranking key, compared from left to right, smaller wins. False sorts before true, so damaged and
// unreadable copies lose first: an intact MP3 beats a damaged FLAC. Depth and bitrate are negated
// to make larger values win, with unknown ones counted as 0. The path comes last to settle full
// ties the same way each time. `_dlaczego` reads these fields by position, so reordering them
// means changing it as well.
auto _klucz_wyboru(const FileInfo& f, const std::set<std::string>& zle) {
    return std::tuple(zle.contains(f.path), !f.reader_ok, format_priority(f.ext), -f.bits.value_or(0),
                      -f.bitrate.value_or(0), nazwa_kopii(f.path), f.path);
}

}  // namespace

// The group must not be empty, since the result of `min_element` is dereferenced at once. The
// returned reference points at the caller's `FileInfo`, not at a copy.
const FileInfo& _pick_keep(const std::vector<const FileInfo*>& grupa, const std::vector<std::string>& uszkodzone) {
    const std::set<std::string> zle(uszkodzone.begin(), uszkodzone.end());
    return **std::min_element(grupa.begin(), grupa.end(), [&](const FileInfo* a, const FileInfo* b) {
        return _klucz_wyboru(*a, zle) < _klucz_wyboru(*b, zle);
    });
}

// `zostaje` has to be the very object listed in `grupa`, because it is told apart from the others
// by address. With no other copy to compare, the reason is empty.
std::string _dlaczego(const FileInfo& zostaje, const std::vector<const FileInfo*>& grupa,
                      const std::vector<std::string>& uszkodzone) {
    const std::set<std::string> zle(uszkodzone.begin(), uszkodzone.end());
    const FileInfo* drugi = nullptr;
    for (const auto* f : grupa)
        if (f != &zostaje && (!drugi || _klucz_wyboru(*f, zle) < _klucz_wyboru(*drugi, zle))) drugi = f;
    if (!drugi) return "";
    const auto a = _klucz_wyboru(zostaje, zle), b = _klucz_wyboru(*drugi, zle);
    auto format = [](const std::string& ext) {
        std::string f = ext.empty() ? ext : ext.substr(1);
        std::transform(f.begin(), f.end(), f.begin(), [](unsigned char c) { return std::toupper(c); });
        return f;
    };
    // The tests must follow the order of the key, so that the first difference found is the one
    // that decided. As `drugi` is the best of the rest, a damaged `drugi` means all the others are
    // damaged too, which is what makes "jedyna" true.
    if (std::get<0>(a) != std::get<0>(b)) return "jedyna nieuszkodzona kopia";
    if (std::get<1>(a) != std::get<1>(b)) return "pozostałych kopii nie da się otworzyć";
    if (std::get<2>(a) != std::get<2>(b)) return "lepszy format: " + format(zostaje.ext) + " zamiast " + format(drugi->ext);
    if (std::get<3>(a) != std::get<3>(b))
        return "większa głębia: " + std::to_string(zostaje.bits.value_or(0)) + " bit zamiast " +
               std::to_string(drugi->bits.value_or(0));
    if (std::get<4>(a) != std::get<4>(b))
        return "wyższy bitrate: " + std::to_string(zostaje.bitrate.value_or(0) / 1000) + " kb/s zamiast " +
               std::to_string(drugi->bitrate.value_or(0) / 1000);
    if (std::get<5>(a) != std::get<5>(b)) return "nazwa pozostałych wygląda na przypadkową kopię";
    return "kopie są równorzędne — zostaje pierwsza według nazwy";
}

// Buckets files by identity, then splits each bucket by duration. Files for which `klucz_utworu`
// gives no key take no part.
std::pair<std::vector<DuplicateGroup>, std::vector<DuplicateGroup>> _find_duplicates(
    const std::vector<FileInfo>& pliki, const std::vector<std::string>& uszkodzone) {
    std::map<KluczUtworu, std::size_t> indeks;
    std::vector<std::vector<std::size_t>> kubelki;  // in order of first appearance
    for (std::size_t i = 0; i < pliki.size(); ++i) {
        // Set copies are the content of sets: grouping them would let duplicate removal break a set.
        if (pliki[i].w_secie) continue;
        auto klucz = klucz_utworu(pliki[i].path, pliki[i].artist, pliki[i].title);
        if (!klucz) continue;
        // A new key gets the index of the bucket appended right after it, so map and vector must
        // grow together.
        auto [it, nowy] = indeks.try_emplace(std::move(*klucz), kubelki.size());
        if (nowy) kubelki.emplace_back();
        kubelki[it->second].push_back(i);
    }

    // Works on pointers into `pliki`, which lets the kept file be recognised by address in the
    // loop below and in `_dlaczego`.
    auto grupa = [&](const std::vector<std::size_t>& czlonkowie, bool pewna) {
        std::vector<const FileInfo*> g;
        for (auto i : czlonkowie) g.push_back(&pliki[i]);
        const auto& zostaje = _pick_keep(g, uszkodzone);
        DuplicateGroup d;
        d.certain = pewna;
        d.keep = zostaje.path;
        d.dlaczego = _dlaczego(zostaje, g, uszkodzone);
        d.files.push_back(zostaje.path);
        std::vector<std::string> reszta;
        for (const auto* f : g)
            if (f != &zostaje) reszta.push_back(f->path);
        std::sort(reszta.begin(), reszta.end());
        d.files.insert(d.files.end(), reszta.begin(), reszta.end());
        const auto id = _identity(zostaje.path, zostaje.artist.value_or(""), zostaje.title.value_or(""));
        d.artist = id.artist;
        d.title = id.title;
        return d;
    };

    std::vector<DuplicateGroup> pewne, podejrzane;
    for (const auto& k : kubelki) {
        if (k.size() < 2) continue;
        const auto pod = _po_czasie(pliki, k);
        for (const auto& p : pod)
            if (p.size() > 1 && std::all_of(p.begin(), p.end(), [&](std::size_t i) { return pliki[i].duration.has_value(); }))
                pewne.push_back(grupa(p, true));
        // A split bucket is also reported whole as a suspect, so one file can be in both lists.
        // Lengths 200, 201 and 260 give a certain pair and a suspect group of all three.
        if (pod.size() > 1) podejrzane.push_back(grupa(k, false));
    }
    std::stable_sort(pewne.begin(), pewne.end(), _mniejszy_tekst);
    std::stable_sort(podejrzane.begin(), podejrzane.end(), _mniejszy_tekst);
    return {std::move(pewne), std::move(podejrzane)};
}

// ---- scan ----

HealthReport scan(PamieciBiblioteki& pamieci, const fs::path& folder, const OpcjeSkanu& o) {
    const auto root = fs::absolute(rozwin_tylde(folder.string())).lexically_normal();
    const auto uklad = pamieci.uklady.wczytaj(root);
    HealthReport r;
    r.root = uklad->root;
    r.kopii_w_setach = uklad->wszystkie.size() - uklad->utwory.size();
    const auto& sciezki = uklad->utwory;

    // Sized before the parallel pass so that each worker writes only its own slot. After a stop
    // the remaining slots stay blank with `reader_ok` false; the integrity pass checks the flag
    // before that field, so blanks are not reported as corrupt while the flag stays set.
    r.files.resize(sciezki.size());
    rownolegle(sciezki.size(), rdzenie(8), [&](std::size_t i) {
        if (!(o.stop && o.stop->load())) r.files[i] = _inspect(pamieci.opisy, sciezki[i], *uklad);
    });

    // Integrity: the decoder is single-threaded per file, so files run side by side.
    struct Werdykt {
        // At most one of the two is set: `uszkodzenie` for a damaged file, `niesprawdzony` when
        // the decoder could not check it. Neither is set for a sound file or one a stop left out.
        std::optional<std::string> uszkodzenie, niesprawdzony;
        std::string gdzie;
    };
    std::vector<Werdykt> werdykty(r.files.size());
    std::mutex postep_mutex;
    std::size_t zrobione = 0;
    rownolegle(r.files.size(), rdzenie(4), [&](std::size_t i) {
        if (o.stop && o.stop->load()) return;
        const auto& f = r.files[i];
        if (!f.reader_ok) {
            werdykty[i].uszkodzenie = NIECZYTELNY;
        } else {
            try {
                const auto z = integralnosc(f.path);
                if (!z.value("ok", false)) {
                    werdykty[i].uszkodzenie = z.value("opis", std::string());
                    werdykty[i].gdzie = _gdzie(z);
                }
            } catch (const dekoder::BladDekodera& e) {
                werdykty[i].niesprawdzony = e.detail;
            }
        }
        if (!o.postep) return;
        // The lock covers both the counter and the callback, so callers see the counts rise one by
        // one. Exceptions from the callback are dropped so that a failed progress report cannot
        // end the scan.
        std::lock_guard l(postep_mutex);
        try {
            o.postep(++zrobione, r.files.size());
        } catch (...) {
        }
    });

    std::vector<std::string> uszkodzone;
    // Collected in one thread after the pass, so the lists follow the order of the files and not
    // the order in which workers finished.
    for (std::size_t i = 0; i < r.files.size(); ++i) {
        if (werdykty[i].uszkodzenie) {
            r.corrupt.emplace_back(r.files[i].path, *werdykty[i].uszkodzenie);
            if (!werdykty[i].gdzie.empty()) r.gdzie[r.files[i].path] = werdykty[i].gdzie;
            uszkodzone.push_back(r.files[i].path);
        }
        if (werdykty[i].niesprawdzony) r.niesprawdzone.emplace_back(r.files[i].path, *werdykty[i].niesprawdzony);
    }
    std::tie(r.duplicates, r.suspect_duplicates) = _find_duplicates(r.files, uszkodzone);

    for (const auto& f : r.files) {
        // Unreadable files are left out here and below: their cover and tags are unknown, not
        // missing.
        if (f.reader_ok && !f.okladka) r.missing_covers.push_back(f.path);
        if (f.reader_ok) {
            std::vector<std::string> brak;
            if (!f.artist) brak.push_back("ARTIST");
            if (!f.title) brak.push_back("TITLE");
            if (!brak.empty()) r.missing_tags.emplace_back(f.path, std::move(brak));
        }
        std::string format = f.ext.empty() ? f.ext : f.ext.substr(1);
        std::transform(format.begin(), format.end(), format.begin(), [](unsigned char c) { return std::toupper(c); });
        ++r.format_counts[format];
        r.total_size += f.size;
        r.total_duration += f.duration.value_or(0.0);
    }
    return r;
}

std::string _folder_sig(PamiecUkladu& uklady, const fs::path& folder) {
    try {
        return uklady.wczytaj(folder)->podpis;
    } catch (const std::exception&) {
        return "brak-folderu";
    }
}

// ---- background review ----

void Przeglad::zatrzymaj() { zadanie_.zatrzymaj(); }

void Przeglad::zamknij() {
    // Set before the job is closed, so a foreground `scan` watching this flag stops and
    // `odpowiedz` starts no new review. Nothing here clears it again.
    koniec_ = true;
    zadanie_.zamknij();
}

void Przeglad::zapomnij() { zadanie_.zapomnij(); }

std::shared_ptr<const HealthReport> Przeglad::raport(const std::string& podpis) {
    // Null when the memo holds no report for this signature.
    return zadanie_.wynik(podpis).value_or(nullptr);
}

// Forgetting comes before the memo is consulted, or `odswiez` would get the old report back. A
// remembered report is returned even during shutdown; only making a new one is refused.
StanPrzegladu Przeglad::odpowiedz(const std::function<fs::path()>& biezacy_folder, bool tlo, bool odswiez) {
    const auto folder = biezacy_folder();
    if (odswiez) zapomnij();
    const auto podpis = _folder_sig(pamieci_.uklady, folder);
    if (auto r = zadanie_.wynik(podpis)) return {std::move(*r), true, {}};
    if (!tlo) {
        OpcjeSkanu o;
        // A foreground review watches the shutdown flag alone, as it runs outside `zadanie_` and
        // `zatrzymaj` does not reach it.
        o.stop = &koniec_;
        auto r = std::make_shared<const HealthReport>(scan(pamieci_, folder, o));
        // A review cut short by shutdown is partial: never remembered as the library's report.
        if (koniec_) throw Blad(RodzajBledu::zajety, PRZERWANY);
        zadanie_.zapamietaj(podpis, r);
        return {std::move(r), false, {}};
    }
    if (koniec_) throw Blad(RodzajBledu::zajety, PRZERWANY);
    // A review that failed on this very library is reported, not restarted by
    // every poll; asking afresh (odswiez) forgot that error above.
    auto s = zadanie_.uruchom(podpis, [this, folder, biezacy_folder](RdzenZadania& z) -> std::optional<Raport> {
        OpcjeSkanu o;
        // The background review obeys the job's own stop flag. The job may outlast this call,
        // hence the captures of `folder` and `biezacy_folder` by value; `this` is a plain pointer,
        // so the object must live until the job ends.
        o.stop = &z.flaga_stopu();
        o.postep = [&z](std::size_t zrobione, std::size_t wszystkie) { z.postep(zrobione, wszystkie); };
        auto r = std::make_shared<const HealthReport>(scan(pamieci_, folder, o));
        // A report of a folder the user has meanwhile left is of no use.
        if (biezacy_folder() != folder) return std::nullopt;
        return r;
    });
    // Checked again because shutdown may have begun between the check above and the start of the
    // job.
    if (koniec_) throw Blad(RodzajBledu::zajety, PRZERWANY);
    return {nullptr, false, std::move(s)};
}

}  // namespace korvana::health
