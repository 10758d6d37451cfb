#include "korvana/analiza/dekoder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <numbers>
#include <optional>

#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana::dekoder {
namespace {

using testy::KatalogTestowy;
using testy::ZmiennaTestowa;

// A stand-in decoder folder whose ffmpeg and ffprobe run `skrypt`.
struct FalszywyDekoder {
    KatalogTestowy kat;
    // Must follow `kat`, whose path its initialiser reads. Members are destroyed in reverse order,
    // so the variable also goes before the folder it names.
    ZmiennaTestowa zmienna{"KORVANA_FFMPEG_DIR", kat.sciezka().string()};
    explicit FalszywyDekoder(const std::string& skrypt) {
        for (const char* nazwa : {"ffmpeg", "ffprobe"}) {
            // Both names get the same script, so one fixture serves decoding and duration queries.
            // The shebang and the execute bit let the file be started directly as a program.
            testy::zapisz_tekst(kat / nazwa, "#!/bin/sh\n" + skrypt);
            ::chmod((kat / nazwa).c_str(), 0755);
        }
    }
};

TEST(Dekoder, ArgumentsInTheDocumentedOrder) {
    FalszywyDekoder f("exit 0\n");
    OpcjePcm o;
    o.start_s = 10;
    o.dlugosc_s = 75;
    o.opcje = {"-ac", "1", "-ar", "22050"};
    // A relative name has to come back as an absolute path, which also means that a name starting
    // with a dash can't be read as an option. -ss and -t precede -i because ffmpeg then applies
    // them to the input.
    const auto a = argumenty_pcm("utwor.flac", o);
    const std::vector<std::string> oczekiwane{(f.kat / "ffmpeg").string(),
                                              "-v", "error", "-ss", "10.000", "-t", "75.000", "-i",
                                              (std::filesystem::current_path() / "utwor.flac").string(),
                                              "-ac", "1", "-ar", "22050", "-f", "f32le", "-"};
    EXPECT_EQ(a, oczekiwane);
    // The eight are the tool, -v error, -i with the path, -f f32le and the closing dash.
    EXPECT_EQ(argumenty_pcm("/a/b.mp3", {}).size(), 8u);  // whole file: no -ss/-t
    EXPECT_GT(limit_dla(7200), limit_dla(75));
    // Zero is also what an unreadable duration comes back as, so it gets the limit of a 600 s file
    // instead of a tiny one.
    EXPECT_EQ(limit_dla(0), limit_dla(600));
}

TEST(Dekoder, AFailingDecoderRaisesEvenAfterOutput) {
    // The eight bytes make two whole f32 samples, so a reader that went by output alone would
    // return them in spite of exit code 1.
    FalszywyDekoder f("printf 'abcdefgh'\necho 'plik uszkodzony: brak ramek' >&2\nexit 1\n");
    try {
        dekoduj_f32("/tmp/x.flac", {});
        FAIL();
    } catch (const BladDekodera& e) {
        EXPECT_EQ(e.rodzaj, RodzajBledu::narzedzie_zawiodlo);
        EXPECT_EQ(e.detail, "ffmpeg nie odczytał pliku „x.flac”: plik uszkodzony: brak ramek");
    }
    EXPECT_THROW(czas_trwania("/tmp/x.flac"), BladDekodera);
}

// ffmpeg prefixes messages with its context's heap address; users see the message alone.
TEST(Dekoder, ToolMessagesLoseHeapAddresses) {
    // The cases cover two prefixes in a row, a prefix in the middle of a message, and 0xzz, which
    // isn't hexadecimal and therefore stays.
    const std::pair<const char*, const char*> przypadki[] = {
        {"[mp3 @ 0x5626d3c0a2c0] Header missing", "Header missing"},
        {"[mp3float @ 0x55d1c0a3e2c0] [mp3 @ 0x7f00ab] invalid block", "invalid block"},
        {"błędy dekodowania (2): [flac @ 0x1f] bad crc", "błędy dekodowania (2): bad crc"},
        {"Error while decoding stream #0:0: Invalid data found",
         "Error while decoding stream #0:0: Invalid data found"},
        {"[in#0 @ 0xzz] kept: not an address", "[in#0 @ 0xzz] kept: not an address"},
    };
    for (const auto& [wejscie, wynik] : przypadki) EXPECT_EQ(bez_adresow(wejscie), wynik) << wejscie;
    // Lines are trimmed, and a line with nothing left once its prefix is removed is dropped like
    // an empty one.
    EXPECT_EQ(linie_narzedzia("  [aac @ 0xabc] a \n\n[aac @ 0xabc]\nb\n"), (std::vector<std::string>{"a", "b"}));

    FalszywyDekoder f("echo '[flac @ 0x55d1c0a3e2c0] plik uszkodzony: brak ramek' >&2\nexit 1\n");
    try {
        dekoduj_f32("/tmp/x.flac", {});
        FAIL();
    } catch (const BladDekodera& e) {
        EXPECT_EQ(e.detail, "ffmpeg nie odczytał pliku „x.flac”: plik uszkodzony: brak ramek");
    }
}

// Every caller of the tools gets the same verdicts: one sentence per kind of
// failure, and a non-zero exit is a result only where the caller asks for it.
TEST(Dekoder, OneVerdictPerKindOfFailure) {
    struct Przypadek {
        const char* skrypt;
        double limit_s;
        bool kod_jest_wynikiem;
        std::optional<RodzajBledu> rodzaj;  // nothing: no error
        const char* poczatek;               // of the sentence
    };
    // Death by signal is an error even when the caller accepts non-zero exits, because it isn't an
    // exit code. In the last case `exec` replaces the shell, so the process that overruns the zero
    // limit is sleep itself, with no child left behind.
    const Przypadek przypadki[] = {
        {"exit 0\n", 60, false, std::nullopt, ""},
        {"echo zly plik >&2\nexit 1\n", 60, false, RodzajBledu::narzedzie_zawiodlo,
         "ffmpeg nie odczytał pliku „x.flac”: zly plik"},
        {"echo zly plik >&2\nexit 1\n", 60, true, std::nullopt, ""},
        {"kill -9 $$\n", 60, true, RodzajBledu::narzedzie_zawiodlo, "ffmpeg nie odczytał pliku „x.flac”: sygnał 9"},
        {"exec sleep 30\n", 0, true, RodzajBledu::narzedzie_zawiodlo,
         "ffmpeg nie skończył pracy z plikiem „x.flac” w ciągu 0 s"},
    };
    for (const auto& p : przypadki) {
        FalszywyDekoder f(p.skrypt);
        OpcjeProcesu op;
        op.limit_s = p.limit_s;
        try {
            const auto w = uruchom_narzedzie({(f.kat / "ffmpeg").string()}, "/tmp/x.flac", op, p.kod_jest_wynikiem);
            EXPECT_FALSE(p.rodzaj) << p.skrypt;
            EXPECT_TRUE(w.uruchomiony);
        } catch (const BladDekodera& e) {
            // ASSERT leaves the test here when no error was expected, before the next line
            // dereferences an empty optional.
            ASSERT_TRUE(p.rodzaj) << p.skrypt << e.detail;
            EXPECT_EQ(e.rodzaj, *p.rodzaj);
            // Searching backwards from position 0 can match only at the start, so this is a prefix
            // test.
            EXPECT_EQ(e.detail.rfind(p.poczatek, 0), 0u) << e.detail;
        }
    }
    OpcjeProcesu op;
    try {
        uruchom_narzedzie({"/nie/ma/ffprobe"}, "/tmp/x.flac", op);
        FAIL();
    } catch (const BladDekodera& e) {
        EXPECT_EQ(e.rodzaj, RodzajBledu::brak_narzedzia);
        EXPECT_EQ(e.detail,
                  "nie można uruchomić programu ffprobe — zainstaluj ffmpeg albo wskaż jego folder w "
                  "KORVANA_FFMPEG_DIR");
    }
}

TEST(Dekoder, UnparsableDurationIsZero) {
    // ffprobe prints N/A for a duration it doesn't know, and here it still exits with 0.
    FalszywyDekoder f("echo N/A\n");
    EXPECT_EQ(czas_trwania("/tmp/x.flac"), 0.0);
}

TEST(Dekoder, RealDecodeOfAKnownTone) {
    KatalogTestowy kat;
    std::vector<float> ton(44100 * 2);
    for (std::size_t i = 0; i < ton.size(); ++i)
        ton[i] = static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 441.0 * i / 44100.0));
    // Quantising first makes `ton` hold the values a 16-bit file can store, so decoded samples can
    // be compared with it directly.
    testy::kwantyzuj(ton, 16);
    testy::zakoduj(ton, 44100, 1, kat / "ton.wav");
    EXPECT_NEAR(czas_trwania(kat / "ton.wav"), 2.0, 0.01);

    const auto x = dekoduj_f32(kat / "ton.wav", {});
    ASSERT_EQ(x.size(), ton.size());
    // One period of 441 Hz is 100 samples; a step of 997 shares no factor with that, so the checks
    // fall on varying phases of the wave.
    for (std::size_t i = 0; i < x.size(); i += 997) ASSERT_FLOAT_EQ(x[i], ton[i]);

    OpcjePcm o;
    o.start_s = 1.5;
    o.dlugosc_s = 10;
    o.opcje = {"-ac", "2", "-ar", "22050"};
    // Only 0.5 s is left after 1.5 s of a 2 s file, whatever length is asked for: 11025 frames in
    // two channels, or 22050 floats.
    EXPECT_NEAR(static_cast<double>(dekoduj_f32(kat / "ton.wav", o).size()), 2 * 0.5 * 22050, 50);
    o.start_s = 5;  // past the end: nothing, and no error
    EXPECT_TRUE(dekoduj_f32(kat / "ton.wav", o).empty());

    // 16-bit words arrive at the high end of 32-bit ones.
    std::uint32_t lub = 0;
    // OR-ing all samples together shows in one value whether any of them used the low 16 bits; the
    // non-zero check proves that samples arrived at all.
    dekoduj_s32_bloki(kat / "ton.wav", {}, [&](std::span<const std::int32_t> b) {
        for (auto s : b) lub |= static_cast<std::uint32_t>(s);
    });
    EXPECT_EQ(lub & 0xFFFFu, 0u);
    EXPECT_NE(lub, 0u);
}

