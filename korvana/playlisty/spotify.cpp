// Spotify tracks, playlists and albums read from the public embed pages.
#include "korvana/playlisty/spotify.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <exception>
#include <set>

#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

constexpr std::string_view USER_AGENT_SPOTIFY = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7)";
constexpr double LIMIT_S = 20.0;

// A request that got no answer (status 0) or a failed one. The status tells a
// dead link (400, 404, 410) from a service that could not be reached.
struct BladZapytania : BladImportu {
    long status;
    // The base is built before the status member, so the kind is worked out from the parameter:
    // 404 gives niepoprawne, while 0 or 503 gives zrodlo_niedostepne.
    BladZapytania(std::string zdanie, long status_)
        : BladImportu(std::move(zdanie), martwy(status_) ? RodzajBledu::niepoprawne : RodzajBledu::zrodlo_niedostepne),
          status(status_) {}
    static bool martwy(long s) { return s == 400 || s == 404 || s == 410; }
};

// Pages and cover images both go through here, so they share the same header, time limit and size
// cap.
HttpOdpowiedz _get(const Hosty& hosty, const std::string& adres) {
    return hosty.zapytaj({.adres = adres,
                          .naglowki = {{"User-Agent", std::string(USER_AGENT_SPOTIFY)}},
                          .limit_s = LIMIT_S,
                          .max_bajtow = MAKS_STRONA});
}

std::string _strona(const Hosty& hosty, const std::string& adres) {
    auto odp = _get(hosty, adres);
    const std::string url = hosty.widoczny(adres);
    // The connection is checked before the status, because a status means something only once an
    // answer has come. The 0 passed here makes resolve count the link as unreachable, not dead.
    if (!odp.polaczono) throw BladZapytania("błąd sieci przy pobieraniu " + url + ": " + odp.blad, 0);
    if (!odp.ok())
        throw BladZapytania("nie udało się pobrać strony (HTTP " + std::to_string(odp.status) + "): " + url,
                            odp.status);
    return poprawny_utf8(odp.cialo);
}

bool _id_spotify(std::string_view id) {
    if (id.empty()) return false;
    // The unsigned type matters: std::isalnum is undefined for negative values other than EOF.
    // Bytes from 0x80 up are refused first, so the locale cannot let accented letters through.
    for (unsigned char c : id)
        if (c >= 0x80 || !std::isalnum(c)) return false;
    return true;
}

// Walks down the keys one object at a time and gives nullptr as soon as a step is missing or is
// not an object. The result points into j and is valid only while j lives unchanged.
const json* _droga(const json& j, std::initializer_list<const char*> klucze) {
    const json* w = &j;
    for (const char* k : klucze) {
        if (!w->is_object()) return nullptr;
        auto it = w->find(k);
        if (it == w->end()) return nullptr;
        w = &*it;
    }
    return w;
}

std::string _tekst(const json& j, std::initializer_list<const char*> klucze) {
    const json* w = _droga(j, klucze);
    return w && w->is_string() ? w->get<std::string>() : std::string();
}

// The field is in milliseconds, so 215000 becomes 215.0. A missing, zero or negative value gives
// an absent length.
std::optional<double> _dlugosc(const json& j) {
    auto ms = liczba_pola(j, "duration");
    if (!ms || *ms <= 0) return std::nullopt;
    return *ms / 1000.0;
}

std::string _polacz(const std::vector<std::string>& nazwy) {
    std::string wynik;
    for (const auto& n : nazwy) wynik += (wynik.empty() ? "" : ", ") + n;
    return wynik;
}

