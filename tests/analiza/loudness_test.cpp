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
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"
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

class LoudnessPlikow : public ::testing::Test {
protected:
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
}

// ffmpeg's own loudnorm report for the file, as the measurement to agree with.
Loudness _loudnorm(const fs::path& plik) {
    const auto w =
        uruchom_proces({narzedzia::ffmpeg_path(), "-hide_banner", "-nostats", "-nostdin", "-i", plik.string(), "-map",
                        "0:a:0", "-af", "loudnorm=print_format=json", "-f", "null", "-"},
                       {.limit_s = 120});
    EXPECT_TRUE(w.ok()) << w.bledy;
    const auto od = w.bledy.rfind('{');
    const auto raport = parsuj(w.bledy.substr(od, w.bledy.rfind('}') - od + 1));
    const auto liczba = [&](const char* k) {
        return std::strtod(raport.value(k, std::string("nan")).c_str(), nullptr);
    };
    Loudness l;
    l.integrated_lufs = liczba("input_i");
    l.true_peak_dbtp = liczba("input_tp");
    l.loudness_range_lu = liczba("input_lra");
    return l;
}

TEST_F(LoudnessPlikow, ZgodnaZLoudnorm) {
    struct Przypadek {
        const char* nazwa;
        std::string zrodlo;
    };
    // Levels, spectra, channel layouts, rates, a loudness that steps (a range
    // to measure), a 3 s file and a lossy one.
    const std::vector<Przypadek> przypadki = {
        {"sinus_20.flac", SINUS_20},
        {"sinus_glosny.wav", "aevalsrc=0.9*sin(2*PI*1000*t):s=44100:d=8"},
        {"sinus_cichy.flac", "aevalsrc=0.01*sin(2*PI*200*t):s=96000:d=8"},
        {"rozowy.flac", "anoisesrc=c=pink:r=44100:a=0.5:d=10:seed=7,aformat=channel_layouts=stereo"},
        // White up to 20 kHz: loudnorm resamples to 192 kHz first and its
        // resampler drops the top of the band, which the meter at the file's
        // own rate counts (white up to 24 kHz: 0.2 LU and 1 dB of peak apart).
        {"bialy.wav", "anoisesrc=c=white:r=48000:a=0.2:d=10:seed=7,lowpass=f=20000"},
        {"rozne_kanaly.flac",
         "aevalsrc=0.5*sin(2*PI*220*t)*(0.1+0.9*gt(mod(t\\,8)\\,4))|0.05*sin(2*PI*3000*t):s=44100:d=24"},
        // 5.1: the LFE is left out, the surrounds weigh more; a 24-byte frame
        // often ends between two blocks of samples.
        {"piec_jeden.flac",
         "aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*550*t)|0.1*sin(2*PI*660*t)|0.8*sin(2*PI*50*t)|"
         "0.1*sin(2*PI*880*t)|0.05*sin(2*PI*990*t):s=48000:d=10:c=5.1"},
        {"krotki.flac", "aevalsrc=0.3*sin(2*PI*440*t)|0.2*sin(2*PI*660*t):s=44100:d=3.1"},
        {"szum.mp3", "anoisesrc=c=pink:r=44100:a=0.4:d=10:seed=7"},
    };
    for (const auto& p : przypadki) {
        const auto plik = kat / p.nazwa;
        testy::ffmpeg(plik, {}, 0, {p.zrodlo});
        const auto l = loudness::analyze(plik), wzor = _loudnorm(plik);
        EXPECT_NEAR(l.integrated_lufs, wzor.integrated_lufs, 0.1) << p.nazwa;
        EXPECT_NEAR(l.loudness_range_lu, wzor.loudness_range_lu, 0.1) << p.nazwa;
        EXPECT_NEAR(l.true_peak_dbtp, wzor.true_peak_dbtp, 0.2) << p.nazwa;
        EXPECT_DOUBLE_EQ(l.gain_db, loudness::_compute_gain(l.integrated_lufs, l.true_peak_dbtp)) << p.nazwa;
    }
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
