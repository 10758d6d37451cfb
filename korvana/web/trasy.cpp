/*
 * Turns handlers that return JSON or write a raw response into httplib routes. A request passes
 * the required-parameter check and, for an ordinary POST, body parsing, before its handler sees it
 * as a Zadanie; uploads are instead read piece by piece under a size limit. Both run inside
 * _chron, which turns exceptions into JSON error answers. Upload patterns are also collected in a
 * list that the request guard consults, so routes are registered before serving begins.
 */
#include "korvana/web/trasy.h"

#include <httplib.h>

#include <cmath>
#include <iostream>

#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

// Only the first "{ident}" is replaced: "/api/x/{ident}" becomes "/api/x/([^/]+)", which matches
// one non-empty path segment. The rest of the pattern is used as a regular expression as it
// stands.
std::string _wzor_regex(const std::string& wzor) {
    std::string wynik = wzor;
    const std::string znacznik = "{ident}";
    if (auto i = wynik.find(znacznik); i != std::string::npos) wynik.replace(i, znacznik.size(), "([^/]+)");
    return wynik;
}

}  // namespace

// A missing parameter and an empty one both give an empty string; ma_param tells them apart.
std::string Zadanie::param(const std::string& nazwa) const {
    return req.has_param(nazwa) ? req.get_param_value(nazwa) : std::string();
}

bool Zadanie::ma_param(const std::string& nazwa) const { return req.has_param(nazwa); }

// matches[0] is the whole path, so a captured segment exists only when there are at least two
// entries.
std::string Zadanie::ident() const { return req.matches.size() > 1 ? std::string(req.matches[1]) : std::string(); }

std::string _field(const json& cialo, const std::string& klucz) {
    if (!cialo.is_object()) return {};
    auto it = cialo.find(klucz);
    if (it == cialo.end() || it->is_null()) return {};
    // Values that are not strings come back as their JSON text: 5 gives "5" and true gives "true".
    // A missing key and null both give an empty string.
    return przytnij(it->is_string() ? it->get<std::string>() : zrzut(*it));
}

// Accepts 12.5 as well as " 12.5 ". Booleans, objects and non-finite results give nothing, so
// callers need not check for NaN.
std::optional<double> _liczba(const json& wartosc) {
    std::optional<double> x;
    if (wartosc.is_number())
        x = wartosc.get<double>();
    else if (wartosc.is_string())
        x = parsuj_liczbe(przytnij(wartosc.get<std::string>()));
    return x && std::isfinite(*x) ? x : std::nullopt;
}

void odpowiedz_jsonem(httplib::Response& res, const json& wartosc, int status) {
    res.status = status;
    res.set_content(zrzut(_clean(wartosc)), "application/json; charset=utf-8");
}

int status_bledu(RodzajBledu rodzaj) {
    switch (rodzaj) {
        case RodzajBledu::niepoprawne:
            return 400;
        case RodzajBledu::nie_znaleziono:
            return 404;
        case RodzajBledu::konflikt:
            return 409;
        case RodzajBledu::brak_narzedzia:
        case RodzajBledu::zajety:
            return 503;
        case RodzajBledu::zrodlo_niedostepne:
            return 502;
        case RodzajBledu::narzedzie_zawiodlo:
        case RodzajBledu::wewnetrzny:
            return 500;
    }
    // Reached only by a value outside the listed kinds. Without a default case, the compiler can
    // warn when a new kind is left out of the switch.
    return 500;
}

void odpowiedz_bledem(httplib::Response& res, int status, const std::string& detail) {
    odpowiedz_jsonem(res, json{{"detail", detail}}, status);
}

void odpowiedz_bledem(httplib::Response& res, const Blad& blad) {
    odpowiedz_bledem(res, status_bledu(blad.rodzaj), blad.detail);
}

// A Blad carries a status and a text meant for the user. For other exceptions the details go to
// the log, and the client gets a general message.
void Trasy::_chron(const httplib::Request& req, httplib::Response& res, const std::function<void()>& praca) {
    try {
        praca();
    } catch (const Blad& e) {
        odpowiedz_bledem(res, e);
    } catch (const std::exception& e) {
        std::cerr << "uwaga: błąd w obsłudze " << req.method << ' ' << req.path << ": " << e.what() << '\n';
        odpowiedz_bledem(res, 500, "wewnętrzny błąd serwera — spróbuj ponownie");
    }
}

