#include "korvana/analiza/loudness.h"

#include <gtest/gtest.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <cmath>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using loudness::Loudness;

// A 997 Hz sine at −20 dBFS peak in both channels.
const std::string SINUS_20 = "aevalsrc=0.1*sin(2*PI*997*t)|0.1*sin(2*PI*997*t):s=48000:d=12";

TEST(Loudness, Wzmocnienie) {
    struct Przypadek {
        double i, tp, gain;
    };
    const double inf = std::numeric_limits<double>::infinity(), nan = std::nan("");
    const std::vector<Przypadek> przypadki = {
        {-8.0, 0.5, -10.0},   // the peak limit is higher than the correction
        {-24.0, -3.0, 2.0},   // +6 would push the peak over −1 dBTP
        {-18.0, nan, 0.0},    // no peak: the plain correction
        {-inf, -inf, 0.0},    // silence
        {nan, nan, 0.0},      // a failed run
    };
    for (const auto& p : przypadki) EXPECT_DOUBLE_EQ(loudness::_compute_gain(p.i, p.tp), p.gain) << p.i << " " << p.tp;
    EXPECT_EQ(loudness::_tekst_gain(3.2), "+3.20 dB");
    EXPECT_EQ(loudness::_tekst_gain(-0.567), "-0.57 dB");
    EXPECT_EQ(loudness::_tekst_peak(0.5), "0.500000");
}

TEST(Loudness, RaportZWyjsciaBledow) {
    const std::string wyjscie =
        "Input #0, flac, from 'a.flac':\n  Metadata: {nie raport}\n[Parsed_loudnorm_0 @ 0x1] \n{\n"
        "\t\"input_i\" : \"-23.10\",\n\t\"input_tp\" : \"-inf\",\n\t\"input_lra\" : \"4.20\",\n"
        "\t\"target_offset\" : \"0.00\"\n}\n[out] {ostatni blok bez raportu}\n";
    const auto l = loudness::_z_raportu(wyjscie);
    ASSERT_TRUE(l);
    EXPECT_DOUBLE_EQ(l->integrated_lufs, -23.1);
    EXPECT_TRUE(std::isinf(l->true_peak_dbtp) && l->true_peak_dbtp < 0);
    EXPECT_DOUBLE_EQ(l->loudness_range_lu, 4.2);
    EXPECT_DOUBLE_EQ(l->gain_db, 5.1);
    EXPECT_FALSE(loudness::_z_raportu("{\"input_i\": \"abc\", \"input_tp\": \"1\", \"input_lra\": \"1\"}"));
    EXPECT_FALSE(loudness::_z_raportu("bez raportu"));
}

class LoudnessPlikow : public ::testing::Test {
protected:
    void SetUp() override { cache::zapomnij(); }
    void TearDown() override { cache::zapomnij(); }
    testy::DomTestowy dom;
    testy::KatalogTestowy kat;
};

TEST_F(LoudnessPlikow, SinusMinus20) {
    const auto plik = kat / "sinus.flac";
    testy::ffmpeg(plik, {}, 0, {SINUS_20});
    const auto l = loudness::analyze(plik);
    EXPECT_NEAR(l.integrated_lufs, -20.0, 0.5);
    EXPECT_NEAR(l.true_peak_dbtp, -20.0, 0.5);
    EXPECT_NEAR(l.gain_db, 2.0, 0.5);
    EXPECT_TRUE(loudness::zmierzono(l));
    EXPECT_NEAR(loudness::true_peak_linear(l), 0.1, 0.01);

    // The same measurement while the decode also feeds mono samples to another analysis.
    std::size_t probek = 0;
    loudness::Odsluch o{11025, [&](std::span<const float> b) { probek += b.size(); }};
    const auto wspolny = loudness::_zmierz(plik, &o);
    EXPECT_FALSE(wspolny.blad);
    EXPECT_DOUBLE_EQ(wspolny.wynik.integrated_lufs, l.integrated_lufs);
    EXPECT_NEAR(static_cast<double>(probek), 12.0 * 11025, 11025 * 0.05);
}

