/*
 * Tests the verdict on one audio file: whether it decodes to the end, and if not, what is wrong
 * and where. Most tests encode a sine wave, check that the property they rely on is there, damage
 * the file in one precise way and then read zbadaj's ok, opis and gdzie. The helpers _mp3_ramki,
 * _flac_md5, _mp4_urwany and _wav_dane are also called directly, to show which sign of damage the
 * file carries. The texts are compared closely because they are shown to people.
 */
#include "korvana/analiza/integralnosc.h"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::KatalogTestowy;

// Opening with in and out together keeps the existing contents; out alone would empty the file.
// Bytes are replaced in place, so the size stays the same as long as the range lies inside the
// file.
void _nadpisz(const fs::path& p, std::uint64_t od, const std::string& bajty) {
    std::fstream f(p, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(od));
    f.write(bajty.data(), static_cast<std::streamsize>(bajty.size()));
}

std::string _smieci(std::size_t n) {
    // The fixed seed gives the same garbage in each run, so a failure can be repeated.
    std::mt19937 los(7);
    std::string s(n, '\0');
    for (auto& c : s) c = static_cast<char>(los() & 0xFF);
    return s;
}

// The frame boundary nearest to half of the audio data.
std::uint64_t _granica_ramki_w_polowie(const fs::path& p) {
    // Walks from pierwsza_ramka by frame lengths and returns the first boundary at or past half of
    // the file size. It needs a readable MP3 with unbroken frames up to there, because the
    // optionals are dereferenced directly.
    const auto s = czytaj_strumien_mp3(p);
    const auto dane = czytaj_plik(p);
    const auto* b = reinterpret_cast<const unsigned char*>(dane->data());
    std::uint64_t i = s->pierwsza_ramka;
    while (i < dane->size() / 2) i += static_cast<std::uint64_t>(czytaj_ramke(b + i, dane->size() - i)->dlugosc);
    return i;
}

std::string _sine(double s) { return "sine=frequency=997:duration=" + std::to_string(s); }

TEST(Integralnosc, CaleplikiSaWCalosci) {
    KatalogTestowy kat;
    struct Przypadek {
        std::string nazwa;
        std::vector<std::string> opcje;
    };
    // Covers what could be mistaken for damage in a whole file: an MP3 with no Xing header, and
    // one with an ID3v1 tag after its last frame that must not be read as a broken frame.
    const std::vector<Przypadek> przypadki = {
        {"a.flac", {}},
        {"a24.flac", {"-c:a", "flac", "-sample_fmt", "s32", "-ac", "2"}},
        {"a.mp3", {"-c:a", "libmp3lame", "-q:a", "2"}},
        {"cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "192k", "-write_xing", "0"}},
        {"v1.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_id3v1", "1", "-metadata", "title=T"}},
        {"a.wav", {}},
        {"a.aiff", {}},
        {"a.m4a", {"-c:a", "aac", "-b:a", "128k"}},
    };
    for (const auto& p : przypadki) {
        const auto plik = kat / p.nazwa;
        testy::ffmpeg(plik, p.opcje, 8.0, {_sine(8.0)});
        const auto w = integralnosc::zbadaj(plik);
        EXPECT_TRUE(w.ok) << p.nazwa << ": " << w.opis;
        EXPECT_EQ(w.opis, "dekoduje się w całości, bez błędów");
        EXPECT_EQ(w.gdzie, "");
        // problem() gives nothing for a whole file, so it has to agree with ok.
        EXPECT_FALSE(integralnosc::problem(plik)) << p.nazwa;
    }
}

TEST(Integralnosc, Mp3ZXingUcietyWPolowieNaGranicyRamki) {
    KatalogTestowy kat;
    const auto plik = kat / "xing.mp3";
    testy::ffmpeg(plik, {"-c:a", "libmp3lame", "-q:a", "2"}, 20.0, {_sine(20.0)});
    // The cut can be noticed only through the length promised in this header, so the test is
    // pointless without it.
    ASSERT_TRUE(integralnosc::_mp3_ramki(plik)->xing);
    // Cutting on a boundary leaves no broken frame behind, which keeps the missing length as the
    // only evidence.
    fs::resize_file(plik, _granica_ramki_w_polowie(plik));

    const auto w = integralnosc::zbadaj(plik);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.gdzie, "koniec");
    EXPECT_NE(w.opis.find("brakuje końca: zdekodowano 0:"), std::string::npos) << w.opis;
    EXPECT_NE(w.opis.find(" z 0:20.0 zapowiadanych w nagłówku"), std::string::npos) << w.opis;
    EXPECT_NE(w.opis.find(" — przy końcu (ucięty transfer) — pobierz ponownie"), std::string::npos) << w.opis;
    EXPECT_NEAR(*w.deklarowane_s, 20.0, 0.1);
    // The tolerance is wider than for the declared length because half of the bytes of a
    // variable-rate file is not exactly half of its time.
    EXPECT_NEAR(*w.zdekodowane_s, 10.0, 0.6);
}

