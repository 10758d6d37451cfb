#pragma once
// Records written and read field by field, each field under its own name.
// Writing: an absent optional is null (or left out, for records that omit it).
// Reading is as lenient as every reader of stored JSON: a field that is absent
// or holds another type keeps the record's default, so records of older
// versions and hand-edited files still read.
//
// In the record's .cpp, in its namespace:
//   KORVANA_JSON(Rekord, pole1, pole2)                 to_json and from_json
//   KORVANA_JSON_Z_DOMYSLNYMI(Rekord, Rekord{...}, …)  reading starts from these values
//   KORVANA_JSON_ZAPIS(Rekord, …)                      to_json only
//   KORVANA_JSON_ZAPIS_BEZ_PUSTYCH(Rekord, …)          to_json leaving absent optionals out
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::pola {

template <class T>
void zapisz(json& j, const char* klucz, const T& v) {
    j[klucz] = v;
}
template <class T>
void zapisz(json& j, const char* klucz, const std::optional<T>& v) {
    j[klucz] = v ? json(*v) : json(nullptr);
}

template <class T>
void zapisz_jesli(json& j, const char* klucz, const T& v) {
    j[klucz] = v;
}
template <class T>
void zapisz_jesli(json& j, const char* klucz, const std::optional<T>& v) {
    if (v) j[klucz] = *v;
}

template <class T>
struct jest_wektorem : std::false_type {};
template <class T>
struct jest_wektorem<std::vector<T>> : std::true_type {};
template <class T>
struct jest_para : std::false_type {};
template <class A, class B>
struct jest_para<std::pair<A, B>> : std::true_type {};

// The value when `v` holds a T. An integer must be a whole number in range (a
// fraction is not a slot or a bar position); a list keeps the elements that
// read; a pair is a list of two that read; another record must be an object.
template <class T>
std::optional<T> wartosc(const json& v) {
    if constexpr (std::is_same_v<T, bool>) {
        if (v.is_boolean()) return v.get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
        if (!v.is_number()) return std::nullopt;
        const double x = v.get<double>();
        if (std::trunc(x) == x && x >= static_cast<double>(std::numeric_limits<T>::min()) &&
            x <= static_cast<double>(std::numeric_limits<T>::max()))
            return static_cast<T>(x);
    } else if constexpr (std::is_floating_point_v<T>) {
        if (v.is_number()) return v.get<T>();
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (v.is_string()) return v.get<std::string>();
    } else if constexpr (jest_wektorem<T>::value) {
        if (!v.is_array()) return std::nullopt;
        T lista;
        for (const auto& e : v)
            if (auto w = wartosc<typename T::value_type>(e)) lista.push_back(std::move(*w));
        return lista;
    } else if constexpr (jest_para<T>::value) {
        // A pair is stored as a list of its two values.
        if (v.is_array() && v.size() == 2) {
            auto a = wartosc<typename T::first_type>(v[0]);
            auto b = wartosc<typename T::second_type>(v[1]);
            if (a && b) return T{std::move(*a), std::move(*b)};
        }
    } else {
        if (v.is_object()) return v.get<T>();
    }
    return std::nullopt;
}

template <class T>
void czytaj(const json& j, const char* klucz, T& cel) {
    if (!j.is_object()) return;
    if (auto it = j.find(klucz); it != j.end())
        if (auto w = wartosc<T>(*it)) cel = std::move(*w);
}
template <class T>
void czytaj(const json& j, const char* klucz, std::optional<T>& cel) {
    if (!j.is_object()) return;
    if (auto it = j.find(klucz); it != j.end()) cel = wartosc<T>(*it);
}

}  // namespace korvana::pola

#define KORVANA_POLE_ZAPIS(pole) ::korvana::pola::zapisz(json_, #pole, rekord_.pole);
#define KORVANA_POLE_ZAPIS_JESLI(pole) ::korvana::pola::zapisz_jesli(json_, #pole, rekord_.pole);
#define KORVANA_POLE_ODCZYT(pole) ::korvana::pola::czytaj(json_, #pole, rekord_.pole);

#define KORVANA_JSON_ZAPIS(Typ, ...)                                               \
    void to_json(::korvana::json& json_, const Typ& rekord_) {                     \
        json_ = ::korvana::json::object();                                         \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KORVANA_POLE_ZAPIS, __VA_ARGS__)) \
    }
#define KORVANA_JSON_ZAPIS_BEZ_PUSTYCH(Typ, ...)                                         \
    void to_json(::korvana::json& json_, const Typ& rekord_) {                           \
        json_ = ::korvana::json::object();                                               \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KORVANA_POLE_ZAPIS_JESLI, __VA_ARGS__)) \
    }
#define KORVANA_JSON_Z_DOMYSLNYMI(Typ, domyslne, ...)                               \
    KORVANA_JSON_ZAPIS(Typ, __VA_ARGS__)                                            \
    void from_json(const ::korvana::json& json_, Typ& rekord_) {                    \
        rekord_ = domyslne;                                                         \
        NLOHMANN_JSON_EXPAND(NLOHMANN_JSON_PASTE(KORVANA_POLE_ODCZYT, __VA_ARGS__)) \
    }
#define KORVANA_JSON(Typ, ...) KORVANA_JSON_Z_DOMYSLNYMI(Typ, Typ{}, __VA_ARGS__)