// The entity of one item as the embed page carries it.
json _entity(const Hosty& hosty, const std::string& rodzaj, const std::string& sid) {
    const std::string co = rodzaj + "/" + sid;
    // One sentence serves both a kind or id refused before any request and a page that carries no
    // entity.
    const std::string nierozpoznany = "nierozpoznany utwór " + co + " (usunięty albo błędny link)";
    // Only what a link can name goes into the path.
    if ((rodzaj != "track" && rodzaj != "playlist" && rodzaj != "album") || !_id_spotify(sid))
        throw BladImportu(nierozpoznany);
    std::string strona = _strona(hosty, hosty.adres(Usluga::spotify, "/embed/" + co));
    constexpr std::string_view POCZATEK = R"(<script id="__NEXT_DATA__" type="application/json">)";
    auto p = strona.find(POCZATEK);
    // A missing opening tag carries npos over into k, so the single check below covers a missing
    // start as well as a missing end.
    auto k = p == std::string::npos ? p : strona.find("</script>", p + POCZATEK.size());
    if (k == std::string::npos) throw BladImportu("brak danych embed dla " + co);
    p += POCZATEK.size();
    json dane = parsuj(std::string_view(strona).substr(p, k - p));
    const json* e = _droga(dane, {"props", "pageProps", "state", "data", "entity"});
    if (!e || !e->is_object()) throw BladImportu(nierozpoznany);
    // Returned as a copy, since e points into dane, which ends with this function.
    return *e;
}

// The widest image; the small album rendition swapped for the large one.
std::string _najlepszy_obraz(const json& e) {
    const json* obrazy = _droga(e, {"visualIdentity", "image"});
    if (!obrazy || !obrazy->is_array()) return "";
    const json* naj = nullptr;
    double naj_szer = 0;
    for (const auto& o : *obrazy) {
        double szer = liczba_pola(o, "maxWidth").value_or(0);
        // The first image is taken even without a width, and a later one must be strictly wider.
        // Widths 300, 640, 640 pick the second.
        if (!naj || szer > naj_szer) naj = &o, naj_szer = szer;
    }
    if (!naj) return "";
    std::string url = _tekst(*naj, {"url"});
    constexpr std::string_view MALY = "image/ab67616d00001e02";
    auto p = url.find(MALY);
    if (p == std::string::npos) return url;
    p += MALY.size();
    // The hash ends at the first character that is not a lowercase hex digit, so "abc12?x" after
    // the prefix leaves "abc12" and the rest is dropped from the new address.
    auto k = url.find_first_not_of("0123456789abcdef", p);
    std::string hash = url.substr(p, k == std::string::npos ? std::string::npos : k - p);
    // With nothing after the prefix there is no large address to build, so the original one is
    // kept.
    if (hash.empty()) return url;
    return "https://" + std::string(host(Usluga::spotify_obrazy)) + "/image/ab67616d0000b273" + hash;
}

// How many tracks the item's public page says it holds; nothing on any failure.
std::optional<long> _liczba_utworow(const Hosty& hosty, const std::string& rodzaj, const std::string& sid) {
    static const Wyrazenie LICZBA(R"re(music:song_count"\s+content="(\d+)")re");
    try {
        auto m = LICZBA.dopasuj(_strona(hosty, hosty.adres(Usluga::spotify, "/" + rodzaj + "/" + sid)));
        if (!m) return std::nullopt;
        const std::string& cyfry = (*m)[1];
        long n = 0;
        auto [koniec, ec] = std::from_chars(cyfry.data(), cyfry.data() + cyfry.size(), n);
        // A number too large for long sets ec, and then the count is unknown rather than wrong.
        if (ec != std::errc() || koniec != cyfry.data() + cyfry.size()) return std::nullopt;
        return n;
    } catch (const BladImportu&) {
        // BladZapytania derives from BladImportu, so network and HTTP failures end here too, and
        // the playlist already read is not lost for want of a count.
        return std::nullopt;
    }
}

}  // namespace

