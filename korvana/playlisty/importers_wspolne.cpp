/*
 * Fetches pages for the playlist readers and supplies the small conversions they build on. _fetch
 * sends a request through Hosty, turns a failed answer into a BladImportu with a sentence for the
 * user, and hands the body to _dekoduj, which returns valid UTF-8. Readers then cut JSON out of
 * that text with _json_after and visit its objects with _walk. The remaining helpers parse
 * lengths, check link hosts, drop repeated tracks and derive ids; nothing is kept between calls
 * except compiled patterns.
 */
#include "korvana/playlisty/importers_wspolne.h"

#include <iconv.h>
#include <utf8proc.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <unordered_set>

#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/skrot.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {
namespace {

constexpr std::string_view ZASTEPCZY = "\xEF\xBF\xBD";  // U+FFFD

// The charset a Content-Type names, lower-cased; empty when it names none.
std::string _kodowanie(std::string_view typ) {
    // Lower-cased by hand for ASCII letters, so the locale plays no part. The value then runs to
    // the first ";", space or tab: text/html; charset="ISO-8859-2" gives iso-8859-2.
    std::string male;
    for (char c : typ) male += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    auto p = male.find("charset=");
    if (p == std::string::npos) return {};
    std::string wartosc = male.substr(p + 8);
    if (auto k = wartosc.find_first_of("; \t"); k != std::string::npos) wartosc.resize(k);
    // The size check keeps size() - 2 from wrapping below zero on a lone quote.
    if (wartosc.size() >= 2 && (wartosc.front() == '"' || wartosc.front() == '\''))
        wartosc = wartosc.substr(1, wartosc.size() - 2);
    return wartosc;
}

std::string _dekoduj(std::string_view cialo, std::string_view typ) {
    const std::string kodowanie = _kodowanie(typ);
    // A charset iconv does not know is treated like a missing one: the body is read as UTF-8 and
    // bad bytes are replaced.
    if (!kodowanie.empty() && kodowanie != "utf-8" && kodowanie != "utf8")
        if (auto tekst = z_kodowania(cialo, kodowanie)) return std::move(*tekst);
    return poprawny_utf8(cialo);
}

// The DOM builder with a depth limit: a hostile page cannot make the later
// walks of the value recurse past the stack.
struct OgraniczonyDom {
    static constexpr int NAJGLEBIEJ = 256;
    nlohmann::detail::json_sax_dom_parser<json> dom;
    int glebokosc = 0;

    // The false turns exceptions off in the nlohmann builder, so malformed input makes sax_parse
    // return false instead of throwing. The builder keeps a reference to `wynik`, which must
    // outlive this object.
    explicit OgraniczonyDom(json& wynik) : dom(wynik, false) {}
    bool null() { return dom.null(); }
    bool boolean(bool v) { return dom.boolean(v); }
    bool number_integer(json::number_integer_t v) { return dom.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return dom.number_unsigned(v); }
    bool number_float(json::number_float_t v, const json::string_t& s) { return dom.number_float(v, s); }
    bool string(json::string_t& v) { return dom.string(v); }
    bool binary(json::binary_t& v) { return dom.binary(v); }
    bool key(json::string_t& v) { return dom.key(v); }
    // Counted before the test, so level 256 is accepted and level 257 refused; returning false
    // ends the parse at once. Arrays share the same counter.
    bool start_object(std::size_t n) { return ++glebokosc <= NAJGLEBIEJ && dom.start_object(n); }
    bool start_array(std::size_t n) { return ++glebokosc <= NAJGLEBIEJ && dom.start_array(n); }
    bool end_object() {
        --glebokosc;
        return dom.end_object();
    }
    bool end_array() {
        --glebokosc;
        return dom.end_array();
    }
    bool parse_error(std::size_t p, const std::string& t, const nlohmann::detail::exception& e) {
        return dom.parse_error(p, t, e);
    }
};

}  // namespace