TEST(Integralnosc, Mp3BezXingZUrwanaOstatniaRamka) {
    KatalogTestowy kat;
    const auto plik = kat / "cbr.mp3";
    testy::ffmpeg(plik, {"-c:a", "libmp3lame", "-b:a", "320k", "-write_xing", "0"}, 6.0, {_sine(6.0)});
    ASSERT_FALSE(integralnosc::_mp3_ramki(plik)->xing);
    EXPECT_FALSE(integralnosc::deklarowana_dlugosc(plik).first) << "no VBR header, no promise";
    // At 44.1 kHz a 320 kb/s frame takes about 1044 bytes, so removing 400 leaves the last frame
    // incomplete. With no declared length, that fragment is the only sign of the cut.
    fs::resize_file(plik, fs::file_size(plik) - 400);

    const auto r = integralnosc::_mp3_ramki(plik);
    EXPECT_TRUE(r->urwana);
    const auto w = integralnosc::zbadaj(plik);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.gdzie, "koniec");
    EXPECT_NE(w.opis.find("ostatnia ramka urwana w połowie"), std::string::npos) << w.opis;
}

TEST(Integralnosc, FlacZPodmienionymMd5) {
    KatalogTestowy kat;
    const auto plik = kat / "a.flac";
    testy::ffmpeg(plik, {}, 5.0, {_sine(5.0)});
    // Confirms that the encoder wrote a checksum; without one, changing a byte would prove
    // nothing.
    ASSERT_TRUE(integralnosc::_flac_md5(plik));
    // STREAMINFO follows "fLaC" and its block header; the MD5 is its last 16 bytes.
    _nadpisz(plik, 4 + 4 + 18, std::string(1, '\x5A'));

    // One byte changed at offset 4 + 4 + 18 = 26, and the audio itself is untouched. The decoder
    // meets no error at any position, so gdzie stays empty.
    const auto w = integralnosc::zbadaj(plik);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.opis, "suma kontrolna dźwięku (MD5) nie zgadza się z nagłówkiem — pobierz ponownie");
    EXPECT_EQ(w.gdzie, "");

    // An encoder that left the MD5 empty gets no MD5 test.
    _nadpisz(plik, 4 + 4 + 18, std::string(16, '\0'));
    EXPECT_FALSE(integralnosc::_flac_md5(plik));
    // The same audio passes once there is no checksum to compare, so the failure above came from
    // the MD5 alone.
    EXPECT_TRUE(integralnosc::zbadaj(plik).ok);
}

TEST(Integralnosc, UcietyFlac) {
    KatalogTestowy kat;
    const auto plik = kat / "a.flac";
    testy::ffmpeg(plik, {"-ac", "2"}, 20.0, {_sine(20.0)});
    // STREAMINFO lies at the start and survives the cut, so the file still declares 20 s while
    // only part of it can be decoded.
    fs::resize_file(plik, fs::file_size(plik) / 2);
    const auto w = integralnosc::zbadaj(plik);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.gdzie, "koniec");
    EXPECT_NEAR(w.deklarowane_s.value_or(0), 20.0, 0.01);
    // The fallback 99 makes a missing value fail the check instead of passing it; 0 does the same
    // above.
    EXPECT_LT(w.zdekodowane_s.value_or(99), 15.0);
    EXPECT_NE(w.opis.find("brakuje końca"), std::string::npos) << w.opis;
}

TEST(Integralnosc, UcietyM4aZFaststart) {
    KatalogTestowy kat;
    const auto plik = kat / "a.m4a";
    // faststart puts the index before the audio data. The cut then removes only audio, and the
    // file can still be opened and its length read.
    testy::ffmpeg(plik, {"-c:a", "aac", "-b:a", "128k", "-movflags", "+faststart"}, 20.0, {_sine(20.0)});
    ASSERT_FALSE(integralnosc::_mp4_urwany(plik));
    fs::resize_file(plik, fs::file_size(plik) * 6 / 10);

    EXPECT_TRUE(integralnosc::_mp4_urwany(plik));
    const auto w = integralnosc::zbadaj(plik);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.gdzie, "koniec");
    // Either sign of the cut may be named in the text: the short decoded time or the data block
    // that reaches past the end.
    const bool powod = w.opis.find("brakuje końca") != std::string::npos ||
                       w.opis.find("plik urwany — ostatni blok danych sięga za koniec pliku") != std::string::npos;
    EXPECT_TRUE(powod) << w.opis;
}

TEST(Integralnosc, SmieciWSrodkuMp3) {
    KatalogTestowy kat;
    const auto plik = kat / "srodek.mp3";
    testy::ffmpeg(plik, {"-c:a", "libmp3lame", "-b:a", "192k"}, 90.0, {_sine(90.0)});
    // 90 s at 192 kb/s are about 2160000 bytes, so the garbage starts near 30 s and covers under a
    // second. Sound audio follows it, which makes this damage in the middle and not at the end.
    _nadpisz(plik, fs::file_size(plik) / 3, _smieci(20000));

    const auto w = integralnosc::zbadaj(plik);
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.gdzie, "środek");
    EXPECT_GT(w.bledow, 0);
    // The number in the text must equal bledow and the noun must take the matching Polish form.
    EXPECT_TRUE(w.opis.starts_with(std::to_string(w.bledow) + " " + integralnosc::_slowo_bledu(w.bledow) +
                                   " dekodowania"))
        << w.opis;
    EXPECT_NE(w.opis.find(" — w środku utworu — pobierz ponownie"), std::string::npos) << w.opis;
}

