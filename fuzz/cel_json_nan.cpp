// The analysis cache's JSON with bare NaN/Infinity: parsed, converted to
// the program's JSON, and written back the way a store is saved. What is
// written must read back and write out to the same text.
#include <cstdlib>

#include "fuzz/wsparcie.h"
#include "korvana/biblioteka/json_nan.h"

namespace korvana::fuzz {

std::vector<Ziarno> ziarna() {
    return {
        {"magazyn", R"({"kind": "loudness", "format": 2, "entries": {"0123456789abcdef0123456789abcdef":
            {"path": "/m/a.mp3", "paths": ["/m/a.mp3"], "mtime_ns": 1700000000000000000, "size": 834,
             "cached_at": "2024-01-01T00:00:00", "wersja": 2,
             "data": {"lufs": -Infinity, "peak_db": NaN, "lra": Infinity, "gain": -0.0}}}})"},
        {"liczby", R"([18446744073709551615, -9223372036854775808, 9223372036854775808, 1.7976931348623157e308,
            4.9e-324, 0.1, -0, 3.0, 1e2])"},
        {"teksty", R"(["\u0000", "\ud83c\udfb5", "zażółć", "\"\\\/\b\f\n\r\t"])"},
        {"duplikaty", R"({"a": 1, "a": NaN, "b": {"a": [], "a": {}}})"},
        {"liczby_poza_tablicami", "[18446744073709551615854775808, 0.000184467440737095516159, "
                                  "1000000000000000000000000000000000000000007918697097286496052e308, "
                                  "0.00000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                  "0000000000000000000000000000000000000000000000000000000000000000000000000000000000"
                                  "000000000000000000000001234]"},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    rapidjson::Document dokument;
    if (!json_nan::parsuj(fuzz::tekst(dane, n), dokument)) return 0;
    (void)json_nan::zrzut(dokument);

    // The store's write path: program JSON back to the store's form, as text.
    auto zapisane = [](const json& wartosc) {
        rapidjson::Document d;
        return json_nan::zrzut(json_nan::z_json(wartosc, d.GetAllocator()));
    };
    const std::string raz = zapisane(json_nan::do_json(dokument));
    rapidjson::Document znowu;
    if (!json_nan::parsuj(raz, znowu)) std::abort();  // a store we wrote would not load
    if (zapisane(json_nan::do_json(znowu)) != raz) std::abort();  // and would not keep its values
    return 0;
}
