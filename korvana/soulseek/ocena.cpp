/*
 * Grades a search candidate by a run of checks, where the first one to fail ends the grading with
 * an empty answer. Title and file name are split into words and parted into core words, which
 * identify the track, and version words, which must agree exactly. What passes is then settled by
 * its length.
 */
#include "korvana/soulseek/ocena.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include "korvana/biblioteka/slowa.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::poszukiwacz {
namespace {

constexpr std::array<std::string_view, 8> ROZSZERZENIA = {".mp3", ".flac", ".wav", ".aiff",
                                                          ".aif", ".m4a",  ".ogg", ".opus"};

// Words that name a version of a recording; "extended" alone does not change it.
const Slowa& _wersje() {
    static const Slowa slowa = [] {
        Slowa s = MIX_WORDS;
        s.insert({"demo", "live", "short", "karaoke", "reprise", "acoustic", "unplugged"});
        return s;
    }();
    return slowa;
}
constexpr std::string_view NEUTRALNE = "extended";

// Skipping "extended" lets "Song (Extended Live)" and "Song (Live)" both give {live}.
Slowa _sygnatura(const std::vector<std::string>& tokeny) {
    Slowa s;
    for (const auto& t : tokeny)
        if (_wersje().contains(t) && t != NEUTRALNE) s.insert(t);
    return s;
}

Slowa _rdzen(const std::vector<std::string>& tokeny) {
    Slowa s;
    for (const auto& t : tokeny)
        if (!_wersje().contains(t)) s.insert(t);
    return s;
}

// A single character or a number, such as the track number "03", does not count against a
// candidate.
bool _nieistotne(const std::string& slowo) {
    return liczba_znakow(slowo) <= 1 || std::all_of(slowo.begin(), slowo.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string _bez_rozszerzenia(const std::string& nazwa) {
    const auto kropka = nazwa.rfind('.');
    return kropka == std::string::npos ? nazwa : nazwa.substr(0, kropka);
}

}  // namespace

std::string ocena(const json& kandydat, const std::string& artist, const std::string& title,
                  std::optional<double> duration_s) {
    const auto sciezka = male_litery(tekst_pola(kandydat, "path").value_or(""));
    if (std::none_of(ROZSZERZENIA.begin(), ROZSZERZENIA.end(), [&](std::string_view r) { return sciezka.ends_with(r); }))
        return "";

    const auto tytul = normalize(title);
    const auto chciany = _rdzen(tytul);
    // A title of version words alone, such as "Live", has no core, and std::includes accepts an
    // empty set for every file name.
    if (chciany.empty()) return "";

    // The whole title must stand in the file name itself, not in its folders.
    const auto tokeny = normalize(_bez_rozszerzenia(tekst_pola(kandydat, "filename").value_or("")));
    const auto rdzen = _rdzen(tokeny);
    // std::includes needs both ranges sorted, so Slowa has to stay an ordered set.
    if (!std::includes(rdzen.begin(), rdzen.end(), chciany.begin(), chciany.end())) return "";

    const auto artysta_tokeny = normalize(artist);
    const Slowa artysta(artysta_tokeny.begin(), artysta_tokeny.end());
    // A missing artist_match counts as 0 and rejects; with no artist wanted the check is skipped.
    if (!artysta.empty() && liczba_pola(kandydat, "artist_match").value_or(0.0) < 0.5) return "";

    int obce = 0;
    for (const auto& slowo : rdzen)
        if (!chciany.contains(slowo) && !artysta.contains(slowo) && !_nieistotne(slowo)) ++obce;
    if (obce >= 2) return "";

    if (_sygnatura(tytul) != _sygnatura(tokeny)) return "";

    if (!duration_s) return DO_POTWIERDZENIA;
    const auto dlugosc = liczba_pola(kandydat, "length_s");
    if (!dlugosc) return DO_POTWIERDZENIA;
    const double roznica = std::abs(*dlugosc - *duration_s);
    // Against a wanted 200 s, 203 s is sure, 204 s goes to the user and 206 s is rejected.
    if (roznica <= 3.0) return PEWNE;
    if (roznica > 5.0) return "";
    return DO_POTWIERDZENIA;
}

}  // namespace korvana::poszukiwacz
