#include "korvana/biblioteka/json_nan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>

namespace korvana {
namespace {

// Numbers read back exactly as the C library reads them, also the ones
// RapidJSON's own full-precision conversion gets wrong (found by fuzzing),
// and typed as integers where they fit.
TEST(JsonNan, LiczbyCzytaneJakStrtod) {
    const std::string przypadki[] = {
        "0.1",
        "-0.0",
        "1.7976931348623157e308",
        "4.9e-324",
        "18446744073709551616",
        "-9223372036854775809",
        "18446744073709551615854775808",
        "1844674407.3709551615854775808e-5",
        "1000000000000000000000000000000000000000007918697097286496052e308",
        "0." + std::string(350, '0') + "1234",
    };
    for (const auto& tekst : przypadki) {
        SCOPED_TRACE(tekst);
        rapidjson::Document doc;
        ASSERT_TRUE(json_nan::parsuj("[" + tekst + "]", doc));
        ASSERT_TRUE(doc[0].IsDouble());
        const double oczekiwane = std::strtod(tekst.c_str(), nullptr);
        EXPECT_EQ(doc[0].GetDouble(), oczekiwane);
        EXPECT_EQ(std::signbit(doc[0].GetDouble()), std::signbit(oczekiwane));
    }

    rapidjson::Document doc;
    ASSERT_TRUE(json_nan::parsuj(R"([NaN, -Infinity, -0, 4294967296, -2147483649, 18446744073709551615])", doc));
    EXPECT_TRUE(std::isnan(doc[0].GetDouble()));
    EXPECT_EQ(doc[1].GetDouble(), -HUGE_VAL);
    EXPECT_TRUE(doc[2].IsInt());
    EXPECT_TRUE(doc[3].IsUint64() && doc[3].IsInt64() && !doc[3].IsUint());
    EXPECT_EQ(doc[4].GetInt64(), -2147483649);
    EXPECT_EQ(doc[5].GetUint64(), 18446744073709551615u);
    EXPECT_FALSE(json_nan::parsuj("[1, 2", doc));
}

}  // namespace
}  // namespace korvana
