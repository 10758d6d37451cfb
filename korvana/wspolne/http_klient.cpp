/*
 * Makes one blocking HTTP request with libcurl and offers helpers for percent-encoding. http sets
 * up a fresh handle for each call; while curl_easy_perform runs, _na_naglowek fills the headers
 * and _na_dane counts the body, then stores it or hands it to the caller's na_dane. Transfer
 * failures come back in the answer's blad and polaczono rather than as exceptions.
 */
#include "korvana/wspolne/http_klient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace korvana {
namespace {

// State for the body callback. It owns neither pointer, so both objects must outlive the transfer.
struct Zbieracz {
    const HttpZadanie* zadanie;
    HttpOdpowiedz* odpowiedz;
    std::size_t odebrano = 0;
    bool za_duzo = false;
};

size_t _na_dane(char* dane, size_t rozmiar, size_t ile, void* ctx) {
    auto* z = static_cast<Zbieracz*>(ctx);
    const size_t n = rozmiar * ile;
    // Counting comes before delivery, so the piece that crosses the limit is dropped whole;
    // exactly max_bajtow bytes still pass. Returning 0 for a non-empty piece makes libcurl end
    // with CURLE_WRITE_ERROR.
    z->odebrano += n;
    if (z->odebrano > z->zadanie->max_bajtow) {
        z->za_duzo = true;
        return 0;
    }
    if (z->zadanie->na_dane) return z->zadanie->na_dane(std::string_view(dane, n)) ? n : 0;
    z->odpowiedz->cialo.append(dane, n);
    return n;
}

size_t _na_naglowek(char* dane, size_t rozmiar, size_t ile, void* ctx) {
    auto* odp = static_cast<HttpOdpowiedz*>(ctx);
    std::string linia(dane, rozmiar * ile);
    auto dwukropek = linia.find(':');
    if (linia.starts_with("HTTP/")) odp->naglowki.clear();  // a new answer after a redirect
    if (dwukropek != std::string::npos) {
        // Lower-case names make lookups independent of the server's spelling: "Content-Type:
        // text/html" is stored under content-type. A repeated header overwrites the earlier value.
        std::string nazwa = linia.substr(0, dwukropek);
        std::transform(nazwa.begin(), nazwa.end(), nazwa.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string wartosc = linia.substr(dwukropek + 1);
        auto a = wartosc.find_first_not_of(" \t");
        auto b = wartosc.find_last_not_of(" \t\r\n");
        odp->naglowki[nazwa] = a == std::string::npos ? "" : wartosc.substr(a, b - a + 1);
    }
    return rozmiar * ile;
}

void _inicjuj_raz() {
    // A static local is initialised once even when threads arrive together, so curl_global_init is
    // not run twice from here.
    static const bool gotowe = [] { return curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; }();
    (void)gotowe;
}

}  // namespace

HttpOdpowiedz http(const HttpZadanie& zadanie) {
    _inicjuj_raz();
    HttpOdpowiedz odp;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        odp.blad = "nie udało się przygotować połączenia";
        return odp;
    }
    CURL* c = curl.get();
    Zbieracz zbieracz{&zadanie, &odp};
    curl_easy_setopt(c, CURLOPT_URL, zadanie.adres.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, zadanie.przekierowania ? 1L : 0L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Covers the whole transfer, connecting included: 15.0 becomes 15000 ms, so a long stream
    // needs a larger limit_s.
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(zadanie.limit_s * 1000));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(zadanie.limit_polaczenia_s * 1000));
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, _na_dane);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &zbieracz);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, _na_naglowek);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &odp);
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, zadanie.metoda.c_str());
    if (zadanie.metoda == "HEAD") curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // POST and PUT set a body even when it is empty. libcurl keeps only the pointer, so
    // zadanie.cialo must live until the transfer ends; the explicit size lets it contain zero
    // bytes.
    if (!zadanie.cialo.empty() || zadanie.metoda == "POST" || zadanie.metoda == "PUT") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, zadanie.cialo.data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(zadanie.cialo.size()));
    }
    curl_slist* naglowki = nullptr;
    for (const auto& [nazwa, wartosc] : zadanie.naglowki)
        naglowki = curl_slist_append(naglowki, (nazwa + ": " + wartosc).c_str());
    if (naglowki) curl_easy_setopt(c, CURLOPT_HTTPHEADER, naglowki);
    CURLcode rc = curl_easy_perform(c);
    // The handle only refers to the list, so it may be freed no earlier than this.
    curl_slist_free_all(naglowki);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &odp.status);
    // Checked before rc: the cut also ends in CURLE_WRITE_ERROR, which with na_dane set would pass
    // below for a stop the caller asked for.
    if (zbieracz.za_duzo) {
        odp.blad = "odpowiedź jest za duża";
        odp.za_duza = true;
        odp.polaczono = false;
        return odp;
    }
    if (rc != CURLE_OK && !(rc == CURLE_WRITE_ERROR && zadanie.na_dane)) {
        odp.blad = curl_easy_strerror(rc);
        odp.polaczono = false;
        return odp;
    }
    odp.polaczono = odp.status != 0;
    return odp;
}

std::string zakoduj_procentowo(std::string_view tekst, std::string_view zostaw, bool spacja_plus) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string wynik;
    wynik.reserve(tekst.size());
    for (unsigned char c : tekst) {
        // Tested first, so the space rule wins over zostaw. A space otherwise gives %20, and the
        // two UTF-8 bytes of ż give %C5%BC.
        if (spacja_plus && c == ' ') {
            wynik += '+';
        } else if ((c < 0x80 && std::isalnum(c)) || (c < 0x80 && zostaw.find(static_cast<char>(c)) != zostaw.npos)) {
            wynik += static_cast<char>(c);
        } else {
            wynik += '%';
            wynik += HEX[c >> 4];
            wynik += HEX[c & 15];
        }
    }
    return wynik;
}

std::string odkoduj_procentowo(std::string_view tekst) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string wynik;
    wynik.reserve(tekst.size());
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        // Both digits must lie inside the text. %41 gives 4 * 16 + 1 = 65, the letter A; a plus
        // sign is not turned into a space.
        if (tekst[i] == '%' && i + 2 < tekst.size() && hex(tekst[i + 1]) >= 0 && hex(tekst[i + 2]) >= 0) {
            wynik += static_cast<char>(hex(tekst[i + 1]) * 16 + hex(tekst[i + 2]));
            i += 2;
        } else {
            wynik += tekst[i];
        }
    }
    return wynik;
}

std::string zakoduj_url(std::string_view tekst) {
    _inicjuj_raz();
    char* wynik = curl_easy_escape(nullptr, tekst.data(), static_cast<int>(tekst.size()));
    // The escaped text must go back through curl_free, so it is copied first; a failed escape
    // gives an empty string.
    std::string s = wynik ? wynik : "";
    curl_free(wynik);
    return s;
}

}  // namespace korvana