// Each name is compared with the ones kept before it, so order matters: "Foo Bar", "Bar" keeps
// just the first, while "Bar", "Foo Bar" keeps both.
std::vector<std::string> _bez_powtorzen(const std::vector<std::string>& nazwy) {
    static const Wyrazenie NIE_SLOWO(R"(\W+)");
    auto slowa = [](const std::string& nazwa) {
        std::set<std::string> s;
        // Lowercasing and turning punctuation into spaces makes "Foo-Bar" and "foo bar" the same
        // set of words.
        std::string ciag = NIE_SLOWO.zamien(male_litery(nazwa), " ");
        for (std::size_t i = 0; i < ciag.size();) {
            auto k = ciag.find(' ', i);
            if (k == std::string::npos) k = ciag.size();
            if (k > i) s.insert(ciag.substr(i, k - i));
            i = k + 1;
        }
        return s;
    };
    std::vector<std::string> wynik;
    std::vector<std::set<std::string>> zbiory;
    for (const auto& nazwa : nazwy) {
        if (nazwa.empty()) continue;
        auto s = slowa(nazwa);
        // A name with no word characters gives an empty set, which std::includes finds in any
        // other set; the emptiness check keeps such a name instead of dropping it. std::includes
        // also needs sorted input, which std::set provides.
        bool zawarta = !s.empty() && std::any_of(zbiory.begin(), zbiory.end(), [&](const auto& z) {
            return std::includes(z.begin(), z.end(), s.begin(), s.end());
        });
        if (zawarta) continue;
        wynik.push_back(nazwa);
        zbiory.push_back(std::move(s));
    }
    return wynik;
}

// Only a failure in _entity stops this; a field missing from the entity leaves its part of the
// track empty or absent.
Track track(const Hosty& hosty, const std::string& id) {
    json e = _entity(hosty, "track", id);
    Track t;
    t.id = id;
    if (const json* artysci = _droga(e, {"artists"}); artysci && artysci->is_array())
        for (const auto& a : *artysci)
            if (auto n = tekst_pola(a, "name")) t.artists.push_back(*n);
    t.artist = _polacz(t.artists);
    t.title = _tekst(e, {"name"});
    t.duration_s = _dlugosc(e);
    t.cover_url = _najlepszy_obraz(e);
    t.preview_url = _tekst(e, {"audioPreview", "url"});
    return t;
}

// Serves albums as well as playlists, with rodzaj choosing the page. A missing trackList gives an
// empty list, not an error.
Lista playlist_tracks(const Hosty& hosty, const std::string& id, const std::string& rodzaj) {
    json e = _entity(hosty, rodzaj, id);
    Lista lista;
    if (const json* utwory = _droga(e, {"trackList"}); utwory && utwory->is_array())
        for (const auto& u : *utwory) {
            if (!u.is_object()) continue;
            Track t;
            // The id is the part after the last colon, so "spotify:track:abc" gives "abc".
            std::string uri = _tekst(u, {"uri"});
            t.id = uri.substr(uri.rfind(':') + 1);  // npos + 1 == 0: the whole text
            std::vector<std::string> nazwy;
            std::string podpis = _tekst(u, {"subtitle"});
            // The bound is <= so that an empty subtitle or one ending in a comma still yields a
            // last, empty name, which _bez_powtorzen then removes. "A, B" gives "A" and "B" and
            // stops with i at 5.
            for (std::size_t i = 0; i <= podpis.size();) {
                auto k = podpis.find(',', i);
                if (k == std::string::npos) k = podpis.size();
                nazwy.push_back(przytnij(std::string_view(podpis).substr(i, k - i)));
                i = k + 1;
            }
            t.artists = _bez_powtorzen(nazwy);
            t.artist = _polacz(t.artists);
            t.title = _tekst(u, {"title"});
            t.duration_s = _dlugosc(u);
            t.preview_url = _tekst(u, {"audioPreview", "url"});
            lista.utwory.push_back(std::move(t));
        }
    const long n = static_cast<long>(lista.utwory.size());
    // A list shorter than EMBED_LIMIT is taken as complete, which saves a second request. With 100
    // tracks read and 250 on the public page, zrodlo_total becomes 250 and a note is added; a page
    // saying 100 changes nothing.
    if (lista.utwory.size() >= EMBED_LIMIT)
        if (auto total = _liczba_utworow(hosty, rodzaj, id); total && *total > n) {
            lista.zrodlo_total = *total;
            lista.uwagi.push_back("Spotify bez logowania udostępnia tylko " + std::to_string(n) +
                                  " pierwszych utworów — zaimportowano " + std::to_string(n) + " z " +
                                  std::to_string(*total) +
                                  ". Resztę wklej jako tekst („Artysta - Tytuł”) albo podziel playlistę na mniejsze.");
        }
    return lista;
}

