#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json.h"

namespace httplib {
struct Request;
struct Response;
class Server;
}  // namespace httplib

namespace korvana::web {

// What a handler sees of a request: query parameters, the parsed JSON body
// (an object for every POST but an upload; null otherwise) and the raw request for the few that need it.
struct Zadanie {
    const httplib::Request& req;
    json cialo;

    std::string param(const std::string& nazwa) const;  // "" when absent
    bool ma_param(const std::string& nazwa) const;
    std::string ident() const;  // the {ident} path parameter
};

using ObslugaJson = std::function<json(const Zadanie&)>;
using ObslugaSurowa = std::function<void(const Zadanie&, httplib::Response&)>;

// The file of a multipart upload (field `file`), read up to the route's limit.
struct Wysylka {
    bool jest = false;   // the form carried a `file` field
    std::string nazwa;   // the file name the browser sent
    std::string tresc;
};
using ObslugaWysylki = std::function<json(const Zadanie&, const Wysylka&)>;

struct OpcjeTrasy {
    std::vector<std::string> wymagane;  // query parameters refused with 400 when missing
    bool wysylka = false;               // multipart upload: exempt from the JSON content-type rule
};

// The one way routes are registered: it refuses missing parameters and, for a
// POST, any body that is not a JSON object before the handler runs, answers a Blad
// with its status and {"detail": ...} and passes every JSON answer through _clean.
class Trasy {
public:
    explicit Trasy(httplib::Server& serwer) : serwer_(serwer) {}

    void get(const std::string& wzor, ObslugaJson obsluga, OpcjeTrasy opcje = {});
    void post(const std::string& wzor, ObslugaJson obsluga, OpcjeTrasy opcje = {});
    void get_surowa(const std::string& wzor, ObslugaSurowa obsluga, OpcjeTrasy opcje = {});
    void post_surowa(const std::string& wzor, ObslugaSurowa obsluga, OpcjeTrasy opcje = {});
    // A multipart upload whose file is read as it arrives: once it passes
    // `limit` bytes, reading stops and the answer is 413 with `za_duzy`.
    void wysylka(const std::string& wzor, std::size_t limit, std::string za_duzy, ObslugaWysylki obsluga);

    const std::vector<std::string>& sciezki_wysylek() const { return wysylki_; }

private:
    void _dodaj(const std::string& metoda, const std::string& wzor, ObslugaSurowa obsluga, OpcjeTrasy opcje);
    static void _chron(const httplib::Request& req, httplib::Response& res, const std::function<void()>& praca);

    httplib::Server& serwer_;
    std::vector<std::string> wysylki_;
};

// A trimmed text field of a JSON body; "" when the body, the key or the value is missing.
std::string _field(const json& cialo, const std::string& klucz);
// A finite number given as a JSON number or a numeric text; none for anything else.
std::optional<double> _liczba(const json& wartosc);

// The one place an error kind becomes an HTTP status.
int status_bledu(RodzajBledu rodzaj);

// Answers with {"detail": ...}.
void odpowiedz_bledem(httplib::Response& res, int status, const std::string& detail);
void odpowiedz_bledem(httplib::Response& res, const Blad& blad);
void odpowiedz_jsonem(httplib::Response& res, const json& wartosc, int status = 200);

}  // namespace korvana::web
