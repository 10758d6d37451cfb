/*
 * Checks how audio files are graded, at three depths. Synthesised sound is encoded to real files
 * and graded whole, hand-filled measurements go straight to the verdict rules, and raw samples go
 * to the measurement itself. In the file tests the source is known, so a narrow band or a coarse
 * bit depth in the result comes from the encoding step. Many verdicts are compared as complete
 * Polish sentences, so rewording one in the grader means changing it here as well. Only the cached
 * analysis is expected to store a result, and a failed one must store nothing.
 */
#include "korvana/analiza/quality.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/biblioteka/cache.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana::quality {
namespace {

using testy::DomTestowy;
using testy::KatalogTestowy;
using testy::ZmiennaTestowa;

// The size is compared first because the subtraction would wrap around for a string shorter than
// the suffix.
bool _konczy_sie(const std::string& s, const std::string& koniec) {
    return s.size() >= koniec.size() && s.compare(s.size() - koniec.size(), koniec.size(), koniec) == 0;
}

// The noise fills the whole band, so a cut-off below the top is the work of an encoder. The files
// share one source and differ only in how it was packed.
TEST(Quality, VerdictsOnEncodedNoise) {
    DomTestowy dom;
    KatalogTestowy kat;
    auto szum = testy::szum(70, 44100, 2, 7);
    // Rounding to 16 bits comes before every encode. Without it the 24-bit file below would hold
    // real low-order bits, and its effective depth would not be 16.
    testy::kwantyzuj(szum, 16);
    testy::zakoduj(szum, 44100, 2, kat / "szum.flac");
    testy::OpcjeKodowania o;
    o.kbps = 128;
    testy::zakoduj(szum, 44100, 2, kat / "128.mp3", o);
    // The lossless container keeps what the MP3 left over, so the missing top of the band survives
    // into a file that claims to be lossless.
    testy::przekoduj(kat / "128.mp3", kat / "transkod.flac");
    o.kbps = 320;
    testy::zakoduj(szum, 44100, 2, kat / "320.mp3", o);
    // The options are reused, so this must follow the MP3 encodes; the 320 set for them is still
    // there when the FLAC is written.
    o.bity = 24;
    testy::zakoduj(szum, 44100, 2, kat / "24.flac", o);
    testy::OpcjeKodowania alac;
    alac.dodatkowe = {"-c:a", "alac", "-sample_fmt", "s16p"};
    testy::zakoduj(szum, 44100, 2, kat / "alac.m4a", alac);

    auto r = analyze(kat / "szum.flac");
    EXPECT_EQ(r.grade, "ok");
    EXPECT_EQ(r.verdict, "pełne pasmo — prawdziwy lossless");
    EXPECT_EQ(r.nominal_bits, 16);
    // A lossless file reports its declared bits and no bitrate, and the 320 kbps MP3 below does
    // the reverse. The effective depth stays empty here, where 16 declared bits are really used,
    // and is filled for the 24-bit file.
    EXPECT_FALSE(r.effective_bits);
    EXPECT_FALSE(r.bitrate_kbps);
    EXPECT_EQ(r.sample_rate, 44100);

    // ALAC in an M4A is lossless, recognised by its codec.
    r = analyze(kat / "alac.m4a");
    EXPECT_EQ(r.grade, "ok");
    EXPECT_EQ(r.verdict, "pełne pasmo — prawdziwy lossless");
    EXPECT_EQ(r.nominal_bits, 16);
    EXPECT_FALSE(r.bitrate_kbps);

    r = analyze(kat / "transkod.flac");
    EXPECT_EQ(r.grade, "bad");
    EXPECT_NE(r.verdict.find("transkod z MP3"), std::string::npos) << r.verdict;
    // The range brackets the roughly 16 kHz at which the 128 kbps encoder ended the band.
    EXPECT_GT(r.cutoff_hz, 15000);
    EXPECT_LT(r.cutoff_hz, 17500);

    r = analyze(kat / "24.flac");
    EXPECT_EQ(r.grade, "warn");
    EXPECT_EQ(r.effective_bits, 16);
    // The note on bit depth closes the verdict, so only the ending is compared. It also lowers the
    // grade to a warning although the same noise passes as 16-bit.
    EXPECT_TRUE(_konczy_sie(r.verdict, "deklarowane 24-bit, realnie 16-bit")) << r.verdict;

    r = analyze(kat / "320.mp3");
    EXPECT_EQ(r.grade, "ok");
    EXPECT_EQ(r.bitrate_kbps, 320);
    EXPECT_FALSE(r.nominal_bits);
    // Searching backwards from position 0 is a prefix test. The band figure that follows is
    // measured from the encoded file, so it is left open.
    EXPECT_EQ(r.verdict.rfind("320 kbps, pasmo ", 0), 0u) << r.verdict;

    // The report as JSON, and the cache keeps its subset.
    const json j = r;
    EXPECT_EQ(j["cechy"].size(), 9u);
    EXPECT_TRUE(j["nominal_bits"].is_null());
    const auto zapisany = analyze_cached(kat / "320.mp3");
    // The cached path returns the reduced form and not the full report, and the entry in the cache
    // must equal what the caller received.
    EXPECT_EQ(zapisany, do_cache(r));
    EXPECT_EQ(cache::get(kat / "320.mp3", RODZAJ), zapisany);
}

// A mastered club loop: hats, claps and a little air over the whole band.
testy::Synteza _master(int sekund) {
    testy::ParametrySyntezy p;
    p.ziarno = 11;
    p.kanaly = 2;
    p.sekundy = sekund;
    p.hihat = 0.35;
    p.klaskanie = 0.3;
    auto s = testy::syntezuj(p);
    const auto szum = testy::szum(sekund, 44100, 2, 12, 0.004);
    // A full-scale sample drops to 0.97 first, which leaves room for the noise. The noise is
    // indexed by the synthesiser's sample count, so its duration, rate and channel count must keep
    // matching the settings above.
    for (std::size_t i = 0; i < s.probki.size(); ++i) s.probki[i] = 0.97f * s.probki[i] + szum[i];
    return s;
}

// An AAC encoder leaves a skirt above its wall, so there is no digital silence
// there and the threshold cut-off lands in the 320 zone; a gently filtered
// master ends no sooner, but without the steep drop. At 256 kbps it leaves the
// band whole, and only its frame grid gives it away.
TEST(Quality, AacTranscodeAgainstFilteredMaster) {
    DomTestowy dom;
    KatalogTestowy kat;
    const auto s = _master(20);
    testy::zakoduj(s, kat / "master.flac");
    testy::OpcjeKodowania o;
    o.kbps = 192;
    testy::zakoduj(s, kat / "aac.m4a", o);
    testy::przekoduj(kat / "aac.m4a", kat / "aac.flac");
    o.kbps = 256;
    testy::zakoduj(s, kat / "aac256.m4a", o);
    testy::przekoduj(kat / "aac256.m4a", kat / "aac256.flac");
    testy::OpcjeKodowania filtr;
    // Two cascaded two-pole filters fall by about 24 dB per octave, a slope far gentler than an
    // encoder's wall at a similar frequency.
    filtr.dodatkowe = {"-af", "lowpass=f=16000:poles=2,lowpass=f=16000:poles=2"};
    testy::zakoduj(s, kat / "pasmo.flac", filtr);

    auto r = analyze(kat / "aac.flac");
    EXPECT_EQ(r.grade, "bad") << json(r).dump();
    r = analyze(kat / "aac256.flac");
    EXPECT_EQ(r.grade, "bad") << json(r).dump();
    // The 256 kbps case pins the whole sentence, because the grade alone would not show that the
    // frame grid was the reason.
    EXPECT_EQ(r.verdict, "zera współczynników na siatce ramek kodeka AAC — transkod ze stratnego pliku");
    r = analyze(kat / "pasmo.flac");
    // Either a pass or a warning is acceptable for the filtered master; only the accusation of a
    // transcode is ruled out.
    EXPECT_NE(r.grade, "bad") << json(r).dump();
    r = analyze(kat / "master.flac");
    EXPECT_EQ(r.grade, "ok") << json(r).dump();
    // The untouched master must stay below even the weak-trace threshold. A missing grid value
    // counts as 0, meaning no trace.
    EXPECT_LT(r.cechy->siatka_kodeka.value_or(0), SIATKA_KODEKA_SLABA);
}

TEST(Quality, ShortFilesAndFailures) {
    DomTestowy dom;
    KatalogTestowy kat;
    const auto szum = testy::szum(5, 44100, 2, 3);
    testy::zakoduj(szum, 44100, 2, kat / "krotki.wav");
    testy::OpcjeKodowania o;
    o.kbps = 320;
    testy::zakoduj(szum, 44100, 2, kat / "krotki.mp3", o);

    auto r = analyze(kat / "krotki.wav");
    EXPECT_EQ(r.grade, "warn");
    EXPECT_EQ(r.verdict, "za mało materiału do oceny pasma");
    // Without a measurement the report still has a grade and a verdict, but its set of features is
    // empty.
    EXPECT_TRUE(json(r)["cechy"].empty());
    // Too little audio says so; it does not call the source poor.
    r = analyze(kat / "krotki.mp3");
    EXPECT_EQ(r.grade, "warn");
    EXPECT_TRUE(_konczy_sie(r.verdict, " kbps, za mało materiału do oceny pasma")) << r.verdict;

    testy::zapisz_tekst(kat / "tekst.mp3", "to nie jest dźwięk");
    // The exception is caught by hand because its text, including the full path, is compared.
    // Reaching FAIL means nothing was thrown.
    try {
        analyze(kat / "tekst.mp3");
        FAIL();
    } catch (const Blad& e) {
        EXPECT_EQ(e.detail, "nierozpoznany format audio: " + (kat / "tekst.mp3").string());
    }

    // An empty directory stands in for both places where ffmpeg is looked up, so decoding cannot
    // start. Anything that needs ffmpeg has to come before this point.
    KatalogTestowy pusty;
    ZmiennaTestowa katalog("KORVANA_FFMPEG_DIR", pusty.sciezka().string());
    ZmiennaTestowa path("PATH", pusty.sciezka().string());
    // The throw also shows that the plain analysis of this same file earlier left nothing in the
    // cache to fall back on. The failure is not stored either.
    EXPECT_THROW(analyze_cached(kat / "krotki.wav"), dekoder::BladDekodera);
    EXPECT_FALSE(cache::get(kat / "krotki.wav", RODZAJ));
}

TEST(Quality, LosslessRules) {
    struct Przypadek {
        const char* opis;
        int sr;
        double cutoff, sciana, cisza;
        std::optional<double> dziury, zaniki;
        const char* grade;
        const char* verdict;
        // Rows that omit these fields describe a file with no steep edge and no grid measurement.
        double krawedz = 0, stromosc = 0;
        std::optional<double> siatka = {};
    };
    // Several rows differ in one deciding value. In the 320 zone, dropouts of 0.001 give a warning
    // and 0.006 a bad grade; on a full band, a grid of 0.02 warns and 0.2 condemns. The first row
    // quotes its edge, 19.4 kHz, and not its cut-off of 19.9 kHz.
    const Przypadek przypadki[] = {
        {"encoder skirt above a steep wall", 44100, 19900, 43, -53, 0.0, 0.0, "bad",
         "pasmo ucięte ostro na 19.4 kHz, ściana typowa dla kodeka — transkod z MP3 ~256 kbps (pasmo ~19 kHz)", 19400,
         30},
        {"converter's wall in the 320 zone", 44100, 20300, 45, -64, 0.0, 0.0, "warn",
         "ostra ściana na 20.3 kHz — możliwy transkod z MP3 320 albo konwersja częstotliwości przy masteringu; "
         "sprawdź źródło",
         20100, 19},
        {"128 transcode", 44100, 16000, 55, -70, {}, {}, "bad",
         "pasmo ucięte ostro na 16.0 kHz, nad nim cyfrowa cisza — transkod z MP3/AAC ~128 kbps (pasmo ~16 kHz)"},
        {"sharp wall, no encoder traces", 44100, 16000, 35, -70, 0.01, {}, "warn",
         "pasmo ucięte na 16.0 kHz bez wyraźnych śladów kodeka — master z mocnym filtrem albo transkod; sprawdź źródło"},
        {"holes make it a transcode", 44100, 18500, 35, -70, 0.06, {}, "bad",
         "pasmo ucięte ostro na 18.5 kHz, nad nim cyfrowa cisza — transkod z MP3 ~192 kbps / V2 (pasmo ~19 kHz)"},
        {"320 zone without dropouts", 44100, 20500, 47, -70, 0.03, 0.001, "warn",
         "ostra ściana na 20.5 kHz — możliwy transkod z MP3 320 albo konwersja częstotliwości przy masteringu; "
         "sprawdź źródło"},
        {"320 zone with every trace", 44100, 20500, 47, -70, 0.03, 0.006, "bad",
         "pasmo ucięte ostro na 20.5 kHz, nad nim cyfrowa cisza, pod nim ślady kodeka MP3 — transkod z MP3 320 kbps "
         "(pasmo ~21 kHz)"},
        {"V0 holes in a full band", 44100, 22000, 10, -30, 0.2, 0.05, "warn",
         "pełne pasmo, ale z „dziurami” typowymi dla kodeka MP3 — możliwy transkod z MP3 V0; sprawdź źródło"},
        {"96 kHz upsampled", 96000, 22000, 60, -70, {}, {}, "warn",
         "deklarowane 96 kHz, a dźwięk kończy się na 22.0 kHz — przepróbkowane z 44,1/48 kHz (jakość CD, nie hi-res)"},
        {"88.2 kHz upsampled", 88200, 24000, 60, -70, {}, {}, "warn",
         "deklarowane 88.2 kHz, a dźwięk kończy się na 24.0 kHz — przepróbkowane z 44,1/48 kHz (jakość CD, nie hi-res)"},
        {"genuine", 44100, 22000, 5, -20, 0.0, 0.0, "ok", "pełne pasmo — prawdziwy lossless"},
        {"gentle filter", 44100, 19000, 15, -40, {}, {}, "ok",
         "pasmo do 19.0 kHz z łagodnym zboczem — master z filtrem, bez śladów kodeka"},
        {"strong lowpass", 44100, 15000, 15, -40, {}, {}, "warn",
         "pasmo tylko do 15.0 kHz, ale bez śladów kodeka — master z mocnym lowpassem (brzmi ciemniej)"},
        // The codec's frame grid only ever makes a verdict harsher.
        {"full band on a codec's grid", 44100, 22000, 5, -20, 0.0, 0.0, "bad",
         "zera współczynników na siatce ramek kodeka AAC — transkod ze stratnego pliku", 0, 0, 0.2},
        {"full band on a faint grid", 44100, 22000, 5, -20, 0.0, 0.0, "warn",
         "słabe ślady siatki ramek kodeka AAC — możliwy transkod z AAC o wysokiej przepływności; sprawdź źródło", 0, 0, 0.02},
        {"a faint grid leaves a warning as it is", 44100, 15000, 15, -40, {}, {}, "warn",
         "pasmo tylko do 15.0 kHz, ale bez śladów kodeka — master z mocnym lowpassem (brzmi ciemniej)", 0, 0, 0.02},
        {"a grid leaves a transcode's own verdict", 44100, 16000, 55, -70, {}, {}, "bad",
         "pasmo ucięte ostro na 16.0 kHz, nad nim cyfrowa cisza — transkod z MP3/AAC ~128 kbps (pasmo ~16 kHz)", 0, 0,
         0.2},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        Cechy c;
        c.sr = p.sr;
        c.cutoff = p.cutoff;
        c.sciana_db = p.sciana;
        c.cisza_db = p.cisza;
        c.dziury = p.dziury;
        c.zaniki = p.zaniki;
        c.krawedz = p.krawedz;
        c.stromosc_db = p.stromosc;
        c.siatka_kodeka = p.siatka;
        const auto [grade, verdict] = ocena_bezstratnego(c, p.sr);
        EXPECT_EQ(grade, p.grade);
        EXPECT_EQ(verdict, p.verdict);
    }
    // Missing wall or silence: the rules that need them do not apply.
    Cechy c;
    // With only the cut-off known, the verdict falls through to the narrow-band rule, which needs
    // nothing else.
    c.cutoff = 16000;
    EXPECT_EQ(ocena_bezstratnego(c, 44100).first, "warn");
    EXPECT_EQ(ocena_bezstratnego(c, 44100).second.rfind("pasmo tylko do 16.0 kHz", 0), 0u);
}

TEST(Quality, LossyRules) {
    struct Przypadek {
        double cutoff;
        std::optional<int> kbps;
        int kanaly;
        const char* ext;
        const char* grade;
        const char* verdict;
    };
    // Bitrate is judged per channel, so 128 kbps passes with a warning in mono and is bad in
    // stereo. The .m4a rows weigh it by 1.4: 160 gives 80 · 1.4 = 112 and a warning, 128 gives 64
    // · 1.4 = 89.6 and a bad grade. At 320 kbps the band decides: 20 kHz is fine, 19 kHz warns and
    // 16 kHz is bad. With no bitrate, the band speaks alone.
    const Przypadek przypadki[] = {
        {20000, 320, 2, ".mp3", "ok", "320 kbps, pasmo 20.0 kHz"},
        {16000, 128, 1, ".mp3", "warn", "128 kbps mono, pasmo 16.0 kHz"},
        {20000, 128, 2, ".mp3", "bad", "128 kbps, pasmo 20.0 kHz"},
        {16000, 320, 2, ".mp3", "bad", "320 kbps, ale pasmo ~16 kHz — źródło ~128–192 kbps"},
        {19000, 320, 2, ".mp3", "warn", "320 kbps, ale pasmo ~19 kHz — wygląda na źródło ~256 kbps / V0"},
        {0, 320, 2, ".mp3", "bad", "320 kbps, ale bardzo wąskie pasmo — kiepskie źródło"},
        {21000, {}, 2, ".ogg", "ok", "pełne pasmo — bardzo dobre 320"},
        {20000, 160, 2, ".m4a", "warn", "160 kbps, pasmo 20.0 kHz"},  // 80 per channel × 1.4
        {20000, 128, 2, ".m4a", "bad", "128 kbps, pasmo 20.0 kHz"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.verdict);
        const auto [grade, verdict] = _ocena_stratnego(p.cutoff, p.kbps, p.kanaly, p.ext);
        EXPECT_EQ(grade, p.grade);
        EXPECT_EQ(verdict, p.verdict);
    }
    // When the band could not be measured, a known low bitrate is still enough for a bad grade;
    // with no bitrate either, the result is a warning.
    EXPECT_EQ(_ocena_stratnego_bez_pomiaru({}, 2, ".mp3"), (Ocena{"warn", "za mało materiału do oceny pasma"}));
    EXPECT_EQ(_ocena_stratnego_bez_pomiaru(64, 2, ".mp3"),
              (Ocena{"bad", "64 kbps, za mało materiału do oceny pasma"}));
}

// The depth is 32 minus the position of the lowest bit set in any word. 0x100 has bit 8 lowest,
// giving 24; bits 16 and 20 together give 16; −1 has bit 0 set, giving 32. Words that are all
// zero, or no words, give 0.
TEST(Quality, EffectiveBitsFromWords) {
    EXPECT_EQ(_bity_ze_slow({}), 0);
    EXPECT_EQ(_bity_ze_slow(std::vector<std::int32_t>{0, 0}), 0);
    EXPECT_EQ(_bity_ze_slow(std::vector<std::int32_t>{0x100, 0x300, 0}), 24);
    EXPECT_EQ(_bity_ze_slow(std::vector<std::int32_t>{1 << 16, -(1 << 20)}), 16);
    EXPECT_EQ(_bity_ze_slow(std::vector<std::int32_t>{-1}), 32);
}

// Stereo noise with nothing above `hz`, built in the frequency domain.
std::vector<float> _szum_do(double sekund, int sr, double hz, std::uint32_t ziarno) {
    const auto n = static_cast<std::size_t>(sekund * sr);
    std::vector<float> wynik(2 * n);
    for (int k = 0; k < 2; ++k) {
        // Each channel gets its own seed, so the two are not copies of one another.
        const auto bialy = testy::szum(sekund, sr, 1, ziarno + k);
        auto X = numeryka::rfft(std::vector<double>(bialy.begin(), bialy.end()));
        for (std::size_t b = 0; b < X.size(); ++b)
            if (static_cast<double>(b) * sr / static_cast<double>(n) > hz) X[b] = 0.0;
        // Bin b stands for b · sr / n Hz. For 15 s at 44100 Hz the bins are 1/15 Hz apart, so a 16
        // kHz limit keeps bins up to 240000 and the wall has no slope.
        const auto x = numeryka::irfft(X, n);
        for (std::size_t i = 0; i < n; ++i) wynik[2 * i + k] = static_cast<float>(x[i]);
    }
    return wynik;
}

TEST(Quality, MeasurementEdgesAndClippedFrames) {
    // The samples are interleaved stereo, hence the factor 2 in each length. Empty input, nine
    // seconds, pure silence and a zero sample rate all yield no measurement instead of one full of
    // zeros.
    EXPECT_FALSE(_pomiar({}, 44100));
    EXPECT_FALSE(_pomiar(std::vector<float>(2 * 44100 * 9, 0.1f), 44100));
    EXPECT_FALSE(_pomiar(std::vector<float>(2 * 44100 * 12, 0.0f), 44100));
    EXPECT_FALSE(_pomiar(std::vector<float>(2 * 44100 * 12, 0.1f), 0));

    const int sr = 44100;
    auto x = _szum_do(15, sr, 16000, 5);
    const auto czysty = _pomiar(x, sr);
    ASSERT_TRUE(czysty);
    EXPECT_NEAR(czysty->cutoff, 16000, 150);
    EXPECT_GT(*czysty->sciana_db, 50);
    EXPECT_LT(czysty->przyciete_ramki, 0.02);  // only the frames around each channel's peaks

    // A few clipped clicks: their frames stay out of the mean spectrum.
    auto kilka = x;
    // The clicks go into the first channel only. The last lands at frame 10000 + 39 · 15000 =
    // 595000, inside the 661500 frames of the signal.
    for (std::size_t i = 0; i < 40; ++i) kilka[2 * (10000 + i * 15000)] = 0.95f;
    const auto z_kilkoma = _pomiar(kilka, sr);
    ASSERT_TRUE(z_kilkoma);
    EXPECT_GT(z_kilkoma->przyciete_ramki, 0.0);
    EXPECT_NEAR(z_kilkoma->cutoff, czysty->cutoff, 150);

    // Clicks in almost every frame: too few clean frames remain, so all are used.
    auto wszedzie = x;
    // A single-sample click spreads its energy over the whole spectrum. Once these frames enter
    // the mean, the cut-off is read above 21 kHz although the noise still ends at 16 kHz.
    for (std::size_t i = 5000; i + 1 < wszedzie.size() / 2; i += 900) wszedzie[2 * i] = 0.95f;
    const auto pelny = _pomiar(wszedzie, sr);
    ASSERT_TRUE(pelny);
    EXPECT_GT(pelny->przyciete_ramki, 0.9);
    EXPECT_GT(pelny->cutoff, 21000);

    const auto j = cechy_json(*czysty);
    EXPECT_EQ(j["sr"], 44100.0);
    EXPECT_TRUE(j["cisza_db"].is_number());
}

}  // namespace
}  // namespace korvana::quality