// Outputs of one shared decode hold exactly what separate calls with the same
// options give; a reader that gives up stops neither the decoder nor the others.
TEST(Dekoder, WspolnyDekodJakOsobneWywolania) {
    KatalogTestowy kat;
    std::vector<float> ton(44100 * 3 * 2);
    // Samples are interleaved: even ones are the left channel at 441 Hz, odd ones the right at 330
    // Hz, and i / 2 is the frame number. Different tones would expose swapped channels.
    for (std::size_t i = 0; i < ton.size(); ++i)
        ton[i] = static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (i % 2 ? 330.0 : 441.0) * (i / 2) / 44100.0));
    testy::kwantyzuj(ton, 16);
    testy::zakoduj(ton, 44100, 2, kat / "ton.flac");
    OpcjePcm natywne, mono;
    natywne.opcje = {"-map", "0:a:0"};
    mono.opcje = {"-ac", "1", "-ar", "11025"};
    const auto osobno_natywne = dekoduj_f32(kat / "ton.flac", natywne);
    const auto osobno_mono = dekoduj_f32(kat / "ton.flac", mono);
    ASSERT_EQ(osobno_natywne.size(), ton.size());

    for (const bool watki : {true, false}) {
        std::vector<float> a, b;
        // f32_bloki turns a reader of floats into one that accepts the raw bytes handed out by
        // dekoduj_wiele.
        auto do_a = f32_bloki([&](std::span<const float> x) { a.insert(a.end(), x.begin(), x.end()); });
        auto do_b = f32_bloki([&](std::span<const float> x) { b.insert(b.end(), x.begin(), x.end()); });
        auto bledy = dekoduj_wiele(kat / "ton.flac", {{natywne, do_a}, {mono, do_b}}, watki);
        EXPECT_FALSE(bledy[0] || bledy[1]);
        EXPECT_EQ(a, osobno_natywne);
        EXPECT_EQ(b, osobno_mono);

        // `do_b` appends to `b`, so the earlier result has to go before the second run.
        b.clear();
        bledy =
            dekoduj_wiele(kat / "ton.flac",
                          {{natywne, [](std::string_view) { throw std::runtime_error("dość"); }}, {mono, do_b}}, watki);
        // Errors come back in the order of the outputs, so only the reader that threw has one.
        EXPECT_TRUE(bledy[0]);
        EXPECT_FALSE(bledy[1]);
        EXPECT_EQ(b, osobno_mono);
    }
    EXPECT_THROW(dekoduj_wiele(kat / "nie ma.flac", {{mono, [](std::string_view) {}}}), BladDekodera);
}

}  // namespace
}  // namespace korvana::dekoder
