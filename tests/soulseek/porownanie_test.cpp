/*
 * Checks how a short preview is matched against a full recording, at two levels. porownaj gets
 * seeded random patterns whose true alignment is known, so verdict, score and offset can be
 * asserted without audio. verify then gets encoded synthetic tracks and the bytes of an encoded
 * excerpt, which adds decoding and lossy coding to the same question.
 */
#include "korvana/soulseek/porownanie.h"

#include <gtest/gtest.h>

#include <random>

#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana::soulseek {
namespace {

using testy::KatalogTestowy;

constexpr double RPS = double(SR) / double(HOP);  // pattern rows per second

// The seed fixes the content: within one build the same seed repeats the pattern, and another seed
// gives an unrelated one, which serves as a foreign track.
Wzorzec losowy(std::size_t wierszy, unsigned ziarno) {
    std::mt19937 g(ziarno);
    std::exponential_distribution<double> d(1.0);
    Wzorzec w(wierszy);
    for (auto& r : w)
        for (auto& x : r) x = d(g);
    return w;
}

// Start and length are both cut down to whole rows, so an excerpt may begin up to one row early.
// The range must lie inside w; nothing clamps it.
Wzorzec wycinek(const Wzorzec& w, double od_s, double sekund) {
    const auto od = std::size_t(od_s * RPS);
    return Wzorzec(w.begin() + od, w.begin() + od + std::size_t(sekund * RPS));
}

// The scoring rules on patterns with known answers: no decoding involved.
TEST(Porownanie, WerdyktyNaWzorcach) {
    const auto plik = losowy(std::size_t(180 * RPS), 1);
    struct Przypadek {
        const char* nazwa;
        Wzorzec podglad;
        std::string verdict;
        // A negative value means that the offset is not checked for that case.
        double offset_s;
        bool notka;
    } przypadki[] = {
        {"fragment ze środka", wycinek(plik, 70, 30), "match", 70.0, false},
        {"krótki fragment porównany w całości", wycinek(plik, 100, 5), "match", 100.0, false},
        {"tylko intro długiego pliku", wycinek(plik, 0, 30), "uncertain", 0.0, true},
        {"obcy utwór", losowy(std::size_t(30 * RPS), 2), "mismatch", -1, false},
        {"podgląd dłuższy niż plik", losowy(std::size_t(200 * RPS), 3), "mismatch", 0.0, false},
        {"pusty podgląd", {}, "mismatch", 0.0, false},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        const auto w = porownaj(plik, p.podglad);
        EXPECT_EQ(w.verdict, p.verdict) << w.score;
        if (p.offset_s >= 0) {
            EXPECT_NEAR(w.offset_s, p.offset_s, 0.1);
        }
        EXPECT_EQ(!w.note.empty(), p.notka) << w.note;
        if (p.verdict == "match") {
            EXPECT_GT(w.score, 0.99);
        }
    }
}

// The three parts of the preview must line up at one alignment: the same
// material in a different order is not the recording.
TEST(Porownanie, CzesciWInnejKolejnosciNiePasuja) {
    const auto plik = losowy(std::size_t(120 * RPS), 4);
    auto podglad = wycinek(plik, 40, 10);
    // Each part exists in the file, but the starts they imply for the whole preview differ: 40 s,
    // 80 - 10 = 70 s and 20 - 20 = 0 s. No single alignment fits more than one of the three.
    const auto b = wycinek(plik, 80, 10), c = wycinek(plik, 20, 10);
    podglad.insert(podglad.end(), b.begin(), b.end());
    podglad.insert(podglad.end(), c.begin(), c.end());
    const auto w = porownaj(plik, podglad);
    EXPECT_NE(w.verdict, "match") << w.score;
    EXPECT_LT(w.score, 0.5);
}

class PorownanieAudio : public ::testing::Test {
protected:
    static testy::Synteza utwor(std::uint32_t ziarno, double bpm, int tonika, std::vector<int> akordy) {
        testy::ParametrySyntezy p{.sekundy = 50.0, .czestotliwosc = 22050, .ziarno = ziarno, .bpm = bpm};
        p.tonika = tonika;
        p.akordy = std::move(akordy);
        p.klaskanie = 0.3;
        return testy::syntezuj(p);
    }
    static std::string podglad(const testy::Synteza& s, double od_s, double sekund, const std::filesystem::path& gdzie) {
        // Seconds become sample indexes with no channel factor, so the samples must be mono. At
        // 22050 Hz, 15 s and 20 s give samples 330750 up to 771750 of 1102500.
        const auto od = std::size_t(od_s * s.czestotliwosc), ile = std::size_t(sekund * s.czestotliwosc);
        testy::zakoduj(std::vector<float>(s.probki.begin() + od, s.probki.begin() + od + ile), s.czestotliwosc, 1,
                       gdzie, {.kbps = 96});
        return *czytaj_plik(gdzie);
    }
    KatalogTestowy k;
};

// Real encodes through the decoder: the right recording is found at its place,
// another track in the same style is not confirmed, and a
// preview that does not decode is no evidence at all.
TEST_F(PorownanieAudio, FragmentPodgladuWPobranymPliku) {
    const auto wlasciwy = utwor(7, 128, 9, {0, 5, 3, 4});
    testy::zakoduj(wlasciwy, k / "pobrany.flac");
    const auto p = podglad(wlasciwy, 15, 20, k / "p.mp3");

    const auto w = verify(k / "pobrany.flac", p);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->verdict, "match") << w->score;
    EXPECT_NEAR(w->offset_s, 15.0, 0.3);

    const auto inny = utwor(8, 122, 2, {0, 3, 5, 6});
    testy::zakoduj(inny, k / "inny.flac");
    const auto w2 = verify(k / "inny.flac", p);
    ASSERT_TRUE(w2);
    EXPECT_EQ(w2->verdict, "mismatch") << w2->score;

    // An undecodable preview yields no result at all, which callers must tell apart from a
    // "mismatch" verdict.
    EXPECT_FALSE(verify(k / "pobrany.flac", std::string(20000, 'x')));
}

}  // namespace
}  // namespace korvana::soulseek