// `krok` must be at least 1, or the loop would stay on the same invalid byte forever.
std::optional<std::string> z_kodowania(std::string_view tekst, const std::string& kodowanie, std::size_t krok) {
    iconv_t cd = iconv_open("UTF-8", kodowanie.c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
    std::string wynik;
    wynik.reserve(tekst.size() + tekst.size() / 2);
    // iconv wants a non-const pointer but moves the pointer only, leaving the input bytes
    // unchanged.
    char* we = const_cast<char*>(tekst.data());
    std::size_t zostalo = tekst.size();
    char bufor[16384];
    // One iconv call into the buffer; returns 0 or the error number. errno is saved before the
    // append, which could change it, and output is appended on error too, because iconv may have
    // converted a good stretch before it stopped.
    auto wypisz = [&](char** wejscie, std::size_t* ile) {
        char* wy = bufor;
        std::size_t miejsce = sizeof bufor;
        const std::size_t r = iconv(cd, wejscie, ile, &wy, &miejsce);
        const int blad = errno;
        wynik.append(bufor, static_cast<std::size_t>(wy - bufor));
        return r == static_cast<std::size_t>(-1) ? blad : 0;
    };
    while (zostalo > 0) {
        const int blad = wypisz(&we, &zostalo);
        // E2BIG means the buffer filled up. iconv has already advanced `we` and `zostalo`, so the
        // next round carries on from there.
        if (blad == 0 || blad == E2BIG) continue;
        wynik += ZASTEPCZY;  // EILSEQ, or a sequence cut short at the end
        // With `krok` 2 and one byte left, the minimum is 1, so `zostalo` cannot wrap around.
        const std::size_t pomin = std::min(krok, zostalo);
        we += pomin;
        zostalo -= pomin;
        // Returns the converter to its initial state, so a broken sequence does not affect the
        // text after it.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    // A null input asks iconv to write out whatever it still holds back, repeated while the buffer
    // is too small.
    while (wypisz(nullptr, nullptr) == E2BIG) {
    }
    iconv_close(cd);
    return wynik;
}

std::string poprawny_utf8(std::string_view tekst) {
    std::string wynik;
    wynik.reserve(tekst.size());
    std::size_t i = 0;
    while (i < tekst.size()) {
        if (static_cast<unsigned char>(tekst[i]) < 0x80) {
            wynik += tekst[i++];
            continue;
        }
        utf8proc_int32_t kod = 0;
        const auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(tekst.data() + i),
                                        static_cast<utf8proc_ssize_t>(tekst.size() - i), &kod);
        // Moving on by one byte lets the scan pick up at the next valid character: a three-byte
        // sequence cut to two bytes gives two U+FFFD, and the letter after it survives.
        if (n <= 0) {
            wynik += ZASTEPCZY;
            ++i;
        } else {
            wynik.append(tekst.substr(i, static_cast<std::size_t>(n)));
            i += static_cast<std::size_t>(n);
        }
    }
    return wynik;
}

std::string _fetch(const Hosty& hosty, const std::string& adres, const Naglowki& dodatkowe) {
    HttpZadanie zadanie{.adres = adres, .limit_s = TIMEOUT, .max_bajtow = MAKS_STRONA};
    zadanie.naglowki.emplace_back("User-Agent", std::string(USER_AGENT));
    zadanie.naglowki.insert(zadanie.naglowki.end(), dodatkowe.begin(), dodatkowe.end());
    const auto odp = hosty.zapytaj(std::move(zadanie));
    const std::string url = hosty.widoczny(adres);
    // Tested first, so an oversized page gets its own sentence whatever the other fields say.
    if (odp.za_duza)
        throw BladImportu("strona " + url + " jest za duża (ponad " + std::to_string(MAKS_STRONA >> 20) +
                          " MB) — otwórz ją w przeglądarce i wklej tracklistę jako tekst");
    if (!odp.polaczono)
        throw BladImportu("błąd sieci przy pobieraniu " + url + ": " + odp.blad, RodzajBledu::zrodlo_niedostepne);
    // Handled before the general branch, which would class 403 as `niepoprawne` and blame the
    // link.
    if (odp.status == 403)
        throw BladImportu("źródło blokuje automatyczne pobieranie (HTTP 403, zapewne Cloudflare) — otwórz " + url +
                              " w przeglądarce i wklej tracklistę jako tekst",
                          RodzajBledu::zrodlo_niedostepne);
    if (!odp.ok()) {
        // Throttled or failing on its side: worth another try later. Other
        // statuses mean the link itself leads nowhere.
        const bool chwilowo = odp.status == 429 || odp.status >= 500;
        throw BladImportu("nie udało się pobrać strony (HTTP " + std::to_string(odp.status) + "): " + url,
                          chwilowo ? RodzajBledu::zrodlo_niedostepne : RodzajBledu::niepoprawne);
    }
    auto typ = odp.naglowki.find("content-type");
    return _dekoduj(odp.cialo, typ == odp.naglowki.end() ? "" : typ->second);
}

std::string sciezka_linku(Usluga usluga, std::string_view link, std::string_view nazwa) {
    const std::string adres = przytnij(link);
    const std::string h = host_adresu(adres);
    const std::string wlasny(host(usluga));
    const bool ten = !h.empty() && (h == wlasny || "www." + h == wlasny || h == "www." + wlasny);
    auto sciezka = sciezka_adresu(adres);
    if (!ten || !sciezka)
        throw BladImportu("to nie jest link " + std::string(nazwa) + ": " + poprawny_utf8(pierwsze_znaki(adres, 200)));
    return std::move(*sciezka);
}

std::vector<Track> _dedupe(std::vector<Track> utwory) {
    std::unordered_set<std::string> widziane;
    std::vector<Track> wynik;
    wynik.reserve(utwory.size());
    for (auto& u : utwory)
        if (widziane.insert(male_litery(przytnij(u.artist)) + '\n' + male_litery(przytnij(u.title))).second)
            wynik.push_back(std::move(u));
    return wynik;
}

std::optional<double> _iso_duration_s(std::string_view tekst) {
    static const Wyrazenie wzorzec(R"(^PT(?:([0-9]+)H)?(?:([0-9]+)M)?(?:([0-9]+(?:\.[0-9]+)?)S)?\z)");
    auto g = wzorzec.dopasuj(tekst);
    // "PT" alone fits the pattern with no number in it and is refused here. "PT1H2M3.5S" gives
    // 3600 + 120 + 3.5 = 3723.5.
    if (!g || ((*g)[1].empty() && (*g)[2].empty() && (*g)[3].empty())) return std::nullopt;
    auto czesc = [](const std::string& s) { return s.empty() ? 0.0 : parsuj_liczbe(s).value_or(0.0); };
    return czesc((*g)[1]) * 3600 + czesc((*g)[2]) * 60 + czesc((*g)[3]);
}

std::optional<double> _clock_s(std::string_view tekst) {
    static const Wyrazenie wzorzec(R"(^([0-9]+):(?:([0-9]+):)?([0-9]{2})\z)");
    auto g = wzorzec.dopasuj(tekst);
    if (!g) return std::nullopt;
    // Dereferenced unchecked because the groups hold digits only. "1:02:03" gives 3600 + 120 + 3 =
    // 3723; with two parts the first is minutes and may exceed 59, so "75:00" gives 4500.
    const double a = *parsuj_liczbe((*g)[1]), s = *parsuj_liczbe((*g)[3]);
    if ((*g)[2].empty()) return a * 60 + s;
    return a * 3600 + *parsuj_liczbe((*g)[2]) * 60 + s;
}

void _walk(const json& wartosc, const std::function<void(const json&)>& gosc) {
    // An explicit stack: page JSON may nest deeper than is safe to recurse.
    std::vector<const json*> stos{&wartosc};
    while (!stos.empty()) {
        const json* v = stos.back();
        stos.pop_back();
        if (v->is_object()) gosc(*v);
        // Children are pushed last to first, so the first is popped next and document order holds.
        // The stack keeps pointers into `wartosc`, which must stay unchanged during the walk.
        if (v->is_structured())
            for (auto it = v->crbegin(); it != v->crend(); ++it) stos.push_back(&*it);
    }
}

std::optional<json> _json_after(std::string_view tekst, std::string_view znacznik) {
    auto p = tekst.find(znacznik);
    if (p == std::string_view::npos) return std::nullopt;
    p += znacznik.size();
    while (p < tekst.size() && std::string_view(" \t\r\n=:").find(tekst[p]) != std::string_view::npos) ++p;
    // Only the first marker is tried. After skipping blanks, "=" and ":", as in "ytInitialData =
    // {", a bracket must follow; otherwise the result is nothing, even if the marker occurs again
    // later.
    if (p >= tekst.size() || (tekst[p] != '[' && tekst[p] != '{')) return std::nullopt;
    json wynik;
    OgraniczonyDom sax(wynik);
    // Not strict: the value ends where it ends, the rest of the page is ignored.
    if (!json::sax_parse(tekst.data() + p, tekst.data() + tekst.size(), &sax, json::input_format_t::json, false))
        return std::nullopt;
    return wynik;
}

std::string _synth_id(std::string_view zrodlo, std::string_view artist, std::string_view title) {
    const std::string klucz =
        std::string(zrodlo) + ":" + male_litery(przytnij(artist)) + ":" + male_litery(przytnij(title));
    // Artist and title are normalised as in _dedupe, so two tracks it treats as equal also share
    // an id within one source.
    return std::string(zrodlo) + ":" + md5_hex(klucz).substr(0, 12);
}

// A missing field and an empty string look the same to callers.
std::string tekst_z(const json& obiekt, const char* klucz) { return tekst_pola(obiekt, klucz).value_or(""); }

}  // namespace korvana::playlisty