Lista resolve(const Hosty& hosty, std::string_view tekst) {
    auto linki = parse_input(tekst);
    Lista wynik;
    std::size_t martwe = 0, sieciowe = 0;
    std::string pierwszy_blad_sieci;
    // Each link has its own try, so one failure does not cost the tracks of the others.
    for (const auto& [rodzaj, sid] : linki) {
        try {
            if (rodzaj == "track") {
                wynik.utwory.push_back(track(hosty, sid));
                continue;
            }
            Lista l = playlist_tracks(hosty, sid, rodzaj);
            wynik.utwory.insert(wynik.utwory.end(), std::make_move_iterator(l.utwory.begin()),
                                std::make_move_iterator(l.utwory.end()));
            wynik.uwagi.insert(wynik.uwagi.end(), l.uwagi.begin(), l.uwagi.end());
            // Only truncated lists carry a total, so two of 250 and 300 sum to 550, while complete
            // lists and single tracks add nothing.
            if (l.zrodlo_total) wynik.zrodlo_total = wynik.zrodlo_total.value_or(0) + *l.zrodlo_total;
        } catch (const BladZapytania& b) {
            // This handler must stand before the general one, which would otherwise count an
            // unreachable service as a dead link.
            if (BladZapytania::martwy(b.status)) {
                ++martwe;
            } else if (sieciowe++ == 0) {
                pierwszy_blad_sieci = b.detail;
            }
        } catch (const std::exception&) {
            ++martwe;  // no page data, unknown entity, malformed JSON
        }
    }
    // Text without links returns an empty list and no error. If nothing was read and at least one
    // link was unreachable, the network message wins over the dead-link one, because trying again
    // may help.
    if (wynik.utwory.empty() && martwe + sieciowe > 0) {
        if (sieciowe > 0)
            throw BladImportu("nie udało się połączyć ze Spotify (brak internetu albo chwilowa blokada) — spróbuj za chwilę (" +
                                  pierwszy_blad_sieci + ")",
                              RodzajBledu::zrodlo_niedostepne);
        throw BladImportu("Spotify nie zna tego linku — utwór lub playlista zostały usunięte albo link jest błędny");
    }
    const std::string z = " z " + std::to_string(linki.size()) + " linków Spotify";
    if (martwe > 0) wynik.uwagi.push_back("Pominięto " + std::to_string(martwe) + z + " — usunięte albo błędne.");
    if (sieciowe > 0)
        wynik.uwagi.push_back("Nie wczytano " + std::to_string(sieciowe) + z +
                              " przez błąd sieci — wklej je ponownie za chwilę.");
    return wynik;
}

// The address found is stored in utwor, so a later call with the same track skips the embed page.
std::optional<std::string> cover_bytes(const Hosty& hosty, Track& utwor) {
    if (utwor.cover_url.empty()) {
        try {
            utwor.cover_url = _najlepszy_obraz(_entity(hosty, "track", utwor.id));
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    // Only the image host is ever asked, whatever address the page gave.
    auto adres = hosty.z_strony(Usluga::spotify_obrazy, utwor.cover_url);
    if (!adres) return std::nullopt;
    auto odp = _get(hosty, *adres);
    // JPEG data begins with these three bytes, so an error page or another image format sent with
    // a successful status is refused.
    if (!odp.ok() || !odp.cialo.starts_with("\xFF\xD8\xFF")) return std::nullopt;
    // The body is a member of odp, not a local variable of its own, so without std::move it would
    // be copied.
    return std::move(odp.cialo);
}

}  // namespace korvana::playlisty
