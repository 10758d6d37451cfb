// The pretty writer ignores its own flags argument in this RapidJSON version,
// so the NaN/Infinity tokens are enabled as the default for this file.
#define RAPIDJSON_WRITE_DEFAULT_FLAGS kWriteNanAndInfFlag
#include "korvana/biblioteka/json_nan.h"

#include <rapidjson/memorystream.h>
#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <limits>

namespace korvana::json_nan {
namespace {

using rapidjson::SizeType;

// A number token typed as RapidJSON types it (an integer kind when it holds
// the value, else a double) but converted by the C library: RapidJSON 1.1's
// full-precision conversion reads some numbers wildly wrong and reads past
// its own tables for others (21 digits from 18446744073709551615, decimal
// exponents far beyond ±308).
bool _liczba(std::string_view t, rapidjson::Document& d) {
    // The reader has already checked the token's syntax, so its first letter after the sign is
    // enough to tell NaN and infinity from digits.
    const bool minus = t.starts_with('-');
    const std::string_view cyfry = t.substr(minus ? 1 : 0);
    constexpr double INF = std::numeric_limits<double>::infinity();
    if (cyfry.starts_with('N')) return d.Double(std::numeric_limits<double>::quiet_NaN());
    if (cyfry.starts_with('I')) return d.Double(minus ? -INF : INF);
    // A fraction or exponent makes a double even for a whole value: "2" is stored as an integer,
    // "2.0" and "2e0" as doubles. An integer too large for 64 bits fails in `from_chars` and falls
    // through, so 18446744073709551616 becomes a double.
    if (t.find_first_of(".eE") == std::string_view::npos) {
        std::int64_t i = 0;
        std::uint64_t u = 0;
        const char* koniec = t.data() + t.size();
        if (minus && std::from_chars(t.data(), koniec, i).ec == std::errc()) return d.Int64(i);
        if (!minus && std::from_chars(t.data(), koniec, u).ec == std::errc()) return d.Uint64(u);
    }
    // `strtod` needs a terminating NUL, which a string_view does not promise, hence the copy.
    return d.Double(std::strtod(std::string(t).c_str(), nullptr));  // beyond the range: ±infinity or 0
}

// The document's own handler, except that numbers arrive as text.
struct Budowa {
    rapidjson::Document& d;
    bool Null() { return d.Null(); }
    bool Bool(bool b) { return d.Bool(b); }
    // With kParseNumbersAsStringsFlag the reader sends numbers to RawNumber, but its template
    // still names the typed calls, so they must exist for it to compile.
    bool Int(int i) { return d.Int(i); }
    bool Uint(unsigned u) { return d.Uint(u); }
    bool Int64(std::int64_t i) { return d.Int64(i); }
    bool Uint64(std::uint64_t u) { return d.Uint64(u); }
    bool Double(double x) { return d.Double(x); }
    // The copy flag can be ignored because the text is converted at once and no pointer to it is
    // kept.
    bool RawNumber(const char* tekst, SizeType n, bool) { return _liczba({tekst, n}, d); }
    // `kopia` must be passed on: it tells the document to copy text that lives only in the
    // reader's temporary buffer.
    bool String(const char* tekst, SizeType n, bool kopia) { return d.String(tekst, n, kopia); }
    bool StartObject() { return d.StartObject(); }
    bool Key(const char* tekst, SizeType n, bool kopia) { return d.Key(tekst, n, kopia); }
    bool EndObject(SizeType n) { return d.EndObject(n); }
    bool StartArray() { return d.StartArray(); }
    bool EndArray(SizeType n) { return d.EndArray(n); }
};

}  // namespace

bool parsuj(std::string_view tekst, rapidjson::Document& dokument) {
    constexpr unsigned flagi = rapidjson::kParseNanAndInfFlag | rapidjson::kParseNumbersAsStringsFlag;
    bool ok = false;
    auto czytaj = [&](rapidjson::Document& d) {
        // The stream is bounded by length, so `tekst` needs no terminating NUL; the encoded stream
        // around it skips a UTF-8 byte order mark.
        rapidjson::MemoryStream pamiec(tekst.data(), tekst.size());
        rapidjson::EncodedInputStream<rapidjson::UTF8<>, rapidjson::MemoryStream> wejscie(pamiec);
        Budowa budowa{d};
        // The whole text must be one JSON value: without a stop-when-done flag, "1 2" is an error.
        ok = !rapidjson::Reader().Parse<flagi>(wejscie, budowa).IsError();
        return ok;
    };
    // `Populate` replaces the document's value only when the generator returns true, which is what
    // leaves it untouched after a failure. It returns the document and not the outcome, so the
    // result comes out through `ok`.
    dokument.Populate(czytaj);
    return ok;
}

std::string zrzut(const rapidjson::Value& wartosc, int wciecie) {
    rapidjson::StringBuffer bufor;
    rapidjson::PrettyWriter<rapidjson::StringBuffer> pisarz(bufor);
    // `wciecie` must not be negative, as the cast would turn it into a huge count. Zero still puts
    // elements on separate lines.
    pisarz.SetIndent(' ', static_cast<unsigned>(wciecie));
    wartosc.Accept(pisarz);
    return std::string(bufor.GetString(), bufor.GetSize());
}

// Builds a deep copy by recursion, so the result does not depend on the document or its allocator
// afterwards.
json do_json(const rapidjson::Value& wartosc) {
    switch (wartosc.GetType()) {
        case rapidjson::kNullType: return nullptr;
        case rapidjson::kFalseType: return false;
        case rapidjson::kTrueType: return true;
        case rapidjson::kStringType: return std::string(wartosc.GetString(), wartosc.GetStringLength());
        case rapidjson::kNumberType:
            // Signed is tried first, so only values above 9223372036854775807 come out unsigned. A
            // number stored as a double fails both tests and stays a double, even when it is
            // whole.
            if (wartosc.IsInt64()) return wartosc.GetInt64();
            if (wartosc.IsUint64()) return wartosc.GetUint64();
            return wartosc.GetDouble();
        case rapidjson::kArrayType: {
            json wynik = json::array();
            for (const auto& element : wartosc.GetArray()) wynik.push_back(do_json(element));
            return wynik;
        }
        case rapidjson::kObjectType: {
            json wynik = json::object();
            // Assignment by name means a repeated name keeps its last value: {"a":1,"a":2} gives
            // 2.
            for (const auto& pole : wartosc.GetObject())
                wynik[std::string(pole.name.GetString(), pole.name.GetStringLength())] = do_json(pole.value);
            return wynik;
        }
    }
    return nullptr;
}

// Strings, arrays and members are placed in `alokator`, which must outlive the returned value;
// pass the allocator of the document that will hold it.
rapidjson::Value z_json(const json& wartosc, rapidjson::Document::AllocatorType& alokator) {
    rapidjson::Value wynik;
    switch (wartosc.type()) {
        case json::value_t::boolean: wynik.SetBool(wartosc.get<bool>()); break;
        case json::value_t::number_integer: wynik.SetInt64(wartosc.get<std::int64_t>()); break;
        case json::value_t::number_unsigned: wynik.SetUint64(wartosc.get<std::uint64_t>()); break;
        // NaN and infinities pass through unchanged, and `zrzut` can write them as bare tokens.
        case json::value_t::number_float: wynik.SetDouble(wartosc.get<double>()); break;
        case json::value_t::string: {
            const auto& tekst = wartosc.get_ref<const std::string&>();
            wynik.SetString(tekst.data(), static_cast<rapidjson::SizeType>(tekst.size()), alokator);
            break;
        }
        case json::value_t::array:
            wynik.SetArray();
            for (const auto& element : wartosc) wynik.PushBack(z_json(element, alokator), alokator);
            break;
        case json::value_t::object:
            wynik.SetObject();
            // `AddMember` does not look for an existing name, which is fine here because the keys
            // of a json object are unique.
            for (const auto& [klucz, element] : wartosc.items())
                wynik.AddMember(rapidjson::Value(klucz.data(), static_cast<rapidjson::SizeType>(klucz.size()), alokator),
                                z_json(element, alokator), alokator);
            break;
        default: break;  // null, discarded and binary values are stored as null
    }
    return wynik;
}

}  // namespace korvana::json_nan
