#pragma once
// Writes a JSON object straight into text, field by field: for answers with
// thousands of records, where building a json value only to print it costs
// more than the data itself.
#include <string>
#include <string_view>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::web {

class PisarzJson {
public:
    explicit PisarzJson(std::string& wyjscie) : w_(wyjscie) {}

    void poczatek() {
        w_ += '{';
        pierwsze_ = true;
    }
    void koniec() { w_ += '}'; }

    void tekst(std::string_view nazwa, std::string_view v) {
        _pole(nazwa);
        dopisz_tekst_json(w_, v);
    }
    void liczba(std::string_view nazwa, long long v) {
        _pole(nazwa);
        w_ += std::to_string(v);
    }
    void logiczna(std::string_view nazwa, bool v) {
        _pole(nazwa);
        w_ += v ? "true" : "false";
    }
    // Any value, NaN and infinities written as null like every answer.
    void wartosc(std::string_view nazwa, const json& v) {
        _pole(nazwa);
        w_ += zrzut(_clean(v));
    }
    void teksty(std::string_view nazwa, const std::vector<std::string>& v) {
        _pole(nazwa);
        w_ += '[';
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) w_ += ',';
            dopisz_tekst_json(w_, v[i]);
        }
        w_ += ']';
    }

private:
    void _pole(std::string_view nazwa) {
        if (!pierwsze_) w_ += ',';
        pierwsze_ = false;
        w_ += '"';
        w_ += nazwa;
        w_ += "\":";
    }

    std::string& w_;
    bool pierwsze_ = true;
};

}  // namespace korvana::web