void Trasy::_dodaj(const std::string& metoda, const std::string& wzor, ObslugaSurowa obsluga, OpcjeTrasy opcje) {
    // The guard compares this text with the request path literally, so an upload pattern must not
    // contain "{ident}".
    if (opcje.wysylka) wysylki_.push_back(wzor);
    // The handler and options are stored in the lambda, because it runs long after this call has
    // returned.
    auto obsluz = [obsluga = std::move(obsluga), opcje](const httplib::Request& req, httplib::Response& res) {
        _chron(req, res, [&] {
            for (const auto& nazwa : opcje.wymagane) {
                // Only presence is checked: "?plik=" with an empty value passes, and the handler
                // has to deal with it.
                if (!req.has_param(nazwa)) {
                    odpowiedz_bledem(res, 400, "brakuje parametru „" + nazwa + "”");
                    return;
                }
            }
            Zadanie zadanie{req, nullptr};
            if (req.method == "POST" && !opcje.wysylka) {
                zadanie.cialo = parsuj(req.body);
                // An empty body is let through here so that the next check answers it with the
                // clearer message that a JSON object is needed.
                if (zadanie.cialo.is_discarded() && !req.body.empty()) {
                    odpowiedz_bledem(res, 400, "treść żądania nie jest poprawnym JSON-em");
                    return;
                }
                if (!zadanie.cialo.is_object()) {
                    odpowiedz_bledem(res, 400, "żądanie wymaga treści w postaci obiektu JSON");
                    return;
                }
            }
            obsluga(zadanie, res);
        });
    };
    const auto regex = _wzor_regex(wzor);
    // Any method name other than "GET" is registered as POST.
    if (metoda == "GET")
        serwer_.Get(regex, obsluz);
    else
        serwer_.Post(regex, obsluz);
}

void Trasy::wysylka(const std::string& wzor, std::size_t limit, std::string za_duzy, ObslugaWysylki obsluga) {
    wysylki_.push_back(wzor);
    serwer_.Post(_wzor_regex(wzor), [=](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& czytaj) {
        _chron(req, res, [&] {
            Wysylka w;
            bool za_duzo = false, w_polu_pliku = false;
            auto naglowek = [&](const httplib::MultipartFormData& pole) {
                // Only the first field named "file" is kept; a second one is read and dropped like
                // any other field.
                w_polu_pliku = pole.name == "file" && !w.jest;
                if (w_polu_pliku) {
                    w.jest = true;
                    w.nazwa = pole.filename;
                }
                return true;
            };
            auto dane = [&](const char* bajty, std::size_t n) {
                // Returning true keeps the reader going past fields that are not wanted, and their
                // bytes do not count towards the limit.
                if (!w_polu_pliku) return true;
                // Checked before appending, so the buffer never grows past the limit. With a limit
                // of 10 and 6 bytes held, 4 more are accepted and 5 are refused. Returning false
                // makes czytaj stop and report failure, and za_duzo then selects 413 over 400.
                if (w.tresc.size() + n > limit) {
                    za_duzo = true;
                    return false;
                }
                w.tresc.append(bajty, n);
                return true;
            };
            const bool przeczytane = req.is_multipart_form_data() && czytaj(naglowek, dane);
            if (!przeczytane) {
                // The rest of the body stays unread: it must not be taken for the next request.
                res.set_header("Connection", "close");
                if (za_duzo) return odpowiedz_bledem(res, 413, za_duzy);
                return odpowiedz_bledem(res, 400, "oczekiwano pliku wysłanego formularzem (pole „file”)");
            }
            // A well-formed form without a "file" field gets this far too, with w.jest still
            // false, so the handler must check it.
            odpowiedz_jsonem(res, obsluga(Zadanie{req, nullptr}, w));
        });
    });
}

// The returned value is sent with status 200; a handler reports failure by throwing a Blad.
void Trasy::get(const std::string& wzor, ObslugaJson obsluga, OpcjeTrasy opcje) {
    _dodaj("GET", wzor, [o = std::move(obsluga)](const Zadanie& z, httplib::Response& res) { odpowiedz_jsonem(res, o(z)); },
           std::move(opcje));
}

void Trasy::post(const std::string& wzor, ObslugaJson obsluga, OpcjeTrasy opcje) {
    _dodaj("POST", wzor, [o = std::move(obsluga)](const Zadanie& z, httplib::Response& res) { odpowiedz_jsonem(res, o(z)); },
           std::move(opcje));
}

void Trasy::get_surowa(const std::string& wzor, ObslugaSurowa obsluga, OpcjeTrasy opcje) {
    _dodaj("GET", wzor, std::move(obsluga), std::move(opcje));
}

void Trasy::post_surowa(const std::string& wzor, ObslugaSurowa obsluga, OpcjeTrasy opcje) {
    _dodaj("POST", wzor, std::move(obsluga), std::move(opcje));
}

}  // namespace korvana::web
