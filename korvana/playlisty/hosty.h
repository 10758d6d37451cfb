#pragma once
// The one table of outside hosts the playlist readers talk to, and where their
// requests really go. Pasted links and addresses found on pages are recognised
// by the real host names; every request is built here, so nothing leaves for
// a host that is not in this table. A stand-in environment (KORVANA_HOSTY,
// read once at start) sends every request to one local server instead, with
// the real host name as the first path segment.
#include <optional>
#include <string>
#include <string_view>

#include "korvana/wspolne/http_klient.h"

namespace korvana::playlisty {

enum class Usluga {
    spotify,            // web player and embed pages
    spotify_obrazy,     // cover images
    apple,              // Apple Music web pages
    itunes,             // iTunes Lookup API
    tidal,              // Tidal web pages
    tidal_embed,        // Tidal's embeddable player
    youtube,            // YouTube site (pages, browse API, oEmbed)
    youtube_krotki,     // YouTube short links
    tysiac,             // 1001tracklists
    soundcloud,         // SoundCloud site
    soundcloud_zasoby,  // SoundCloud's asset host (scripts)
    soundcloud_api,     // SoundCloud's API host
    github_api,         // GitHub REST API (release lookup of the download daemon)
    github,             // GitHub site (release download addresses)
    github_pliki,       // GitHub's file host, where release downloads redirect
};

// The real host name, e.g. "open.spotify.com".
std::string_view host(Usluga usluga);

struct Hosty {
    // Empty: the real hosts over https. Otherwise an origin such as
    // "http://127.0.0.1:8123" that receives every request.
    std::string podmiana;
    // Upper bound on any request's time-out; a stand-in environment lowers it.
    double limit_s_maks = 1e9;

    // KORVANA_HOSTY and KORVANA_HOSTY_LIMIT_S from the environment.
    static Hosty z_otoczenia();

    // Address of `sciezka` ("/embed/track/x?y=1", starting with "/") on the service.
    std::string adres(Usluga usluga, std::string_view sciezka) const;
    // An address taken from a page: followed only when it is http(s) on the
    // service's own host; then mapped like `adres`.
    std::optional<std::string> z_strony(Usluga usluga, std::string_view adres_ze_strony) const;
    double limit(double limit_s) const { return limit_s < limit_s_maks ? limit_s : limit_s_maks; }
    // An address built here as the user knows it: on the real host over
    // https, also when a stand-in received it (for sentences shown to the user).
    std::string widoczny(std::string_view adres) const;

    // The one way the readers ask the outside. `zadanie.adres` comes from
    // `adres` or `z_strony`; its time-out is capped by `limit`. A redirect is
    // followed (at most 5 times) only onto the same service's host; any other
    // redirect comes back as the answer, a failed status to the caller.
    HttpOdpowiedz zapytaj(HttpZadanie zadanie) const;
};

// Host (lower-cased, without port) of an http(s) address; empty when it is not one.
std::string host_adresu(std::string_view adres);
// Path and query ("/a/b?c=1", fragment dropped) of an http(s) address; nothing when it is not one.
std::optional<std::string> sciezka_adresu(std::string_view adres);

}  // namespace korvana::playlisty
