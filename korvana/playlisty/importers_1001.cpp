// 1001tracklists: a DJ set's tracks from the page's microdata.
#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::playlisty {
namespace {

constexpr std::string_view ZNACZNIK = "itemprop=\"tracks\"";
constexpr std::size_t KAWALEK_ZNAKOW = 6000;

bool _zaczyna_sie_od(std::string_view tekst, std::string_view poczatek) {
    return tekst.size() >= poczatek.size() && male_litery(tekst.substr(0, poczatek.size())) == male_litery(poczatek);
}

// `content` of the first meta element written as: itemprop="{wlasnosc}" content="…"
std::string _wlasnosc(std::string_view kawalek, std::string_view wlasnosc) {
    const std::string wzor = "itemprop=\"" + std::string(wlasnosc) + "\" content=";
    for (auto p = kawalek.find(wzor); p != std::string_view::npos; p = kawalek.find(wzor, p + 1)) {
        // The nearest "<" before the match opens the element the attribute belongs to; a match in
        // another kind of element is passed over.
        const auto tag = kawalek.rfind('<', p);
        if (tag == std::string_view::npos || !_zaczyna_sie_od(kawalek.substr(tag), "<meta")) continue;
        std::size_t a = p + wzor.size();
        if (a >= kawalek.size() || (kawalek[a] != '"' && kawalek[a] != '\'')) continue;
        const auto b = kawalek.find(kawalek[a], a + 1);
        if (b == std::string_view::npos) continue;
        // Entities are decoded after the closing quote is found, so an encoded quote inside the
        // value does not end it early.
        return przytnij(html_tekst(kawalek.substr(a + 1, b - a - 1)));
    }
    return {};
}

}  // namespace

Lista from_1001tracklists(const Hosty& hosty, std::string_view link) {
    // Only the path of the pasted link is used; the host comes from the table.
    const std::string strona =
        _fetch(hosty, hosty.adres(Usluga::tysiac, sciezka_linku(Usluga::tysiac, link, "1001tracklists")));
    const std::string_view widok = strona;
    std::vector<Track> utwory;
    for (auto p = widok.find(ZNACZNIK); p != std::string_view::npos;) {
        p += ZNACZNIK.size();
        // A track's data runs from its marker to the next one. For the last track this is npos,
        // which the min below turns into the end of the page.
        const auto nastepny = widok.find(ZNACZNIK, p);
        // Bytes enough for the characters, then cut by characters.
        const std::string kawalek = pierwsze_znaki(
            widok.substr(p, std::min(nastepny, widok.size()) - p).substr(0, 4 * KAWALEK_ZNAKOW), KAWALEK_ZNAKOW);
        // Advanced before the checks below, so that their continue moves on to the next track;
        // npos ends the loop.
        p = nastepny;

        const std::string name = _wlasnosc(kawalek, "name");
        if (name.empty()) continue;
        std::string artist = _wlasnosc(kawalek, "byArtist"), title;
        // The listed artist is tried first because it may itself contain " - ": with artist "A -
        // B" and name "A - B - C" the title is "C". Otherwise the name is split, and for artist
        // "X" a split into "X & Y" and "Z" gives the fuller credit "X & Y". A credit that does not
        // begin with the listed artist leaves that artist in place and supplies just the title.
        if (!artist.empty() && _zaczyna_sie_od(name, artist + " - ")) {
            title = name.substr(artist.size() + 3);
        } else if (auto para = split_artist_title(name)) {
            // A longer credit that starts with the listed artist names the guests too.
            if (artist.empty() || (para->first.size() > artist.size() && _zaczyna_sie_od(para->first, artist)))
                artist = para->first;
            title = para->second;
        } else {
            title = name;
        }
        // Both fields must be "id" for a track to be dropped as unidentified; a known artist with
        // the title "ID" is kept.
        if (male_litery(artist) == "id" && male_litery(title) == "id") continue;

        // Initialisers run in the order written, so the id is computed before artist and title are
        // moved from.
        Track u{.id = _synth_id("1001", artist, title), .artist = std::move(artist), .title = std::move(title)};
        if (auto s = _iso_duration_s(_wlasnosc(kawalek, "duration")); s && *s > 0) u.duration_s = s;
        utwory.push_back(std::move(u));
    }
    // A page without readable tracks is reported as an error and not returned as an empty list.
    if (utwory.empty())
        throw BladImportu(
            "nie znaleziono utworów na stronie 1001tracklists — strona mogła zmienić format albo wymaga otwarcia w "
            "przeglądarce");
    return Lista{.utwory = _dedupe(std::move(utwory))};
}

}  // namespace korvana::playlisty
