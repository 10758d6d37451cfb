#include "korvana/playlisty/hosty.h"

#include <cctype>
#include <cstdlib>

#include "korvana/wspolne/tekst.h"

namespace korvana::playlisty {
namespace {

struct Czesci {
    std::string host;     // lower-cased, no port
    std::string sciezka;  // path and query, starting with "/"
};

std::optional<Czesci> _rozbierz(std::string_view adres) {
    // Eight characters cover the longer scheme; a shorter address simply gives a shorter string.
    std::string male(adres.substr(0, 8));
    for (auto& c : male) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::size_t start;
    if (male.starts_with("https://"))
        start = 8;
    else if (male.starts_with("http://"))
        start = 7;
    else
        return std::nullopt;
    auto koniec = adres.find_first_of("/?#", start);
    std::string_view wladza = adres.substr(start, koniec == std::string_view::npos ? adres.npos : koniec - start);
    // What precedes the last @ is user data and not the host, so it must go before the host is
    // compared. This also comes before the port is cut, because a password may hold a colon:
    // "u:p@host:80" becomes "host:80", then "host".
    if (auto malpa = wladza.rfind('@'); malpa != std::string_view::npos) wladza.remove_prefix(malpa + 1);
    if (auto dwukropek = wladza.rfind(':'); dwukropek != std::string_view::npos) wladza = wladza.substr(0, dwukropek);
    if (wladza.empty()) return std::nullopt;
    Czesci c;
    for (char z : wladza) c.host += static_cast<char>(std::tolower(static_cast<unsigned char>(z)));
    std::string_view reszta = koniec == std::string_view::npos ? "" : adres.substr(koniec);
    if (auto hash = reszta.find('#'); hash != std::string_view::npos) reszta = reszta.substr(0, hash);
    // A query straight after the host gets its slash here: "?a=1" becomes "/?a=1".
    c.sciezka = reszta.empty() || reszta[0] != '/' ? "/" + std::string(reszta) : std::string(reszta);
    return c;
}

}  // namespace

std::string_view host(Usluga usluga) {
    switch (usluga) {
        case Usluga::spotify: return "open.spotify.com";
        case Usluga::spotify_obrazy: return "i.scdn.co";
        case Usluga::apple: return "music.apple.com";
        case Usluga::itunes: return "itunes.apple.com";
        case Usluga::tidal: return "tidal.com";
        case Usluga::tidal_embed: return "embed.tidal.com";
        case Usluga::youtube: return "www.youtube.com";
        case Usluga::youtube_krotki: return "youtu.be";
        case Usluga::tysiac: return "www.1001tracklists.com";
        case Usluga::soundcloud: return "soundcloud.com";
        case Usluga::soundcloud_zasoby: return "a-v2.sndcdn.com";
        case Usluga::soundcloud_api: return "api-v2.soundcloud.com";
        case Usluga::github_api: return "api.github.com";
        case Usluga::github: return "github.com";
        case Usluga::github_pliki: return "objects.githubusercontent.com";
    }
    return "";
}

Hosty Hosty::z_otoczenia() {
    Hosty h;
    if (const char* p = std::getenv("KORVANA_HOSTY"); p && *p) {
        // adres adds its own slash and widoczny expects exactly one after the origin, so trailing
        // ones are removed.
        h.podmiana = p;
        while (h.podmiana.ends_with('/')) h.podmiana.pop_back();
    }
    // Text that is not a number, zero and negative values leave the default bound in place.
    if (const char* l = std::getenv("KORVANA_HOSTY_LIMIT_S"))
        if (auto s = parsuj_liczbe(l); s && *s > 0) h.limit_s_maks = *s;
    return h;
}

std::string Hosty::adres(Usluga usluga, std::string_view sciezka) const {
    std::string wynik = podmiana.empty() ? "https://" : podmiana + "/";
    wynik += host(usluga);
    if (sciezka.empty() || sciezka[0] != '/') wynik += '/';
    wynik += sciezka;
    return wynik;
}

std::optional<std::string> Hosty::z_strony(Usluga usluga, std::string_view adres_ze_strony) const {
    auto c = _rozbierz(adres_ze_strony);
    // The host must match exactly, so a subdomain is refused. Scheme, port and user data of the
    // page's address are dropped, as the address is rebuilt from the path alone.
    if (!c || c->host != host(usluga)) return std::nullopt;
    return adres(usluga, c->sciezka);
}

std::string Hosty::widoczny(std::string_view adres) const {
    // The character after the origin must be a slash; otherwise an origin ending in ":80" would
    // also match an address with port 8000.
    if (podmiana.empty() || !adres.starts_with(podmiana) || adres.substr(podmiana.size(), 1) != "/")
        return std::string(adres);
    return "https://" + std::string(adres.substr(podmiana.size() + 1));
}

HttpOdpowiedz Hosty::zapytaj(HttpZadanie zadanie) const {
    // The client must not follow redirects itself, or it would reach the new host before the check
    // below.
    zadanie.przekierowania = false;
    zadanie.limit_s = limit(zadanie.limit_s);
    for (int skok = 0;; ++skok) {
        HttpOdpowiedz odp = http(zadanie);
        const long s = odp.status;
        const bool przekierowanie = odp.polaczono && (s == 301 || s == 302 || s == 303 || s == 307 || s == 308);
        auto cel = odp.naglowki.find("location");
        // skok is 5 after five followed redirects, so the sixth answer is returned whatever it is.
        if (!przekierowanie || cel == odp.naglowki.end() || skok == 5) return odp;
        const std::string skad = host_adresu(widoczny(zadanie.adres));
        std::string dokad = cel->second;
        // A path such as "/x" stays on the host that answered. One starting with "//" names a host
        // without a scheme, so z_strony refuses it and the redirect is returned as it is.
        if (dokad.starts_with('/') && !dokad.starts_with("//")) dokad = "https://" + skad + dokad;
        std::optional<std::string> nastepny;
        // github_pliki has to remain the last enumerator, or this bound must move with it; a
        // service placed after it would not have its redirects followed.
        for (int u = 0; u <= static_cast<int>(Usluga::github_pliki) && !nastepny; ++u)
            if (host(static_cast<Usluga>(u)) == skad) nastepny = z_strony(static_cast<Usluga>(u), dokad);
        if (!nastepny) return odp;
        zadanie.adres = std::move(*nastepny);
        // 303 asks for the result to be fetched with GET, so the body is dropped; the other codes
        // repeat the method and body unchanged.
        if (s == 303) {
            zadanie.metoda = "GET";
            zadanie.cialo.clear();
        }
    }
}

std::optional<std::string> sciezka_adresu(std::string_view adres) {
    auto c = _rozbierz(adres);
    if (!c) return std::nullopt;
    return c->sciezka;
}

std::string host_adresu(std::string_view adres) {
    auto c = _rozbierz(adres);
    return c ? c->host : std::string();
}

}  // namespace korvana::playlisty
