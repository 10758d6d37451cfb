// The structural verdict: the wanted track and each reading of a file compared
// field by field (artist, title without additions, version words, length).
#include <algorithm>
#include <cmath>

#include "korvana/playlisty/matcher_czesci.h"
#include "korvana/playlisty/matcher_slowa.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {

namespace {

Zbior _zbior(const std::vector<std::string>& slowa) { return {slowa.begin(), slowa.end()}; }

// Takes the first set by value, so the union grows in that copy and the caller's sets stay as they
// were.
Zbior _suma(Zbior a, const Zbior& b) {
    a.insert(b.begin(), b.end());
    return a;
}

// One way to read a title: core holds the words that must agree, ver the words left for the
// version comparison.
struct Wariant {
    Zbior core;
    std::vector<std::string> ver;
};

// A bracketed addition is tried once as a version note and once as part of the title.
std::vector<Wariant> _title_variants(const _Title& t) {
    // Core {a}, ver [x] and extra [y] give two readings: {a} with [x, y], then {a, y} with [x].
    // Without extra words the second would equal the first, so it is not built.
    std::vector<std::string> ver_extra = t.ver;
    ver_extra.insert(ver_extra.end(), t.extra.begin(), t.extra.end());
    std::vector<Wariant> w{{_zbior(t.core), std::move(ver_extra)}};
    if (!t.extra.empty()) {
        auto core = _zbior(t.core);
        core.insert(t.extra.begin(), t.extra.end());
        w.push_back({std::move(core), t.ver});
    }
    return w;
}

bool _klucz_camelot(std::string_view s) {
    static const Wyrazenie KLUCZ(R"(^\d{1,2}[ab]$)");
    return KLUCZ.szukaj(s);
}

// Compares words as sets, so order and repeats do not matter, and an artist word found on one side
// alone is no difference.
bool _same_title(const Zbior& chciany, Zbior plik, const Zbior& artysci) {
    if (chciany.empty()) return false;
    // Key or tempo words in file names say nothing about the title.
    std::erase_if(plik, [&](const std::string& s) {
        // A number or key that the wanted title itself contains must stay, or the check below
        // would miss it in the file.
        return !chciany.contains(s) && (_same_digits(s) || _klucz_camelot(s));
    });
    for (const auto& s : chciany)
        if (!plik.contains(s) && !artysci.contains(s)) return false;
    for (const auto& s : plik)
        if (!chciany.contains(s) && !artysci.contains(s)) return false;
    // At least one wanted word must not be an artist word. Otherwise wanted {x} by artist x would
    // pass both loops even against an empty file title.
    return std::any_of(chciany.begin(), chciany.end(), [&](const auto& s) { return !artysci.contains(s); });
}

// Length words are kept apart because _compare may forgive a difference in them when the durations
// agree; a difference in nazwane is final.
struct SlowaWersji {
    Zbior nazwane, dlugosc;
};

SlowaWersji _version_words(const std::vector<std::string>& slowa, const Zbior& artysci) {
    SlowaWersji w;
    for (const auto& s : slowa) {
        if (artysci.contains(s) || _GENERIC_VER.contains(s) || _same_digits(s)) continue;
        (_LENGTH_VER.contains(s) ? w.dlugosc : w.nazwane).insert(s);
    }
    return w;
}

Zbior _artysci_tytulu(std::string_view artysta, const _Title& t) {
    auto a = _artist_words(artysta);
    for (const auto& g : t.feat) a.merge(_artist_words(g));
    return a;
}

}  // namespace

_Want _want(const Track& utwor) {
    _Want w;
    std::string artysta = utwor.artist;
    // With an empty artist, the credits [A, B] become "A, B".
    if (przytnij(artysta).empty()) {
        for (const auto& a : utwor.artists) artysta += (artysta.empty() ? "" : ", ") + a;
    }
    w.names = _artist_names(artysta);
    w.title = _parse_title(utwor.title);
    w.all_artist = _artysci_tytulu(artysta, w.title);
    // A zero or negative length stays absent, so _compare treats it as unknown.
    if (utwor.duration_s && *utwor.duration_s > 0) w.duration = utwor.duration_s;
    return w;
}

