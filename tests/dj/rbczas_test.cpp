#include "korvana/dj/rbczas.h"

#include <gtest/gtest.h>

#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/proces.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::rbczas {
namespace {

namespace fs = std::filesystem;
using testy::KatalogTestowy;

// An MP3 made by the lame encoder itself (its info frame says "LAME").
fs::path _lame(const KatalogTestowy& kat, const std::string& nazwa, int rate) {
    const auto wav = kat / (nazwa + ".wav");
    testy::ffmpeg(wav, {"-ar", std::to_string(rate), "-ac", "1"}, 2.0);
    const auto mp3 = kat / nazwa;
    // 96 kbps: at lame's default 32 kbps an MPEG-2 frame is too small for the info frame.
    const auto w = uruchom_proces({"lame", "--quiet", "-b", "96", wav.string(), mp3.string()});
    EXPECT_TRUE(w.ok()) << "lame: " << w.blad << w.bledy;
    return mp3;
}

struct BezDekodera {
    KatalogTestowy pusty;
    testy::ZmiennaTestowa katalog{"KORVANA_FFMPEG_DIR", pusty.sciezka().string()};
    testy::ZmiennaTestowa path{"PATH", pusty.sciezka().string()};
};

TEST(OsCzasuRekordboxa, PrzesuniecieWedlugKoderaIFormatu) {
    testy::DomTestowy dom;
    KatalogTestowy kat;
    const auto ff = kat / "ffmpeg.mp3";
    testy::ffmpeg(ff, {"-ar", "44100"}, 2.0);
    const auto lame = _lame(kat, "lame.mp3", 44100);
    const auto lame_mpeg2 = _lame(kat, "lame22.mp3", 22050);
    const auto m4a = kat / "a.m4a";
    testy::ffmpeg(m4a, {"-ar", "44100", "-c:a", "aac"}, 2.0);

    EXPECT_EQ(ramka_lame(ff), 0);
    EXPECT_EQ(ramka_lame(lame), 1152);
    EXPECT_EQ(ramka_lame(lame_mpeg2), 576);
    const auto pom = _pominiecie_ffmpeg(ff);
    ASSERT_TRUE(pom);
    EXPECT_EQ(pom->rate, 44100);
    ASSERT_GT(pom->probki, 0);
    const double opoznienie = static_cast<double>(pom->probki) / 44100.0;
    EXPECT_NEAR(przesuniecie_s(ff), opoznienie, 1e-9);                    // the delay only
    EXPECT_NEAR(przesuniecie_s(lame), opoznienie + 1152.0 / 44100, 1e-9);  // the delay plus one frame
    EXPECT_NEAR(przesuniecie_s(lame_mpeg2), zmierz(lame_mpeg2), 1e-12);
    EXPECT_GE(zmierz(lame_mpeg2), 576.0 / 22050 - 1e-12);
    const auto pom_m4a = _pominiecie_ffmpeg(m4a);
    ASSERT_TRUE(pom_m4a);
    EXPECT_GT(pom_m4a->probki, 0);
    EXPECT_NEAR(przesuniecie_s(m4a), static_cast<double>(pom_m4a->probki) / pom_m4a->rate, 1e-9);  // no extra frame

    // Measured once per content.
    EXPECT_NEAR(cache::get(lame, RODZAJ).value()["s"].get<double>(), opoznienie + 1152.0 / 44100, 1e-9);
}

TEST(OsCzasuRekordboxa, BezstratneBezSondy) {
    testy::DomTestowy dom;
    KatalogTestowy kat;
    for (const char* nazwa : {"a.flac", "a.WAV", "a.aif", "a.aiff"}) testy::zapisz_tekst(kat / nazwa, "nie audio");
    BezDekodera bez;
    for (const char* nazwa : {"a.flac", "a.WAV", "a.aif", "a.aiff"}) EXPECT_EQ(przesuniecie_s(kat / nazwa), 0.0) << nazwa;
}

TEST(OsCzasuRekordboxa, NieudanaSondaNieJestZapamietana) {
    testy::DomTestowy dom;
    KatalogTestowy kat;
    const auto lame = _lame(kat, "lame.mp3", 44100);
    {
        BezDekodera bez;
        EXPECT_EQ(przesuniecie_s(lame), 0.0);
        EXPECT_FALSE(_pominiecie_ffmpeg(lame));
    }
    EXPECT_FALSE(cache::get(lame, RODZAJ));
    EXPECT_GT(przesuniecie_s(lame), 1152.0 / 44100);  // the next export measures it properly
    EXPECT_TRUE(cache::get(lame, RODZAJ));
}

TEST(OsCzasuRekordboxa, ZnacznikLameZaTagiemZeStopka) {
    KatalogTestowy kat;
    const auto lame = _lame(kat, "lame.mp3", 44100);
    const std::string audio = czytaj_plik(lame).value();
    // An ID3v2.4 tag of 20 bytes with a footer; the footer bytes look like a
    // frame header, so a search that forgot the footer would start there.
    std::string tag = std::string("ID3\x04\x00\x10\x00\x00\x00\x14", 10) + std::string(20, '\0');
    tag += std::string("\xFF\xFB\x90\x64", 4) + std::string(6, '\0');
    testy::zapisz_tekst(kat / "stopka.mp3", tag + audio);
    EXPECT_EQ(ramka_lame(kat / "stopka.mp3"), 1152);
    EXPECT_EQ(czytaj_strumien_mp3(kat / "stopka.mp3").value().pierwsza_ramka, tag.size());
    // Without the footer flag the same bytes look like the first frame, but
    // the frame after them does not agree: they are junk before the info frame.
    tag[5] = '\0';
    testy::zapisz_tekst(kat / "bez.mp3", tag + audio);
    EXPECT_EQ(ramka_lame(kat / "bez.mp3"), 1152);
    testy::zapisz_tekst(kat / "krotki.mp3", audio.substr(0, 150));
    EXPECT_EQ(ramka_lame(kat / "krotki.mp3"), 0);
    EXPECT_EQ(ramka_lame(kat / "nie ma.mp3"), 0);
}

TEST(OsCzasuRekordboxa, OdczytSondy) {
    struct {
        const char* wyjscie;
        std::optional<std::pair<long, long>> wynik;  // skip, rate
    } przypadki[] = {
        {R"({"packets":[{"side_data_list":[{"side_data_type":"Skip Samples","skip_samples":1105}]}],"streams":[{"sample_rate":"44100"}]})",
         std::pair{1105L, 44100L}},
        {R"({"packets":[{"side_data_list":[{"side_data_type":"SkipSamples","skip_samples":"1600"}]}],"streams":[{"sample_rate":"48000"}]})",
         std::pair{1600L, 48000L}},
        // Only the first packet counts.
        {R"({"packets":[{"size":"1"},{"side_data_list":[{"side_data_type":"Skip Samples","skip_samples":9}]}],"streams":[{"sample_rate":44100}]})",
         std::pair{0L, 44100L}},
        {R"({"packets":[{"side_data_list":[{"side_data_type":"Skip Samples","skip_samples":""}]}],"streams":[]})",
         std::pair{0L, 0L}},
        {"", std::pair{0L, 0L}},
        {"nie json", std::nullopt},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.wyjscie);
        const auto w = _pominiecie_z_json(p.wyjscie);
        ASSERT_EQ(w.has_value(), p.wynik.has_value());
        if (w) {
            EXPECT_EQ(std::pair(w->probki, w->rate), *p.wynik);
        }
    }
}

TEST(OsCzasuRekordboxa, PrzeliczenieWObieStrony) {
    testy::DomTestowy dom;
    KatalogTestowy kat;
    const auto lame = _lame(kat, "lame.mp3", 44100);
    EXPECT_FALSE(do_rekordboxa(lame, std::nullopt));
    EXPECT_FALSE(z_rekordboxa(lame, std::nullopt));
    for (double t : {0.0, 0.5, 123.456}) {
        EXPECT_GT(*do_rekordboxa(lame, t), t);
        EXPECT_NEAR(*z_rekordboxa(lame, *do_rekordboxa(lame, t)), t, 1e-12);
    }
}

}  // namespace
}  // namespace korvana::rbczas