TEST_F(LoudnessPlikow, CiszaINieudanyPomiar) {
    const auto cisza = kat / "cisza.flac";
    testy::ffmpeg(cisza, {}, 0, {"anullsrc=r=44100:cl=stereo:d=5"});
    const auto przed = fs::last_write_time(cisza);
    const auto l = loudness::analyze(cisza);
    EXPECT_TRUE(std::isinf(l.integrated_lufs) && l.integrated_lufs < 0);
    EXPECT_EQ(l.gain_db, 0.0);
    EXPECT_FALSE(loudness::zmierzono(l));
    EXPECT_FALSE(loudness::write_tags(cisza, l));
    EXPECT_EQ(fs::last_write_time(cisza), przed);
    // −inf is a result: it is cached and read back as is.
    const auto zapisany = loudness::analyze_cached(cisza);
    EXPECT_TRUE(std::isinf(cache::get(cisza, loudness::RODZAJ)->get<Loudness>().integrated_lufs));
    EXPECT_TRUE(std::isinf(zapisany.integrated_lufs));

    const auto zly = kat / "zly.flac";
    testy::zapisz_tekst(zly, "to nie jest dźwięk");
    const auto z = loudness::analyze(zly);
    EXPECT_TRUE(std::isnan(z.integrated_lufs) && std::isnan(z.true_peak_dbtp) && std::isnan(z.loudness_range_lu));
    EXPECT_EQ(z.gain_db, 0.0);
    EXPECT_THROW(loudness::analyze_cached(zly), dekoder::BladDekodera);
    EXPECT_FALSE(cache::get(zly, loudness::RODZAJ));
}

TEST_F(LoudnessPlikow, TagiReplayGain) {
    Loudness l;
    l.integrated_lufs = -14.0;
    l.true_peak_dbtp = -0.5;
    l.loudness_range_lu = 5.0;
    l.gain_db = loudness::_compute_gain(l.integrated_lufs, l.true_peak_dbtp);

    const auto mp3 = kat / "a.mp3";
    testy::ffmpeg(mp3, testy::metadane("Artist", "Song"));
    cache::put(mp3, "harmonic", json{{"bpm", 128.0}});
    ASSERT_TRUE(loudness::write_tags(mp3, l));
    l.gain_db = -3.5;
    ASSERT_TRUE(loudness::write_tags(mp3, l));
    {
        TagLib::MPEG::File f(mp3.c_str());
        auto* tag = f.ID3v2Tag();
        ASSERT_TRUE(tag);
        std::map<std::string, int> ile;
        std::map<std::string, std::string> wartosc;
        for (auto* ramka : tag->frameList("TXXX")) {
            auto* u = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(ramka);
            const auto opis = u->description().to8Bit(true);
            ++ile[opis];
            wartosc[opis] = u->fieldList().back().to8Bit(true);
        }
        EXPECT_EQ(ile["REPLAYGAIN_TRACK_GAIN"], 1);
        EXPECT_EQ(ile["REPLAYGAIN_TRACK_PEAK"], 1);
        EXPECT_EQ(wartosc["REPLAYGAIN_TRACK_GAIN"], "-3.50 dB");
        EXPECT_EQ(wartosc["REPLAYGAIN_TRACK_PEAK"], "0.944061");
        EXPECT_EQ(tag->artist().to8Bit(true), "Artist");
    }
    // The tag write changed the content; the analyses went with it.
    EXPECT_EQ(cache::get(mp3, "harmonic"), (json{{"bpm", 128.0}}));

    const auto flac = kat / "a.flac";
    testy::ffmpeg(flac, {});
    ASSERT_TRUE(loudness::write_tags(flac, l));
    TagLib::FLAC::File f(flac.c_str());
    const auto pola = f.xiphComment()->fieldListMap();
    EXPECT_EQ(pola["REPLAYGAIN_TRACK_GAIN"].toString().to8Bit(true), "-3.50 dB");
    EXPECT_EQ(pola["REPLAYGAIN_TRACK_PEAK"].toString().to8Bit(true), "0.944061");
}

}  // namespace
}  // namespace korvana