std::vector<_View> _views(std::string_view nazwa, std::string_view tag_artist, std::string_view tag_title,
                          std::string_view folder) {
    const auto z_nazwy = _split_stem(nazwa);
    // Artist words from the tag and from the file name back each view, whichever of the two
    // supplied its title.
    const auto zrodla = _suma(_artist_words(tag_artist), _artist_words(z_nazwy.artist));
    Zbior slowa_folderu;
    for (auto& s : _words(folder))
        if (!_same_digits(s)) slowa_folderu.insert(std::move(s));
    std::string artysta_folderu = _split_stem(folder).artist;
    // A folder on this list does not count as naming an artist, though its words stay in
    // slowa_folderu.
    if (_NOT_ARTISTS.contains(male_litery(przytnij(artysta_folderu)))) artysta_folderu.clear();
    const bool folder_nazywa = !_artist_words(artysta_folderu).empty();

    std::vector<_View> widoki;
    auto dodaj = [&](std::string_view artysta, std::string_view tytul) {
        _View v;
        v.title = _parse_title(tytul);
        v.artist = _artysci_tytulu(artysta, v.title);
        v.evidence = _suma(v.artist, zrodla);
        // Version and bracket words count as evidence too, so a credited artist who appears just
        // in the title's addition can still be found.
        v.evidence.insert(v.title.ver.begin(), v.title.ver.end());
        v.evidence.insert(v.title.extra.begin(), v.title.extra.end());
        v.folder = slowa_folderu;
        v.named = !v.artist.empty() || !zrodla.empty() || folder_nazywa;
        widoki.push_back(std::move(v));
    };
    if (!przytnij(tag_title).empty()) {
        dodaj(tag_artist, tag_title);
        if (auto z_tytulu = _split_stem(tag_title); !z_tytulu.artist.empty() && !z_tytulu.title.empty())
            dodaj(z_tytulu.artist, z_tytulu.title);
    }
    // The file name's view is added unconditionally, so the result is never empty, even without
    // tags.
    dodaj(z_nazwy.artist, z_nazwy.title);
    return widoki;
}

// Returns 0 for no match, 1 for the right track in another version and 2 for the same version.
int _compare(const _Want& chciany, const _View& widok, std::optional<double> dlugosc_pliku) {
    const Zbior artysci = _suma(chciany.all_artist, widok.artist);

    // These point into the two variant vectors below, which must stay alive and unchanged until
    // the version words are read.
    const std::vector<std::string>* wersja_chciana = nullptr;
    const std::vector<std::string>* wersja_pliku = nullptr;
    const auto warianty_chciane = _title_variants(chciany.title);
    const auto warianty_pliku = _title_variants(widok.title);
    // The first matching pair wins. Wanted core {song} with extra [foo] against file core {song,
    // foo} fails on the first reading and matches on the second, leaving foo out of the version
    // words.
    for (const auto& wc : warianty_chciane) {
        for (const auto& wp : warianty_pliku)
            if (_same_title(wc.core, wp.core, artysci)) {
                wersja_chciana = &wc.ver;
                wersja_pliku = &wp.ver;
                break;
            }
        if (wersja_chciana) break;
    }
    if (!wersja_chciana) return 0;

    std::vector<Zbior> imiona = chciany.names;
    if (imiona.empty() && !chciany.all_artist.empty()) imiona.push_back(chciany.all_artist);
    const Zbior widac = _suma(widok.evidence, widok.folder);
    // One credited artist suffices.
    const bool znany = std::any_of(imiona.begin(), imiona.end(), [&](const Zbior& imie) {
        return std::all_of(imie.begin(), imie.end(), [&](const auto& s) { return widac.contains(s); });
    });
    // A file that names some other artist is rejected here. With no wanted artist at all, znany is
    // false as well, so the length rule for anonymous files decides.
    if (!znany && !imiona.empty() && widok.named) return 0;

    const auto wc = _version_words(*wersja_chciana, artysci);
    const auto wp = _version_words(*wersja_pliku, artysci);
    std::optional<double> roznica;
    if (chciany.duration && dlugosc_pliku && *dlugosc_pliku > 0) roznica = std::abs(*dlugosc_pliku - *chciany.duration);

    bool ta_sama_wersja;
    // Different named words settle it whatever the lengths. After that a known difference must
    // stay within SAME_VERSION_MAX_DELTA_S, and unequal length words pass only within
    // EQUAL_LENGTH_S; with a length unknown, the length words must be equal.
    if (wc.nazwane != wp.nazwane) ta_sama_wersja = false;
    else if (roznica) ta_sama_wersja = *roznica <= SAME_VERSION_MAX_DELTA_S && (wc.dlugosc == wp.dlugosc || *roznica <= EQUAL_LENGTH_S);
    else ta_sama_wersja = wc.dlugosc == wp.dlugosc;

    // An anonymous file counts only when its length agrees, and then as this very version.
    if (!znany) return ta_sama_wersja && roznica && *roznica <= EQUAL_LENGTH_S ? 2 : 0;
    return ta_sama_wersja ? 2 : 1;
}

// The best view decides, 2 being the highest verdict, so the search can stop there. An empty list
// gives 0.
int _judge(const _Want& chciany, const std::vector<_View>& widoki, std::optional<double> dlugosc_pliku) {
    int najlepszy = 0;
    for (const auto& v : widoki) {
        najlepszy = std::max(najlepszy, _compare(chciany, v, dlugosc_pliku));
        if (najlepszy == 2) break;
    }
    return najlepszy;
}

}  // namespace korvana::playlisty
