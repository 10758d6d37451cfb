/*
 * Runs tempo and key analysis on generated music whose answer is known, then checks how results
 * are cached and written to tags. Accuracy tests encode a synthetic track into a temporary folder
 * and analyse it through the real decoder, while tests of the tempo kernel feed it raw samples.
 * Cache tests hide the decoder through environment variables, so a result that still comes back
 * must have been stored. Tag tests reopen the written files with TagLib and read the fields back.
 */
#include "korvana/analiza/harmonic.h"

#include <gtest/gtest.h>
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <numbers>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana::harmonic {
namespace {

using testy::DomTestowy;
using testy::KatalogTestowy;
using testy::ParametrySyntezy;
using testy::ZmiennaTestowa;

// A track in A minor at 128 BPM unless the case says otherwise.
std::filesystem::path _utwor(const KatalogTestowy& kat, const std::string& nazwa, ParametrySyntezy p = {},
                             const testy::OpcjeKodowania& o = {}) {
    // Loops over cases reuse one file name, so each case replaces the track of the one before it.
    const auto plik = kat / nazwa;
    testy::zakoduj(testy::syntezuj(p), plik, o);
    return plik;
}

// ffmpeg and ffprobe nowhere: an empty decoder folder and an empty PATH.
struct BezDekodera {
    // Declared first because both variables below take its path. PATH has to be emptied along with
    // the decoder folder, or an installed ffmpeg could still be found.
    KatalogTestowy pusty;
    ZmiennaTestowa katalog{"KORVANA_FFMPEG_DIR", pusty.sciezka().string()};
    ZmiennaTestowa path{"PATH", pusty.sciezka().string()};
};

TEST(Harmonic, AccuracyOnGeneratedTracks) {
    KatalogTestowy kat;
    struct Przypadek {
        const char* opis;
        double bpm;
        int tonika;
        bool moll;
        double centy;
        const char* camelot;
        const char* key;
    };
    // `tonika` counts semitones up from C, so 9 is A and 0 is C. A track 45 cents flat is still
    // nearer to A than to G sharp, which is 55 cents away, so its key must not change.
    const Przypadek przypadki[] = {
        {"128 A minor", 128.0, 9, true, 0.0, "8A", "A minor"},
        {"174 A minor", 174.0, 9, true, 0.0, "8A", "A minor"},
        {"124 C major", 124.0, 0, false, 0.0, "8B", "C major"},
        {"128 A minor 45 cents flat", 128.0, 9, true, -45.0, "8A", "A minor"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        ParametrySyntezy s;
        s.bpm = p.bpm;
        s.tonika = p.tonika;
        s.moll = p.moll;
        s.odstrojenie_centy = p.centy;
        const auto a = analyze(_utwor(kat, "t.flac", s));
        EXPECT_EQ(a.bpm, p.bpm);
        EXPECT_EQ(a.camelot, p.camelot);
        EXPECT_EQ(a.key, p.key);
        EXPECT_GT(a.confidence_bpm, 0.25);
        EXPECT_GT(a.confidence_key, 0.4);
        EXPECT_FALSE(a.key_alt.empty());
        // The alternative key is useful only as a second choice, so it may never repeat the
        // winner.
        EXPECT_NE(a.key_alt, a.camelot);
    }
}

// Busy sixteenth hats over a hip-hop beat make the beat comb prefer twice the
// tempo; the snare on 2 and 4 decides the octave. A drum & bass break (snare
// on 2 and 4 at the fast tempo) and a half-time beat at 140 (snare on 3) keep
// theirs. Fractional tempos must come out exact to the tenth.
TEST(Harmonic, TempoOctaveFollowsTheBackbeatAndIsExact) {
    KatalogTestowy kat;
    using Wzor = ParametrySyntezy::Wzor;
    // The three rows of a pattern are kick, snare and hats over one bar of 16 steps, four to a
    // beat. A snare at steps 4 and 12 therefore falls on beats 2 and 4, and one at step 8 on beat
    // 3. For the 90 BPM case the wrong octave would be 180.
    struct Przypadek {
        const char* opis;
        double bpm;
        Wzor wzor;
        double swing;
    } const przypadki[] = {
        {"hip-hop", 90.0, {"x......x..x.....", "....x.......x...", "xoxoxoxoxoxoxoxo"}, 0.18},
        {"hip-hop, fractional", 93.5, {"x......x..x.....", "....x.......x...", "xoxoxoxoxoxoxoxo"}, 0.18},
        {"drum & bass", 174.0, {"x.........x.....", "....x.......x...", "x.o.x.o.x.o.x.o."}, 0.0},
        {"drum & bass, fractional", 172.5, {"x.........x.....", "....x.......x...", "x.o.x.o.x.o.x.o."}, 0.0},
        {"half-time", 140.0, {"x.....x.........", "........x.......", "xoxoxoxoxoxoxoxo"}, 0.0},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        ParametrySyntezy s;
        s.bpm = p.bpm;
        s.wzor = p.wzor;
        s.swing = p.swing;
        s.sekundy = 60;
        EXPECT_EQ(analyze(_utwor(kat, "t.flac", s)).bpm, p.bpm);
    }
}

TEST(Harmonic, FractionalTempoIsNotSnappedToTheWholeNumber) {
    KatalogTestowy kat;
    ParametrySyntezy s;
    s.bpm = 127.6;
    const auto a = analyze(_utwor(kat, "t.mp3", s));
    // The whole number is 0.4 away, so a tolerance of 0.1 can't hide a tempo snapped to 128.
    EXPECT_NEAR(a.bpm, 127.6, 0.1);
    EXPECT_NE(a.bpm, 128.0);
}

TEST(Harmonic, ShortAndSilentAudio) {
    KatalogTestowy kat;
    ParametrySyntezy s;
    // Eight seconds are too few even when read from the very start, so the record keeps its
    // defaults.
    s.sekundy = 8;
    EXPECT_EQ(analyze(_utwor(kat, "8s.wav", s)), TrackAnalysis{});
    // 12 s: the first window (from 4 s) is too short, the retry from 0 s is not.
    s.sekundy = 12;
    const auto a = analyze(_utwor(kat, "12s.flac", s));
    EXPECT_EQ(a.bpm, 128.0);
    EXPECT_EQ(a.camelot, "8A");

    // The header promises 60 s, the bytes hold 5: the key decoder started on
    // the promise is ignored, the track is not analysed.
    s.sekundy = 60;
    const auto uciety = _utwor(kat, "uciety.mp3", s);
    // 5 * 320 * 1000 / 8 is 200000 bytes, which is 5 s of sound at 320 kbit/s.
    std::filesystem::resize_file(uciety, 5 * 320 * 1000 / 8);
    // Guards the premise: if the cut file no longer announced its old length, the next check would
    // only repeat the short-file case.
    EXPECT_GT(dekoder::czas_trwania(uciety), 50.0);
    EXPECT_EQ(analyze(uciety), TrackAnalysis{});

    const auto cisza = kat / "cisza.flac";
    // Forty seconds is long enough to analyse, so it is the silence that leads to the neutral
    // record.
    testy::zakoduj(std::vector<float>(44100 * 40, 0.0f), 44100, 1, cisza);
    EXPECT_EQ(analyze(cisza), TrackAnalysis{});
}

TEST(Harmonic, TempoKernelEdgeCases) {
    // An empty signal, a single sample and 20 s of silence all give 0, the value that means no
    // tempo was found.
    EXPECT_EQ(_bpm_from_signal({}).bpm, 0.0);
    EXPECT_EQ(_bpm_from_signal(std::vector<float>(1, 0.5f)).bpm, 0.0);
    EXPECT_EQ(_bpm_from_signal(std::vector<float>(22050 * 20, 0.0f)).bpm, 0.0);
    // Clicks every 0.5 s: 120 BPM.
    std::vector<float> klik(22050 * 30, 0.0f);
    for (std::size_t i = 0; i < klik.size(); i += 11025) klik[i] = 1.0f;
    const auto t = _bpm_from_signal(klik);
    EXPECT_EQ(t.bpm, 120.0);
    EXPECT_GE(t.pewnosc, 0.0);
    EXPECT_LE(t.pewnosc, 1.0);
}

// Decaying sine bursts at a steady tempo, 30 s at 22050 Hz; `przerwa` adds
// a quieter high burst half-way between beats.
std::vector<float> _impulsy(double bpm, bool przerwa) {
    std::vector<float> x(22050 * 30, 0.0f);
    // Adds one burst of at most 2205 samples, or 0.1 s, to what is already there. Its amplitude
    // falls to 1/e after `zanik_s`, and the bound on od + i keeps a burst near the end from
    // writing past the signal.
    auto uderz = [&](double t, double f, double zanik_s, double amp) {
        const auto od = static_cast<std::size_t>(t * 22050);
        for (std::size_t i = 0; i < 2205 && od + i < x.size(); ++i)
            x[od + i] += static_cast<float>(amp * std::exp(-(i / 22050.0) / zanik_s) *
                                            std::sin(2 * std::numbers::pi * f * i / 22050.0));
    };
    // Beat times stay fractional and are cut to a whole sample only inside `uderz`, so that
    // rounding doesn't add up over 30 s. At 81.5 BPM the step is about 0.736 s.
    for (double t = 0.1; t < 29.8; t += 60.0 / bpm) {
        uderz(t, 55.0, 0.03, 0.9);
        if (przerwa) uderz(t + 30.0 / bpm, 7000.0, 0.005, 0.3);
    }
    return x;
}

// Expected values worked out by hand-written independent code following the
// estimator step by step: a slip in any step (frame count, interpolation,
// prior, half-tempo check, fine position, snapping, confidence) moves them.
TEST(Harmonic, TempoOfImpulseTrainsMatchesAnIndependentComputation) {
    struct Przypadek {
        double bpm;
        bool przerwa;
        double oczekiwane_bpm, oczekiwana_pewnosc;
    } const przypadki[] = {
        // On the rounding boundary: the fine step may land on either side.
        {126.55, true, 126.6, 0.7},
        {81.5, false, 81.5, 0.4},  // the winner near 163 is refuted by the half-tempo check, and stays so
        {143.45, false, 143.4, 0.56},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.bpm);
        const auto x = _impulsy(p.bpm, p.przerwa);
        const auto t = _bpm_from_signal(x);
        // The tempo comes out in tenths, 143.45 as 143.4 and 126.55 as 126.6, so both fields are
        // compared exactly and without a tolerance.
        EXPECT_EQ(t.bpm, p.oczekiwane_bpm);
        EXPECT_EQ(t.pewnosc, p.oczekiwana_pewnosc);
    }
}

TEST(Harmonic, KeyNamesAndStandardKey) {
    const auto am = _key_names(9, "minor");
    EXPECT_EQ(am.dluga, "A minor");
    EXPECT_EQ(am.krotka, "Am");
    EXPECT_EQ(am.camelot, "8A");
    // -3 has to become 9, the A of the first case. The % operator in C++ would leave it at -3, so
    // a plain remainder isn't enough.
    EXPECT_EQ(_key_names(-3, "minor").camelot, "8A");  // taken modulo 12
    EXPECT_EQ(_key_names(18, "major").dluga, "F# major");
    // Each fifth up adds one to the Camelot number, which wraps after 12. F# major is six fifths
    // above C major, 8B, so 14 becomes 2; G# minor is five above A minor, 8A, so 13 becomes 1.
    EXPECT_EQ(_key_names(6, "major").camelot, "2B");
    EXPECT_EQ(_key_names(8, "minor").camelot, "1A");

    TrackAnalysis a;
    // A record without a key gives a question mark. Otherwise a minor key is its tonic with an m,
    // and a major key the bare tonic.
    EXPECT_EQ(standard_key(a), "?");
    a.key = "F# minor";
    EXPECT_EQ(standard_key(a), "F#m");
    a.key = "C major";
    EXPECT_EQ(standard_key(a), "C");

    // The record as stored: exactly these keys; anything odd reads as defaults.
    const json j = TrackAnalysis{128.0, "A minor", "8A", 0.7, 0.72, "11B"};
    EXPECT_EQ(j.size(), 6u);
    EXPECT_EQ(j.get<TrackAnalysis>().key_alt, "11B");
    EXPECT_EQ(json::parse(R"({"bpm":"x","key":5})").get<TrackAnalysis>(), TrackAnalysis{});
}

TEST(Harmonic, CachedOnceThenReadWithoutDecoding) {
    DomTestowy dom;
    KatalogTestowy kat;
    ParametrySyntezy s;
    s.sekundy = 30;
    const auto plik = _utwor(kat, "t.flac", s);
    const auto pierwsza = analyze_cached(plik);
    EXPECT_EQ(pierwsza.bpm, 128.0);
    // Stops the test here if nothing was stored; otherwise the second call would fail with a
    // decoder error that hides the real cause.
    ASSERT_TRUE(cache::get(plik, RODZAJ));

    BezDekodera bez;  // a second analysis of the unchanged file must not need the decoder
    EXPECT_EQ(analyze_cached(plik), pierwsza);
}

TEST(Harmonic, MissingDecoderRaisesInPolishAndCachesNothing) {
    DomTestowy dom;
    KatalogTestowy kat;
    ParametrySyntezy s;
    s.sekundy = 12;
    const auto plik = _utwor(kat, "t.flac", s);
    // Has to come after `_utwor`, because encoding the track needs the very tool that this hides.
    BezDekodera bez;
    try {
        analyze_cached(plik);
        FAIL() << "expected an error";
    } catch (const dekoder::BladDekodera& e) {
        EXPECT_EQ(e.rodzaj, RodzajBledu::brak_narzedzia);
        // ffprobe is the tool named because analysis asks for the duration before it decodes
        // anything.
        EXPECT_NE(e.detail.find("nie można uruchomić programu ffprobe"), std::string::npos) << e.detail;
    }
    // A stored failure would be returned even after the decoder is installed, so the cache must
    // stay empty.
    EXPECT_FALSE(cache::get(plik, RODZAJ));
}

TEST(Harmonic, DecoderFailureOnAFileIsAnErrorNotANeutralRecord) {
    DomTestowy dom;
    KatalogTestowy kat;
    // Here the tools do start but can't make sense of the bytes, unlike in the test above, where
    // they are absent.
    testy::zapisz_tekst(kat / "zepsuty.flac", std::string(50000, 'x'));
    EXPECT_THROW(analyze_cached(kat / "zepsuty.flac"), dekoder::BladDekodera);
    EXPECT_FALSE(cache::get(kat / "zepsuty.flac", RODZAJ));
}

// A ready-made record, since the 2 s tracks of the tag tests are too short to be analysed. Its
// tempo has a fraction to show that tags keep the decimal.
const TrackAnalysis WYNIK{127.5, "A minor", "8A", 0.7, 0.72, "11B"};

std::string _pole(TagLib::Ogg::XiphComment* xc, const char* nazwa) {
    // Repeated fields are joined with a bar, so a BPM added twice would read 127.5|127.5 and fail
    // the comparison. A missing field reads as an empty string.
    const auto m = xc->fieldListMap();
    auto it = m.find(nazwa);
    return it == m.end() ? "" : it->second.toString("|").to8Bit(true);
}

TEST(HarmonicTagi, FlacCommentIsReplacedOnlyWhenItHoldsACode) {
    DomTestowy dom;
    KatalogTestowy kat;
    ParametrySyntezy s;
    s.sekundy = 2;
    // Spaces around a code don't stop it from counting as one. The empty entry stands for a file
    // with no comment at all, which then gains the code.
    const struct {
        const char* komentarz;
        const char* po;
    } przypadki[] = {{"8A", "8A"}, {" 12B ", "8A"}, {"", "8A"}, {"od Marka, świetne intro", "od Marka, świetne intro"}};
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.komentarz);
        const auto plik = _utwor(kat, "t.flac", s);
        if (*p.komentarz) {
            // The enclosing block closes this file object before write_tags opens the same path.
            TagLib::FLAC::File f(plik.c_str());
            f.xiphComment(true)->addField("COMMENT", TagLib::String(p.komentarz, TagLib::String::UTF8));
            ASSERT_TRUE(f.save());
        }
        write_tags(plik, WYNIK);
        TagLib::FLAC::File f(plik.c_str());
        auto* xc = f.xiphComment();
        ASSERT_TRUE(xc);
        EXPECT_EQ(_pole(xc, "BPM"), "127.5");
        EXPECT_EQ(_pole(xc, "INITIALKEY"), "Am");
        EXPECT_EQ(_pole(xc, "CAMELOT"), "8A");
        EXPECT_EQ(_pole(xc, "COMMENT"), p.po);
    }
}

