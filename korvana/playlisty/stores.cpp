/*
 * Turns a track's search text into store search links and puts them in the order to offer them.
 * buy_links encodes the text once per style, then lets is_unofficial and is_dance, two pattern
 * tests on the same text, choose the stores and their order. sklepy adds display names to that
 * result. No request is made and no state is kept beyond the compiled patterns.
 */
#include "korvana/playlisty/stores.h"

#include "korvana/wspolne/http_klient.h"

#include <cctype>
#include <string_view>

#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

std::string_view _nazwa(std::string_view id) {
    if (id == "beatport") return "Beatport";
    if (id == "bandcamp") return "Bandcamp";
    if (id == "qobuz") return "Qobuz";
    if (id == "apple") return "Apple Music";
    if (id == "soundcloud") return "SoundCloud";
    return id;
}

// Form style (query values) keeps "_.-~" and writes spaces as "+";
// otherwise only ASCII letters and digits stay.
std::string _procenty(std::string_view tekst, bool formularz) {
    return formularz ? zakoduj_procentowo(tekst, "_.-~", true) : zakoduj_procentowo(tekst);
}

}  // namespace

bool is_unofficial(const Track& utwor) {
    // The lookbehinds apply to "edit" alone: "radio edit" and "club edit" do not match, "anna
    // edit" does, and "bootleg" matches anywhere as a whole word.
    static const Wyrazenie NIEOFICJALNY(
        R"(\b(?:bootleg|mashup|mash-up|flip|rework)\b|(?<!radio )(?<!extended )(?<!club )(?<!single )(?<!album )\bedit\b)",
        true);
    return NIEOFICJALNY.szukaj(utwor.query());
}

bool is_dance(const Track& utwor) {
    // A bare "mix" needs a closing bracket right after it, so "(night mix)" matches and "mix tape"
    // does not. Here just "radio" rules out "edit", so "club edit" counts as dance without being
    // unofficial.
    static const Wyrazenie KLUBOWY(
        R"(\b(?:extended|remix|dub|vip|rework|techno|house|trance|hardstyle|bootleg|original mix|club mix)\b)"
        R"(|(?<!radio )\bedit\b|\bmix\))",
        true);
    return KLUBOWY.szukaj(utwor.query());
}

std::vector<std::pair<std::string, std::string>> buy_links(const Track& utwor) {
    const std::string q = _procenty(utwor.query(), true);
    // Qobuz takes the text as part of the path, hence the trimming and the stricter encoding.
    const std::pair<std::string, std::string> beatport{"beatport", "https://www.beatport.com/search?q=" + q},
        bandcamp{"bandcamp", "https://bandcamp.com/search?q=" + q + "&item_type=t"},
        qobuz{"qobuz", "https://www.qobuz.com/us-en/search/tracks/" + _procenty(przytnij(utwor.query()), false)},
        apple{"apple", "https://music.apple.com/search?term=" + q},
        soundcloud{"soundcloud", "https://soundcloud.com/search?q=" + q};
    std::vector<std::pair<std::string, std::string>> wynik;
    // SoundCloud is offered for unofficial tracks alone, and first: they get five links, the
    // others four.
    if (is_unofficial(utwor)) wynik.push_back(soundcloud);
    if (is_dance(utwor))
        wynik.insert(wynik.end(), {beatport, bandcamp, qobuz, apple});
    else
        wynik.insert(wynik.end(), {qobuz, apple, beatport, bandcamp});
    return wynik;
}

std::vector<Sklep> sklepy(const Track& utwor) {
    std::vector<Sklep> wynik;
    for (auto& [id, url] : buy_links(utwor)) wynik.push_back({id, std::string(_nazwa(id)), std::move(url)});
    return wynik;
}

}  // namespace korvana::playlisty
