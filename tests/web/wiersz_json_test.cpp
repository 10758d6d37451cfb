#include <gtest/gtest.h>

#include <limits>

#include "korvana/web/wiersz_json.h"

namespace korvana {
namespace {

// The streamed row must read back as the JSON a plain serialiser would give:
// escaped text, null for missing or non-finite values, bitrate only with a quality record.
TEST(WierszJson, TekstCzytaSieJakZwyklyJson) {
    WierszUtworu w;
    w.file = "A \"cudzysłów\"\\\n.mp3";
    w.rel = "Sub/" + w.file;
    w.artist = "Ą";
    w.title = "T";
    w.ext = "mp3";
    w.sr = 44100;
    w.duration = 301;
    w.size_mb = 7.3;
    w.w_setach = {"Piątek", "x\"y"};
    w.bpm = std::numeric_limits<double>::quiet_NaN();
    w.key = "Am";
    w.key_conf = 1;
    w.genre = "Techno";
    w.year = 2019;

    const json j = web::wiersz_json(w);
    EXPECT_EQ(j["file"], w.file);
    EXPECT_EQ(j["rel"], w.rel);
    EXPECT_TRUE(j["bits"].is_null());
    EXPECT_TRUE(j["uwaga"].is_null());
    EXPECT_TRUE(j["bpm"].is_null());
    EXPECT_EQ(j["key_conf"].dump(), "1");  // a stored whole number stays whole
    EXPECT_EQ(j["size_mb"], 7.3);
    EXPECT_EQ(j["w_setach"], json({"Piątek", "x\"y"}));
    EXPECT_FALSE(j.contains("bitrate_kbps"));
    EXPECT_EQ(j["genre"], "Techno");
    EXPECT_EQ(j["year"], 2019);
    EXPECT_TRUE(j["album"].is_null());  // fields the tags lack are there, as null
    EXPECT_TRUE(j["comment"].is_null());

    w.bits = 24;
    w.bitrate_kbps = json(320);
    std::string lista;
    web::dopisz_wiersze(lista, {w, w});
    const json obie = parsuj(lista);
    ASSERT_EQ(obie.size(), 2u);
    EXPECT_EQ(obie[1]["bits"], 24);
    EXPECT_EQ(obie[1]["bitrate_kbps"], 320);
}

}  // namespace
}  // namespace korvana