TEST(HarmonicTagi, Id3KeepsItsVersionAndReplacesOldFrames) {
    DomTestowy dom;
    KatalogTestowy kat;
    ParametrySyntezy s;
    s.sekundy = 2;
    // Existing tags keep version 3 or 4, and files without one get version 4. TBPM=90 plants an
    // old tempo frame, which must be replaced and not joined by a second.
    const struct {
        const char* plik;
        std::vector<std::string> opcje;
        unsigned wersja;
    } przypadki[] = {
        {"v23.mp3", {"-id3v2_version", "3", "-metadata", "TBPM=90", "-metadata", "title=Zażółć"}, 3},
        {"v24.mp3", {"-id3v2_version", "4", "-metadata", "TBPM=90"}, 4},
        {"goly.mp3", {"-write_id3v2", "0"}, 4},
        {"t.wav", {}, 4},
        {"t.aiff", {}, 4},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.plik);
        testy::OpcjeKodowania o;
        o.dodatkowe = p.opcje;
        const auto plik = _utwor(kat, p.plik, s, o);
        TrackAnalysis a = WYNIK;
        // A whole tempo must be written as 128, with no trailing .0.
        a.bpm = 128.0;
        write_tags(plik, a);
        write_tags(plik, a);  // twice: frames are replaced, not added

        // `tag` points into the file object, so `plik_taglib` must live as long as the tag is
        // used. Each format has its own TagLib class and its own way to reach the ID3v2 tag, hence
        // the three branches.
        std::unique_ptr<TagLib::File> plik_taglib;
        TagLib::ID3v2::Tag* tag = nullptr;
        if (plik.extension() == ".mp3") {
            auto* f = new TagLib::MPEG::File(plik.c_str());
            plik_taglib.reset(f);
            tag = f->ID3v2Tag();
        } else if (plik.extension() == ".wav") {
            auto* f = new TagLib::RIFF::WAV::File(plik.c_str());
            plik_taglib.reset(f);
            tag = f->ID3v2Tag();
        } else {
            auto* f = new TagLib::RIFF::AIFF::File(plik.c_str());
            plik_taglib.reset(f);
            tag = f->tag();
        }
        ASSERT_TRUE(tag);
        EXPECT_EQ(tag->header()->majorVersion(), p.wersja);
        const auto tbpm = tag->frameList("TBPM");
        ASSERT_EQ(tbpm.size(), 1u);
        EXPECT_EQ(tbpm.front()->toString().to8Bit(true), "128");
        ASSERT_EQ(tag->frameList("TKEY").size(), 1u);
        EXPECT_EQ(tag->frameList("TKEY").front()->toString().to8Bit(true), "Am");
        const auto txxx = tag->frameList("TXXX");
        ASSERT_EQ(txxx.size(), 1u);
        auto* camelot = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(txxx.front());
        ASSERT_TRUE(camelot);
        EXPECT_EQ(camelot->description().to8Bit(true), "CAMELOT");
        // TagLib puts the description of a TXXX frame first in its field list, so the value is
        // taken from the back.
        EXPECT_EQ(camelot->fieldList().back().to8Bit(true), "8A");
        auto* tekstowa = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(tbpm.front());
        // ID3v2.3 has no UTF-8: its text goes in UTF-16.
        EXPECT_EQ(tekstowa->textEncoding(), p.wersja == 3 ? TagLib::String::UTF16 : TagLib::String::UTF8);
        if (p.wersja == 3) {
            // The title isn't part of the record, so it must survive the rewrite, including Polish
            // letters that Latin-1 doesn't have.
            EXPECT_EQ(tag->title().to8Bit(true), "Zażółć");
        }
    }
}

