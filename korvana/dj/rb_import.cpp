/*
 * Turns a collection XML into WpisRekordbox records, ties them to library files, saves them, and
 * later compares the saved records with cached analyses. wczytaj_xml collects raw tracks from the
 * reader's element events; only after the last event does it fill in the grid, ask the matcher for
 * a file and remove automatic cues. scal supplies that matcher, notes its answers by position and
 * hands the matched records to zapamietaj in one call. przeglad needs no XML, just the saved
 * records and the cache. Wyslane and NazwyBiblioteki hold the costly lookups, so one import loads
 * each at most once.
 */
#include "korvana/dj/rb_import.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tonacja.h"
#include "korvana/dj/rb_xml.h"
#include "korvana/uzytkownik/magazyn_plikow.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::rbimport {

namespace fs = std::filesystem;

namespace {

using Atrybuty = std::map<std::string, std::string>;

std::string _atr(const Atrybuty& a, const char* nazwa) {
    const auto it = a.find(nazwa);
    return it == a.end() ? std::string() : it->second;
}

// Missing, empty, "0.000000" (Rekordbox's "not set") or unreadable: absent.
std::optional<double> _liczba(const Atrybuty& a, const char* nazwa) {
    const auto tekst = przytnij(_atr(a, nazwa));
    if (tekst.empty() || tekst == "0.000000") return std::nullopt;
    const auto x = parsuj_liczbe(tekst);
    if (!x || !std::isfinite(*x)) return std::nullopt;
    return x;
}

std::optional<int> _calkowita(const Atrybuty& a, const char* nazwa) {
    const auto x = _liczba(a, nazwa);
    // Casting a double outside the range of int is undefined, so such values are dropped before
    // the cast. Within range the fraction is cut toward zero: "3.9" gives 3 and "-3.9" gives -3.
    if (!x || std::abs(*x) >= static_cast<double>(std::numeric_limits<int>::max())) return std::nullopt;
    return static_cast<int>(std::trunc(*x));
}

std::optional<double> _czas(const Atrybuty& a, const char* nazwa) {
    const auto t = _liczba(a, nazwa);
    // A negative time is treated like a missing one, so callers test a single condition: _znacznik
    // drops a mark whose Start is negative, but keeps one whose End is negative as a mark without
    // an end.
    return t && *t >= 0.0 ? t : std::nullopt;
}

// Builds "#RRGGBB" from three decimal attributes, or an empty string when one of them is missing
// or out of range, so a colour is never half known. Red 40, Green 226, Blue 20 gives "#28E214".
std::string _kolor(const Atrybuty& a) {
    int rgb[3];
    const char* nazwy[] = {"Red", "Green", "Blue"};
    for (int i = 0; i < 3; ++i) {
        const auto tekst = przytnij(_atr(a, nazwy[i]));
        // At most three digits and nothing else: this keeps std::stoi from throwing on text or on
        // a number too long for int, and leaves only the 255 limit to check afterwards.
        if (tekst.empty() || tekst.size() > 3 || !std::all_of(tekst.begin(), tekst.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return {};
        rgb[i] = std::stoi(tekst);
        if (rgb[i] > 255) return {};
    }
    char k[8];
    std::snprintf(k, sizeof k, "#%02X%02X%02X", rgb[0], rgb[1], rgb[2]);
    return k;
}

std::optional<Znacznik> _znacznik(const Atrybuty& a) {
    const auto start = _czas(a, "Start");
    if (!start) return std::nullopt;
    Znacznik z;
    z.start_s = *start;
    z.koniec_s = _czas(a, "End");
    // A mark without a usable Num becomes -1, which przeglad does not count as a hot cue. An
    // absent Type becomes "0", the one type _kandydat accepts.
    z.num = _calkowita(a, "Num").value_or(-1);
    const auto typ = _atr(a, "Type");
    z.typ = typ.empty() ? "0" : typ;
    z.nazwa = _atr(a, "Name");
    z.kolor = _kolor(a);
    return z;
}

bool _wlasny_produkt(const Atrybuty& a) {
    const auto nazwa = _atr(a, "Name");
    if (male_litery(nazwa) == "korvana") return true;
    // What the system's earlier versions signed their files with.
    return nazwa == "rekordbox" && _atr(a, "Version") == "6.0.0" && _atr(a, "Company") == "AlphaTheta";
}

// A track as read, with its TEMPO attributes still unparsed. They wait here because whether the
// grid is used depends on the PRODUCT element, and that is settled only once the whole document
// has been read.
struct Surowy {
    WpisRekordbox wpis;
    std::vector<Atrybuty> tempa;
};

WpisRekordbox _wpis(const Atrybuty& a) {
    WpisRekordbox w;
    w.location = rbxml::_sciezka_z_location(_atr(a, "Location"));
    w.artist = _atr(a, "Artist");
    w.title = _atr(a, "Name");
    w.bpm = _liczba(a, "AverageBpm");
    w.tonality = _atr(a, "Tonality");
    w.kolor = _atr(a, "Colour");
    w.ocena = _calkowita(a, "Rating");
    w.odtworzen = _calkowita(a, "PlayCount");
    w.komentarz = _atr(a, "Comments");
    return w;
}

// The beat of the bar the marker falls on; anything but 1 to 4 is read as a downbeat.
int _battito(const Atrybuty& tempo) {
    const auto b = _calkowita(tempo, "Battito");
    return b && *b >= 1 && *b <= 4 ? *b : 1;
}

void _siatka(WpisRekordbox& w, const std::vector<Atrybuty>& tempa) {
    if (tempa.empty()) return;
    // The first marker alone sets the first beat and the bar position, even when its Bpm is
    // unreadable and the loop below leaves it out of w.tempa. Its tempo is used for the track only
    // if AverageBpm gave none.
    const auto& pierwsze = tempa.front();
    w.first_beat_s = _czas(pierwsze, "Inizio");
    w.battito = _battito(pierwsze);
    if (!w.bpm) w.bpm = _liczba(pierwsze, "Bpm");
    for (const auto& t : tempa) {
        const auto inizio = _czas(t, "Inizio");
        const auto bpm = _liczba(t, "Bpm");
        if (!inizio || !bpm) continue;
        const auto metro = _atr(t, "Metro");
        w.tempa.push_back({*inizio, *bpm, metro.empty() ? "4/4" : metro, _battito(t)});
    }
}

// The sent cues of every file, read once per collection and only when needed.
class Wyslane {
public:
    // The reference points into the loaded map or at brak_, so it is valid for as long as this
    // object lives. The map is not changed after loading, and sent times saved meanwhile are not
    // seen.
    const CzasyCue& dla(const fs::path& plik) {
        if (!wszystkie_) wszystkie_ = wszystkie_wyslane();
        const auto it = wszystkie_->find(klucz_pliku(plik));
        return it == wszystkie_->end() ? brak_ : it->second;
    }

private:
    std::optional<std::map<std::string, CzasyCue>> wszystkie_;
    const CzasyCue brak_;
};

void _bez_cue_korvany(WpisRekordbox& w, bool wlasny, const std::optional<fs::path>& plik, Wyslane& wyslane) {
    // For the system's own file znane stays empty: there _cue_korvany goes by the mark's shape
    // alone. Otherwise it is filled at the first candidate and reused for the track's remaining
    // marks. With no matched file it is filled with an empty set, so nothing matches and the marks
    // are kept.
    std::optional<CzasyCue> znane;
    std::vector<Znacznik> zostaja;
    for (auto& z : w.znaczniki) {
        // The known times cost a cache read: only for marks that could be ours.
        if (!wlasny && !znane && _kandydat(z))
            znane = plik ? _wartosci_korvany(*plik, wyslane.dla(*plik)) : CzasyCue{};
        if (_cue_korvany(z, wlasny, znane ? &*znane : nullptr))
            ++w.pominiete_cue_korvany;
        else
            zostaja.push_back(std::move(z));
    }
    w.znaczniki = std::move(zostaja);
    std::stable_sort(w.znaczniki.begin(), w.znaczniki.end(),
                     [](const Znacznik& a, const Znacznik& b) { return a.start_s < b.start_s; });
}

std::string _bazowa(std::string_view sciezka) {
    // Both separators count, since the path may have been written on another system:
    // "C:\Muzyka\a.mp3" and "/Muzyka/a.mp3" both give "a.mp3". A path ending in a separator gives
    // an empty name, which _dopasuj rejects.
    const auto poz = sciezka.find_last_of("/\\");
    return std::string(poz == sciezka.npos ? sciezka : sciezka.substr(poz + 1));
}

// Library tracks by file name, listed on first use (only a location that is
// not there needs it); a name two tracks share finds nothing.
class NazwyBiblioteki {
public:
    NazwyBiblioteki(PamiecUkladu& uklady, const fs::path& folder) : uklady_(uklady), folder_(folder) {}

    std::optional<fs::path> znajdz(const std::string& nazwa) {
        if (!indeks_) {
            // The empty index is put in place before loading, so a missing folder is tried once
            // and later lookups simply find nothing.
            indeks_.emplace();
            try {
                *indeks_ = utwory_po_nazwie(*uklady_.wczytaj(folder_));
            } catch (const Blad&) {
                // no library folder: nothing to look in
            }
        }
        const auto it = indeks_->find(nazwa);
        if (it == indeks_->end() || !it->second) return std::nullopt;
        return fs::path(*it->second);
    }

private:
    PamiecUkladu& uklady_;
    fs::path folder_;
    std::optional<std::unordered_map<std::string, std::optional<std::string>>> indeks_;
};

std::optional<fs::path> _dopasuj(const WpisRekordbox& wpis, NazwyBiblioteki& nazwy) {
    if (wpis.location.empty()) return std::nullopt;
    std::error_code ec;
    if (fs::is_regular_file(wpis.location, ec)) return fs::absolute(wpis.location, ec).lexically_normal();
    const auto bazowa = _bazowa(wpis.location);
    return bazowa.empty() ? std::nullopt : nazwy.znajdz(bazowa);
}

}  // namespace

std::vector<WpisRekordbox> wczytaj_xml(const fs::path& xml, const Dopasowanie& dopasowanie) {
    bool wlasny = false;
    std::vector<Surowy> surowe;
    // Depth of the open TRACK, or -1 outside one. TEMPO and POSITION_MARK are accepted only while
    // it is set, which also guarantees that surowe.back() exists and is their track.
    int glebokosc_utworu = -1;  // inside a TRACK with a Location
    rbxml::czytaj(xml, [&](const rbxml::Element& e) {
        if (e.koniec) {
            // Compared by depth, so the end of a nested element does not close the track; only an
            // end at the track's own level does.
            if (e.glebokosc == glebokosc_utworu) glebokosc_utworu = -1;
            return;
        }
        if (e.nazwa == "PRODUCT") {
            wlasny = wlasny || _wlasny_produkt(e.atrybuty);
        } else if (e.nazwa == "TRACK") {
            // Playlist references carry a Key, not a Location.
            if (!e.atrybuty.contains("Location")) return;
            surowe.push_back({_wpis(e.atrybuty), {}});
            // A self-closed TRACK has no children, so it must not stay open and collect the marks
            // of whatever follows.
            glebokosc_utworu = e.pusty ? -1 : e.glebokosc;
        } else if (glebokosc_utworu >= 0 && e.nazwa == "TEMPO") {
            surowe.back().tempa.push_back(e.atrybuty);
        } else if (glebokosc_utworu >= 0 && e.nazwa == "POSITION_MARK") {
            if (auto z = _znacznik(e.atrybuty)) surowe.back().wpis.znaczniki.push_back(std::move(*z));
        }
    });
    std::vector<WpisRekordbox> wpisy;
    wpisy.reserve(surowe.size());
    Wyslane wyslane;
    for (auto& [w, tempa] : surowe) {
        w.zrodlo = wlasny ? "korvana" : "rekordbox";
        // The system's own file carries the system's own grid: nothing to learn.
        if (!wlasny) _siatka(w, tempa);
        std::optional<fs::path> plik;
        if (dopasowanie)
            plik = dopasowanie(w);
        else if (!w.location.empty())
            plik = fs::path(w.location);
        // The matcher has already run, once per entry and in document order; scal relies on that
        // to pair its files with the returned records. It therefore sees the marks before the
        // automatic ones are removed.
        _bez_cue_korvany(w, wlasny, plik, wyslane);
        wpisy.push_back(std::move(w));
    }
    return wpisy;
}

std::optional<fs::path> dopasuj(const WpisRekordbox& wpis, PamiecUkladu& uklady, const fs::path& folder) {
    // The name index lives for this one call, so matching many entries this way could list the
    // library again for each; scal shares one index instead.
    NazwyBiblioteki nazwy(uklady, folder);
    return _dopasuj(wpis, nazwy);
}

std::string _etykieta(const WpisRekordbox& w) {
    std::string_view s;
    const std::string razem = w.artist + " — " + w.title;
    s = razem;
    constexpr std::string_view KRESKA = "—";
    // Strips blanks and dashes from both ends until a pass changes nothing. An empty artist with
    // the title "Noc" starts as " — Noc" and loses the blank, the dash, then the second blank,
    // leaving "Noc". With both fields empty nothing is left and the location is used.
    for (bool zmiana = true; zmiana;) {
        zmiana = false;
        for (auto z : {std::string_view(" "), KRESKA}) {
            if (s.starts_with(z)) s.remove_prefix(z.size()), zmiana = true;
            if (s.ends_with(z)) s.remove_suffix(z.size()), zmiana = true;
        }
    }
    return s.empty() ? w.location : std::string(s);
}

void to_json(json& j, const Podsumowanie& p) {
    j = json{{"w_xml", p.w_xml},
             {"dopasowane", p.dopasowane},
             {"z_reczna_praca", p.z_reczna_praca},
             {"cue_korvany_pominiete", p.cue_korvany_pominiete},
             {"plik_korvany", p.plik_korvany},
             {"nieodnalezione", p.nieodnalezione},
             {"nieodnalezionych", p.nieodnalezionych}};
}

Podsumowanie scal(const fs::path& xml, PamiecUkladu& uklady, const fs::path& folder) {
    std::vector<std::optional<fs::path>> pliki;
    NazwyBiblioteki nazwy(uklady, folder);
    const auto wpisy = wczytaj_xml(xml, [&](const WpisRekordbox& w) {
        pliki.push_back(_dopasuj(w, nazwy));
        return pliki.back();
    });
    Podsumowanie p;
    p.w_xml = wpisy.size();
    // all_of is true for an empty list, so without the first test an XML with no tracks would be
    // reported as the system's own.
    p.plik_korvany = !wpisy.empty() && std::all_of(wpisy.begin(), wpisy.end(), [](const WpisRekordbox& w) {
        return w.zrodlo == "korvana";
    });
    std::map<fs::path, WpisRekordbox> nowe;
    for (std::size_t i = 0; i < wpisy.size(); ++i) {
        const auto& w = wpisy[i];
        if (!pliki[i]) {
            // The list stops at the limit while the count goes on: 23 unmatched entries give 20
            // labels and a count of 23.
            if (p.nieodnalezione.size() < MAKS_NIEODNALEZIONYCH) p.nieodnalezione.push_back(_etykieta(w));
            ++p.nieodnalezionych;
            continue;
        }
        // When two entries match the same file the later one replaces the earlier, yet both are
        // counted, so dopasowane can exceed the number of records saved.
        nowe[*pliki[i]] = w;
        ++p.dopasowane;
        p.z_reczna_praca += w.reczna_praca();
        p.cue_korvany_pominiete += static_cast<std::size_t>(w.pominiete_cue_korvany);
    }
    zapamietaj(nowe);
    return p;
}

Przeglad przeglad() {
    Przeglad p;
    for (const auto& [klucz, w] : wszystkie()) {
        std::error_code ec;
        const fs::path plik(klucz);
        // A remembered file that is gone from disk adds to no figure at all, the track count
        // included.
        if (!fs::is_regular_file(plik, ec)) continue;
        ++p.utworow;
        p.hot_cue += static_cast<std::size_t>(
            std::count_if(w.znaczniki.begin(), w.znaczniki.end(), [](const Znacznik& z) { return z.num >= 0; }));
        p.z_kolorem += !w.kolor.empty();
        p.z_ocena += w.ocena.has_value();
        p.zmienne_tempo += w.tempa.size() > 1;

        std::optional<harmonic::TrackAnalysis> a;
        try {
            if (const auto zapisany = cache::wez(plik, harmonic::W_CACHE)) a = zapisany->get<harmonic::TrackAnalysis>();
        } catch (const std::exception&) {
            // an unreadable record is no analysis
        }
        // Without a cached analysis there is nothing to compare, but the track has already been
        // counted in the totals above.
        if (!a) continue;
        if (a->bpm > 0.0 && w.bpm && *w.bpm > 0.0 && std::abs(a->bpm - *w.bpm) > 1.0) {
            // The threshold used the unrounded tempos; rounding is for display. The last field
            // marks a half or double reading within 2 BPM: ours 87.0 against 174.0 gives |2 * 87 -
            // 174| = 0, so it is true.
            const double nasze = a->bpm, rb = *w.bpm;
            p.rozbieznosci.push_back({plik, "BPM", numeryka::zaokraglij(nasze, 1), numeryka::zaokraglij(rb, 1),
                                      std::abs(nasze - 2.0 * rb) <= 2.0 || std::abs(2.0 * nasze - rb) <= 2.0});
        }
        // Both keys are compared after conversion, so the same key in two notations is no
        // disagreement. The entry reports the remembered text as it was written.
        const auto nasz_klucz = tonacja_camelot(a->camelot);
        if (nasz_klucz && !przytnij(w.tonality).empty() && tonacja_camelot(w.tonality) != nasz_klucz)
            p.rozbieznosci.push_back({plik, "tonacja", *nasz_klucz, w.tonality, false});
    }
    return p;
}

}  // namespace korvana::rbimport
