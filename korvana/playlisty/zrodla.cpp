/*
 * Turns pasted text into a playlist. A Spotify URI anywhere in the text is looked for first, then
 * links, and text without either is parsed as a tracklist. Links are gathered in their order of
 * appearance and matched to a reader by host; the first one with a known host decides, and the
 * remaining links are not tried. Whichever way is taken, the result carries a short source name
 * beside the list.
 */
#include "korvana/playlisty/zrodla.h"

#include <cctype>
#include <optional>
#include <vector>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/spotify.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

enum class Czytnik { spotify, apple, tidal, youtube, tysiac, soundcloud };

// The dot test keeps the match on a label boundary: "listen.tidal.com" passes for "tidal.com",
// "nottidal.com" does not. The size test must come first, since it keeps the index from running
// below zero.
bool _konczy_sie_domena(std::string_view h, std::string_view domena) {
    return h == domena || (h.size() > domena.size() && h.ends_with(domena) && h[h.size() - domena.size() - 1] == '.');
}

// The reader for a link's host; the site's usual aliases count as the site.
std::optional<Czytnik> _czytnik(std::string_view h) {
    if (h == host(Usluga::spotify)) return Czytnik::spotify;
    if (h == host(Usluga::apple)) return Czytnik::apple;
    if (_konczy_sie_domena(h, "tidal.com")) return Czytnik::tidal;
    if (h == "youtube.com" || h == "m.youtube.com" || h == "music.youtube.com" || h == host(Usluga::youtube) ||
        h == host(Usluga::youtube_krotki))
        return Czytnik::youtube;
    if (h == host(Usluga::tysiac) || h == "1001tracklists.com") return Czytnik::tysiac;
    if (h == host(Usluga::soundcloud) || h == "www.soundcloud.com" || h == "m.soundcloud.com")
        return Czytnik::soundcloud;
    return std::nullopt;
}

// Host names whose mention makes a scheme-less one-liner a link.
constexpr std::string_view _ZNANE[] = {"open.spotify.com", "music.apple.com", "tidal.com", "youtube.com",
                                       "youtu.be",         "1001tracklists.com", "soundcloud.com"};

std::vector<std::string> _linki(std::string_view tekst) {
    std::vector<std::string> linki;
    for (std::size_t i = 0; i < tekst.size();) {
        auto a = tekst.find("http", i);
        if (a == std::string_view::npos) break;
        std::string_view reszta = tekst.substr(a);
        if (reszta.starts_with("http://") || reszta.starts_with("https://")) {
            auto b = a;
            while (b < tekst.size() && !std::isspace(static_cast<unsigned char>(tekst[b]))) ++b;
            linki.emplace_back(tekst.substr(a, b - a));
            i = b;
        } else {
            i = a + 4;
        }
    }
    // A text with several lines, or without a slash, is left to the tracklist parser even if it
    // mentions a known site.
    if (!linki.empty() || tekst.find('\n') != std::string_view::npos || tekst.find('/') == std::string_view::npos)
        return linki;
    std::string male = male_litery(tekst);
    for (auto znany : _ZNANE)
        if (male.find(znany) != std::string::npos) {
            auto koniec = tekst.find_first_of(" \t\r");
            linki.push_back("https://" + std::string(tekst.substr(0, koniec)));
            break;
        }
    return linki;
}

}  // namespace

Wczytana resolve_any(const Hosty& hosty, std::string_view wklejony) {
    const std::string tekst = przytnij(wklejony);
    // The lookbehind refuses a URI glued to a preceding word character or colon.
    static const Wyrazenie uri(R"((?<![\w:])spotify:(?:track|playlist|album):[A-Za-z0-9]+)");
    if (uri.szukaj(tekst)) return {resolve(hosty, tekst), "spotify"};

    const auto linki = _linki(tekst);
    if (!linki.empty()) {
        for (const auto& link : linki) {
            auto czytnik = _czytnik(host_adresu(link));
            if (!czytnik) continue;
            switch (*czytnik) {
                // Spotify's reader is handed the whole text, so it sees everything that was
                // pasted; the readers below get just the one link.
                case Czytnik::spotify: return {resolve(hosty, tekst), "spotify"};
                case Czytnik::apple: return {from_apple_music(hosty, link), "apple-music"};
                case Czytnik::tidal: return {from_tidal(hosty, link), "tidal"};
                case Czytnik::youtube: return {from_youtube(hosty, link), "youtube"};
                case Czytnik::tysiac: return {from_1001tracklists(hosty, link), "1001tracklists"};
                case Czytnik::soundcloud: return {from_soundcloud(hosty, link), "soundcloud"};
            }
        }
        // Reached when links were found but no host was recognised. Such text is refused instead
        // of being read as a tracklist, and the message names the first link's host.
        throw BladImportu("nieznane źródło: " + host_adresu(linki.front()) +
                          " — obsługiwane: Spotify, Apple Music, Tidal, YouTube, 1001tracklists, SoundCloud, albo "
                          "wklej tracklistę jako tekst");
    }
    Lista lista = from_text(tekst);
    if (lista.utwory.empty())
        throw BladImportu(
            "nie rozpoznano żadnych utworów w tekście — oczekiwany format: 'Artysta - Tytuł' w osobnych liniach "
            "(numeracja i znaczniki czasu dozwolone)");
    return {std::move(lista), "tekst"};
}

}  // namespace korvana::playlisty