TEST(HarmonicTagi, CarriesCachedResultsAndRefusesTheEmptyRecord) {
    DomTestowy dom;
    KatalogTestowy kat;
    ParametrySyntezy s;
    s.sekundy = 2;
    const auto plik = _utwor(kat, "t.flac", s);
    const json jakosc{{"grade", "ok"}, {"verdict", "pełne pasmo — prawdziwy lossless"}};
    cache::put(plik, RODZAJ, WYNIK);
    // A second kind of result shows that write_tags carries over more than its own record.
    cache::put(plik, "quality", jakosc);
    const auto przed = cache::key_for(plik);

    write_tags(plik, WYNIK);
    // Writing tags changes the file and with it the cache key. Results left under the old key
    // would no longer be found, which is why the next two lines look them up again.
    EXPECT_NE(cache::key_for(plik), przed);
    EXPECT_EQ(cache::get(plik, RODZAJ), json(WYNIK));
    EXPECT_EQ(cache::get(plik, "quality"), jakosc);

    const auto po = cache::key_for(plik);
    try {
        write_tags(plik, TrackAnalysis{});
        FAIL() << "the not-analysed record must not be written";
    } catch (const Blad& e) {
        EXPECT_EQ(e.rodzaj, RodzajBledu::niepoprawne);
        EXPECT_NE(e.detail.find("nie zapisuję pustych znaczników"), std::string::npos);
    }
    // An unchanged key shows that the empty record was refused before anything was written.
    EXPECT_EQ(cache::key_for(plik), po);  // the file is untouched
    EXPECT_THROW(write_tags(kat / "t.m4a", WYNIK), Blad);
}

}  // namespace
}  // namespace korvana::harmonic