TEST(Integralnosc, BezDekoderaNieDaSieSprawdzic) {
    KatalogTestowy kat, pusty;
    const auto plik = kat / "a.flac";
    testy::ffmpeg(plik, {}, 2.0, {_sine(2.0)});
    testy::ZmiennaTestowa katalog{"KORVANA_FFMPEG_DIR", pusty.sciezka().string()};
    testy::ZmiennaTestowa path{"PATH", pusty.sciezka().string()};
    // A missing decoder raises an exception instead of giving ok = false, so an unchecked file is
    // not taken for a damaged one.
    EXPECT_THROW(integralnosc::zbadaj(plik), dekoder::BladDekodera);
}

TEST(Integralnosc, DlugoscZadeklarowanaWav) {
    KatalogTestowy kat;
    const auto plik = kat / "a.wav";
    testy::ffmpeg(plik, {}, 3.0, {_sine(3.0)});
    auto [d, zrodlo] = integralnosc::deklarowana_dlugosc(plik);
    EXPECT_NEAR(d.value_or(0), 3.0, 0.01);
    EXPECT_EQ(zrodlo, "RIFF");
    const auto dane = integralnosc::_wav_dane(plik);
    ASSERT_TRUE(dane);
    // For a complete file the two sizes agree.
    EXPECT_EQ(dane->first, dane->second);

    // A streamed recording leaves the data size with all bits set: nothing is declared.
    const auto tresc = *czytaj_plik(plik);
    // The size field follows the four letters "data", hence the + 4.
    _nadpisz(plik, tresc.find("data") + 4, std::string(4, '\xFF'));
    EXPECT_FALSE(integralnosc::deklarowana_dlugosc(plik).first);
}

TEST(Integralnosc, AtomyMp4) {
    KatalogTestowy kat;
    // Builds an atom with a big-endian length, its type and zero filling. The length includes the
    // 8 header bytes, so 16 gives 8 bytes of content, and a value below 8 gives none.
    auto atom = [](std::uint32_t dl, const char* typ) {
        std::string s{static_cast<char>(dl >> 24), static_cast<char>(dl >> 16), static_cast<char>(dl >> 8),
                      static_cast<char>(dl)};
        return s + typ + std::string(dl >= 8 ? dl - 8 : 0, '\0');
    };
    struct Przypadek {
        std::string tresc;
        bool urwany;
    };
    // The second row declares 24 bytes but keeps 20. The fourth passes the length 8 explicitly
    // because the text begins with zero bytes, where a plain C string would end.
    const std::vector<Przypadek> przypadki = {
        {atom(16, "ftyp") + atom(24, "moov"), false},
        {atom(16, "ftyp") + atom(24, "mdat").substr(0, 20), true},  // the last atom claims more than is there
        {atom(16, "ftyp") + "abc", true},                           // 1–7 bytes left over
        {atom(16, "ftyp") + std::string("\0\0\0\0mdat", 8) + "xyz", false},  // size 0 runs to the end
        {"", false},
    };
    for (const auto& p : przypadki) {
        testy::zapisz_tekst(kat / "a.m4a", p.tresc);
        EXPECT_EQ(integralnosc::_mp4_urwany(kat / "a.m4a"), p.urwany) << p.tresc.size();
    }
}

TEST(Integralnosc, CzasIOdmiana) {
    const std::vector<std::pair<double, std::string>> czasy = {
        {65.3, "1:05.3"}, {59.96, "1:00.0"}, {-3.0, "0:00.0"}, {0.04, "0:00.0"}, {600.0, "10:00.0"}, {9.95, "0:10.0"}};
    // Rounding to tenths comes before splitting into minutes, so 59.96 becomes 1:00.0 and not
    // 0:60.0. 9.95 is stored slightly below its value and must still give 10.0, and negative times
    // count as zero.
    for (const auto& [s, tekst] : czasy) EXPECT_EQ(integralnosc::_mmss(s), tekst) << s;

    const std::vector<std::pair<long long, std::string>> slowa = {
        {1, "błąd"},    {2, "błędy"},   {4, "błędy"},   {5, "błędów"},  {11, "błędów"}, {12, "błędów"},
        {14, "błędów"}, {22, "błędy"},  {25, "błędów"}, {112, "błędów"}, {123, "błędy"}, {0, "błędów"}};
    // 1 takes "błąd", endings 2 to 4 take "błędy", and the others, 0 included, take "błędów". The
    // last two digits decide for the teens, so 112 differs from 22 and 123.
    for (const auto& [n, slowo] : slowa) EXPECT_EQ(integralnosc::_slowo_bledu(n), slowo) << n;
}

}  // namespace
}  // namespace korvana
