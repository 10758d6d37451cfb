// Tag, cover and truncation reading on real files made by ffmpeg (and, where
// ffmpeg cannot write a field, by TagLib).
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>
#include <utf8proc.h>

#include <fstream>

#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/wspolne/proces.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

using testy::ffmpeg;
using testy::KatalogTestowy;
using testy::metadane;

// Keeps the first `ulamek` of the file, rounded down to whole bytes, and drops the tail as a
// broken-off transfer would.
void obetnij(const fs::path& p, double ulamek) {
    fs::resize_file(p, static_cast<std::uintmax_t>(static_cast<double>(fs::file_size(p)) * ulamek));
}

// Replaces the first occurrence of `co` in the file with `na` of the same length.
void podmien_bajty(const fs::path& p, const std::string& co, const std::string& na) {
    // Equal lengths keep the sizes and offsets stored in the container true, so only the text is
    // damaged. A failed ASSERT leaves this helper but not the test that called it.
    ASSERT_EQ(co.size(), na.size());
    std::ifstream we(p, std::ios::binary);
    std::string dane((std::istreambuf_iterator<char>(we)), {});
    auto poz = dane.find(co);
    ASSERT_NE(poz, std::string::npos);
    dane.replace(poz, na.size(), na);
    // The temporary stream is closed at the end of this statement, so the bytes are written out
    // before the caller reads the file.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << dane;
}

bool poprawny_utf8(const std::string& s) {
    utf8proc_int32_t z;
    for (std::size_t i = 0; i < s.size();) {
        // The return value is the number of bytes in the code point at i, or a negative error
        // code. Stopping at n <= 0 also keeps the loop from standing still.
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(s.data() + i),
                                  static_cast<utf8proc_ssize_t>(s.size() - i), &z);
        if (n <= 0) return false;
        i += static_cast<std::size_t>(n);
    }
    return true;
}

TagLib::ByteVector bajty(const std::string& s) { return TagLib::ByteVector(s.data(), static_cast<unsigned>(s.size())); }

TEST(CzytajTagi, KazdaRodzinaTagow) {
    KatalogTestowy k;
    ffmpeg(k / "a.flac", metadane("Кино", "Группа крови"));
    ffmpeg(k / "a.ogg", {"-c:a", "libvorbis", "-metadata", "ARTIST=Ogg A", "-metadata", "Title=Ogg T"});
    ffmpeg(k / "a.mp3", metadane("Mp3 A", "Mp3 T"));
    ffmpeg(k / "a.m4a", metadane("M4a A", "坂本龍一"));
    // ffmpeg writes an ID3v2 tag into AIFF only when this option asks for it.
    ffmpeg(k / "a.aiff", {"-write_id3v2", "1", "-metadata", "artist=Aiff A", "-metadata", "title=Aiff T"});
    ffmpeg(k / "a.wav", {});
    {
        // The inner block destroys the TagLib object, and so closes the file, before the reader
        // under test opens it.
        TagLib::RIFF::WAV::File wav((k / "a.wav").c_str());
        wav.ID3v2Tag()->setArtist("Wav A");
        wav.ID3v2Tag()->setTitle("Wav T");
        ASSERT_TRUE(wav.save());
    }
    const std::vector<std::pair<std::string, ArtystaTytul>> przypadki = {
        {"a.flac", {"Кино", "Группа крови"}}, {"a.ogg", {"Ogg A", "Ogg T"}},   {"a.mp3", {"Mp3 A", "Mp3 T"}},
        {"a.m4a", {"M4a A", "坂本龍一"}},     {"a.aiff", {"Aiff A", "Aiff T"}}, {"a.wav", {"Wav A", "Wav T"}},
    };
    for (const auto& [plik, tagi] : przypadki) {
        EXPECT_EQ(czytaj_tagi(k / plik), tagi) << plik;
        auto opis = opisz_plik(k / plik);
        EXPECT_TRUE(opis.czytelny) << plik;
        EXPECT_EQ(opis.artist, tagi.artist) << plik;
        EXPECT_NEAR(opis.dlugosc_s, 3.0, 0.1) << plik;
        EXPECT_EQ(opis.sr, 44100) << plik;
    }
    // A lossy MP3 stream has no sample depth of its own, hence nullopt instead of a made-up
    // number.
    EXPECT_EQ(opisz_plik(k / "a.flac").bits, 16);
    EXPECT_EQ(opisz_plik(k / "a.mp3").bits, std::nullopt);
}

// Genre, album, year and comment from every tag family, as each writer stores them.
TEST(CzytajTagi, GatunekAlbumRokKomentarz) {
    KatalogTestowy k;
    const std::vector<std::string> pola = {"-metadata", "genre=Techno",  "-metadata", "album=Nocą",
                                           "-metadata", "date=2019-05-03", "-metadata", "comment=Na otwarcie"};
    // Adds the shared fields behind a format's own options. The vector is taken by value, so each
    // call extends its own copy.
    auto z = [&](std::vector<std::string> opcje) {
        opcje.insert(opcje.end(), pola.begin(), pola.end());
        return opcje;
    };
    ffmpeg(k / "a.flac", z({}));
    ffmpeg(k / "a.ogg", z({"-c:a", "libvorbis"}));
    ffmpeg(k / "a.opus", z({"-c:a", "libopus"}));
    ffmpeg(k / "a.mp3", z({}));
    // ID3v2.3 keeps the year in a different frame (TYER) from version 2.4 (TDRC), so both are read
    // here.
    ffmpeg(k / "v23.mp3", z({"-id3v2_version", "3"}));
    ffmpeg(k / "a.m4a", z({}));
    ffmpeg(k / "a.aiff", z({"-write_id3v2", "1"}));
    // Only the old fixed-size tag (Latin-1 texts, the genre as a number).
    ffmpeg(k / "v1.mp3", {"-id3v2_version", "0"});
    {
        TagLib::MPEG::File mp3((k / "v1.mp3").c_str());
        // Passing true creates the tag when the file has none, so the pointer can be used at once.
        auto* tag = mp3.ID3v1Tag(true);
        tag->setGenre("Techno");
        // Latin-1 has no ą, which is why this album is "Noc" where the other files have "Nocą".
        tag->setAlbum("Noc");
        tag->setYear(2019);
        tag->setComment("Na otwarcie");
        // Saving with only ID3v1 selected strips the other tag kinds, so the reader has no newer
        // tag to fall back on.
        ASSERT_TRUE(mp3.save(TagLib::MPEG::File::ID3v1));
    }
    ffmpeg(k / "a.wav", {});
    {
        TagLib::RIFF::WAV::File wav((k / "a.wav").c_str());
        auto* tag = wav.ID3v2Tag();
        tag->setGenre("18");  // a genre by its number in the old list
        tag->setAlbum(TagLib::String("Nocą", TagLib::String::UTF8));
        tag->setYear(2019);
        tag->setComment("Na otwarcie");
        ASSERT_TRUE(wav.save());
    }
    // A date without a year and a genre of blanks both have to read as absent, while the file
    // itself stays readable.
    ffmpeg(k / "bez.mp3", {"-metadata", "date=maj", "-metadata", "genre=  "});

    struct Przypadek {
        const char* plik;
        const char* genre;
        const char* album;
        std::optional<int> year;
        const char* comment;
    };
    const Przypadek przypadki[] = {
        {"a.flac", "Techno", "Nocą", 2019, "Na otwarcie"}, {"a.ogg", "Techno", "Nocą", 2019, "Na otwarcie"},
        {"a.opus", "Techno", "Nocą", 2019, "Na otwarcie"}, {"a.mp3", "Techno", "Nocą", 2019, "Na otwarcie"},
        {"v23.mp3", "Techno", "Nocą", 2019, "Na otwarcie"}, {"a.m4a", "Techno", "Nocą", 2019, "Na otwarcie"},
        {"a.aiff", "Techno", "Nocą", 2019, "Na otwarcie"}, {"v1.mp3", "Techno", "Noc", 2019, "Na otwarcie"},
        {"a.wav", "Techno", "Nocą", 2019, "Na otwarcie"}, {"bez.mp3", "", "", std::nullopt, ""},
    };
    for (const auto& p : przypadki) {
        const auto opis = opisz_plik(k / p.plik);
        EXPECT_TRUE(opis.czytelny) << p.plik;
        EXPECT_EQ(opis.genre, p.genre) << p.plik;
        EXPECT_EQ(opis.album, p.album) << p.plik;
        // The full date 2019-05-03 has to come back as the number 2019, the same as from tags that
        // store only a year.
        EXPECT_EQ(opis.year, p.year) << p.plik;
        EXPECT_EQ(opis.comment, p.comment) << p.plik;
    }
}

TEST(CzytajTagi, WieleWartosciLaczonych) {
    KatalogTestowy k;
    ffmpeg(k / "a.flac", {});
    {
        TagLib::FLAC::File f((k / "a.flac").c_str());
        auto* x = f.xiphComment(true);
        // The last argument, false, adds a value beside the earlier ones instead of replacing
        // them. The three artists are then trimmed and freed of repeats: "Alpha", " Beta ",
        // "Alpha" read back as "Alpha, Beta".
        x->addField("ARTIST", "Alpha", false);
        x->addField("ARTIST", " Beta ", false);
        x->addField("ARTIST", "Alpha", false);
        x->addField("title", "Song", false);
        ASSERT_TRUE(f.save());
    }
    EXPECT_EQ(czytaj_tagi(k / "a.flac"), (ArtystaTytul{"Alpha, Beta", "Song"}));

    ffmpeg(k / "b.mp3", {});
    {
        TagLib::MPEG::File f((k / "b.mp3").c_str());
        auto* tag = f.ID3v2Tag(true);
        auto* ramka = new TagLib::ID3v2::TextIdentificationFrame("TPE1", TagLib::String::UTF8);
        ramka->setText(TagLib::StringList().append("One").append("Two"));
        // The tag takes ownership of the frame, so it is not deleted here. It holds two values in
        // one TPE1 frame, unlike the repeated fields of the FLAC case, yet the joined result looks
        // the same.
        tag->addFrame(ramka);
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
    }
    EXPECT_EQ(czytaj_tagi(k / "b.mp3"), (ArtystaTytul{"One, Two", ""}));
}

TEST(CzytajTagi, ZlePlikiNieRzucajaIUznawaneZaUszkodzone) {
    KatalogTestowy k;
    testy::zapisz_tekst(k / "tekst.flac", "to nie jest dzwiek, tylko tekst udajacy flac\n");
    testy::zapisz_tekst(k / "pusty.mp3", "");
    fs::create_directory(k / "folder.flac");
    ASSERT_EQ(::mkfifo((k / "kolejka.mp3").c_str(), 0644), 0);  // opening it for reading would block
    // Metadata and both ID3 versions are switched off, leaving bare audio. Missing tags must not
    // make a file count as damaged.
    ffmpeg(k / "bez_tagow.mp3", {"-map_metadata", "-1", "-id3v2_version", "0", "-write_id3v1", "0"});
    ffmpeg(k / "ucieta.flac", metadane("A", "T"));
    obetnij(k / "ucieta.flac", 0.02);
    // Text, an empty file, a folder, a pipe and a missing path: each reader has to answer with its
    // empty value and throw nothing. No writer ever opens the pipe, so a reader that did not check
    // the file type first would hang the run instead of failing it.
    for (std::string nazwa : {"tekst.flac", "pusty.mp3", "folder.flac", "kolejka.mp3", "brak.flac"}) {
        EXPECT_EQ(czytaj_tagi(k / nazwa), ArtystaTytul{}) << nazwa;
        EXPECT_FALSE(opisz_plik(k / nazwa).czytelny) << nazwa;
        EXPECT_EQ(embedded_art(k / nazwa), std::nullopt) << nazwa;
        EXPECT_EQ(uciecie_mp3(k / nazwa), std::nullopt) << nazwa;
        EXPECT_EQ(dlugosc_pliku(k / nazwa), std::nullopt) << nazwa;
    }
    EXPECT_EQ(czytaj_tagi(k / "bez_tagow.mp3"), ArtystaTytul{});
    EXPECT_TRUE(opisz_plik(k / "bez_tagow.mp3").czytelny);
    (void)czytaj_tagi(k / "ucieta.flac");  // whatever survives, no exception

    // An MP3 misnamed .flac is read by its content.
    ffmpeg(k / "x.mp3", metadane("Naprawde", "Mp3"));
    fs::rename(k / "x.mp3", k / "naprawde_mp3.flac");
    EXPECT_EQ(czytaj_tagi(k / "naprawde_mp3.flac"), (ArtystaTytul{"Naprawde", "Mp3"}));
}

TEST(CzytajTagi, NiepoprawneUtf8WTagach) {
    KatalogTestowy k;
    ffmpeg(k / "a.flac", metadane("QQQQ", "Title"));
    // FF and FE never occur in UTF-8, and C3 needs a continuation byte after it, which 28 is not.
    podmien_bajty(k / "a.flac", "QQQQ", std::string("\xFF\xFE\xC3\x28", 4));
    // Version 2.4 lets ffmpeg mark the text as UTF-8, so the bytes patched in below are read as
    // broken UTF-8 and not as Latin-1, where they would be legal.
    ffmpeg(k / "a.mp3", {"-id3v2_version", "4", "-metadata", "artist=ZZZZ", "-metadata", "title=T"});
    // The length 4 is needed because of the zero byte, which would otherwise end the string after
    // two bytes and trip the equal-length check.
    podmien_bajty(k / "a.mp3", "ZZZZ", std::string("\xC3\x28\0\xFF", 4));
    for (std::string nazwa : {"a.flac", "a.mp3"}) {
        auto tagi = czytaj_tagi(k / nazwa);
        // Only validity and the absence of NUL are required; what stands in for the bad bytes is
        // left open.
        EXPECT_TRUE(poprawny_utf8(tagi.artist)) << nazwa;
        EXPECT_EQ(tagi.artist.find('\0'), std::string::npos) << nazwa;
    }
    // Damage in one field must not spoil its neighbour.
    EXPECT_EQ(czytaj_tagi(k / "a.flac").title, "Title");
}

TEST(EmbeddedArt, KazdaRodzinaIPrzedniaOkladkaNajpierw) {
    KatalogTestowy k;
    const std::string tyl = "\xFF\xD8\xFF tyl okladki", przod = "\x89PNG\r\n\x1A\n przod okladki";
    ffmpeg(k / "a.flac", {});
    {
        TagLib::FLAC::File f((k / "a.flac").c_str());
        // The back cover is added first, so a reader that simply took the first picture would
        // fail.
        for (auto [typ, dane] : {std::pair{TagLib::FLAC::Picture::BackCover, tyl},
                                 std::pair{TagLib::FLAC::Picture::FrontCover, przod}}) {
            auto* obraz = new TagLib::FLAC::Picture;
            obraz->setType(typ);
            // Both pictures claim to be JPEG, yet the front one begins with a PNG signature. The
            // check below expects image/png, so the bytes decide and not the declared type.
            obraz->setMimeType("image/jpeg");
            obraz->setData(bajty(dane));
            // The file object owns the picture from here on, so there is no delete.
            f.addPicture(obraz);
        }
        ASSERT_TRUE(f.save());
    }
    EXPECT_EQ(embedded_art(k / "a.flac"), przod);
    EXPECT_EQ(mime_obrazu(*embedded_art(k / "a.flac")), "image/png");

    ffmpeg(k / "a.mp3", {});
    {
        TagLib::MPEG::File f((k / "a.mp3").c_str());
        // The picture type stays at TagLib's default, Other. A picture not marked as the front
        // cover is still returned when it is the only one.
        auto* apic = new TagLib::ID3v2::AttachedPictureFrame;
        apic->setPicture(bajty(tyl));
        f.ID3v2Tag(true)->addFrame(apic);
        ASSERT_TRUE(f.save(TagLib::MPEG::File::ID3v2));
    }
    EXPECT_EQ(embedded_art(k / "a.mp3"), tyl);

    ffmpeg(k / "a.m4a", {});
    {
        TagLib::MP4::File f((k / "a.m4a").c_str());
        TagLib::MP4::CoverArtList okladki;
        okladki.append(TagLib::MP4::CoverArt(TagLib::MP4::CoverArt::PNG, bajty(przod)));
        f.tag()->setItem("covr", okladki);
        ASSERT_TRUE(f.save());
    }
    EXPECT_EQ(embedded_art(k / "a.m4a"), przod);
    EXPECT_TRUE(opisz_plik(k / "a.m4a").okladka);

    ffmpeg(k / "bez.flac", {});
    EXPECT_EQ(embedded_art(k / "bez.flac"), std::nullopt);
    // Both result lists keep the order of the input: a.mp3 stands before a.flac because it was
    // passed first.
    auto [z, bez] = audit({k / "a.mp3", k / "bez.flac", k / "a.flac"});
    EXPECT_EQ(z, (std::vector<fs::path>{k / "a.mp3", k / "a.flac"}));
    EXPECT_EQ(bez, (std::vector<fs::path>{k / "bez.flac"}));
}

TEST(UciecieMp3, ObcietyVbrWykryty) {
    KatalogTestowy k;
    // -q:a asks for a variable bit rate, and the info frame written at the start describes the
    // whole stream. It survives when the tail is cut off, which is what makes the loss measurable.
    ffmpeg(k / "a.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}, 40.0);
    auto strumien = czytaj_strumien_mp3(k / "a.mp3");
    ASSERT_TRUE(strumien && strumien->vbr);
    EXPECT_EQ(strumien->ramka.wersja, 10);
    EXPECT_EQ(strumien->ramka.probek, 1152);
    EXPECT_EQ(uciecie_mp3(k / "a.mp3"), std::nullopt);  // intact

    obetnij(k / "a.mp3", 0.47);
    auto u = uciecie_mp3(k / "a.mp3");
    ASSERT_TRUE(u);
    // The declared length still comes from the intact start of the file, while the actual one
    // follows the bytes that are left: 40 * 0.47 is 18.8 s. The wider tolerance is there because
    // VBR frames differ in size, so bytes and time do not shrink exactly alike.
    EXPECT_NEAR(u->deklarowane_s, 40.0, 0.1);
    EXPECT_NEAR(u->faktyczne_s, 40.0 * 0.47, 0.5);
    auto opis = opisz_plik(k / "a.mp3");
    // A shortened file still counts as readable; the cut is reported in a field of its own.
    EXPECT_TRUE(opis.czytelny);
    ASSERT_TRUE(opis.uciecie);

    // The same bytes under another extension are not checked.
    fs::copy_file(k / "a.mp3", k / "a.MP3.bak");
    EXPECT_EQ(uciecie_mp3(k / "a.MP3.bak"), std::nullopt);
    fs::copy_file(k / "a.mp3", k / "B.MP3");
    // The extension is compared without regard to case, and only the last one counts, which is why
    // the .bak copy above gave no answer.
    EXPECT_TRUE(uciecie_mp3(k / "B.MP3"));
}

TEST(UciecieMp3, BezNaglowkaVbrBrakOdpowiedzi) {
    KatalogTestowy k;
    // -write_xing 0 leaves out the info frame, so nothing states how long the stream should be.
    // Even with 70% of the file gone the answer is nullopt and not a guess.
    ffmpeg(k / "cbr.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 20.0);
    auto strumien = czytaj_strumien_mp3(k / "cbr.mp3");
    ASSERT_TRUE(strumien);
    EXPECT_FALSE(strumien->vbr);
    obetnij(k / "cbr.mp3", 0.3);
    EXPECT_EQ(uciecie_mp3(k / "cbr.mp3"), std::nullopt);
}

TEST(UciecieMp3, DlugiNienaruszonyVbrNieOznaczony) {
    // Ten minutes of MPEG-2 VBR: a length estimate from a whole-kbps bitrate
    // is off by about five seconds here; the header's byte count is exact.
    KatalogTestowy k;
    // A rate of 22050 Hz puts the stream in the MPEG-2 range, and amix joins the two generated
    // sources into one.
    ffmpeg(k / "dlugi.mp3", {"-filter_complex", "amix=inputs=2", "-c:a", "libmp3lame", "-q:a", "6"}, 600.0,
           {"sine=frequency=440:duration=600:sample_rate=22050", "anoisesrc=a=0.05:d=600:r=22050"});
    auto strumien = czytaj_strumien_mp3(k / "dlugi.mp3");
    ASSERT_TRUE(strumien && strumien->vbr);
    // Both lengths have to come within 0.2 s of 600. Checking them separately shows which side has
    // drifted if the intact file is ever taken for a cut one.
    EXPECT_NEAR(*strumien->dlugosc_deklarowana(), 600.0, 0.2);
    EXPECT_NEAR(*strumien->dlugosc_faktyczna(), 600.0, 0.2);
    EXPECT_EQ(uciecie_mp3(k / "dlugi.mp3"), std::nullopt);
}

// The encoder string of the info frame, from the lame encoder itself and from
// ffmpeg, past whichever optional fields the Xing/Info flags announce.
TEST(NaglowekMp3, ZnacznikLame) {
    KatalogTestowy k;
    ffmpeg(k / "a.wav", {"-ar", "44100"}, 2.0);
    ffmpeg(k / "a22.wav", {"-ar", "22050", "-ac", "1"}, 2.0);
    // Builds and runs a command such as `lame --quiet -b 96 a.wav cbr.mp3`, so the test needs the
    // lame program. A failure is recorded with its error text, and the test goes on to the next
    // file.
    const auto lame = [&](const char* wav, const char* mp3, std::vector<std::string> opcje) {
        opcje.insert(opcje.begin(), {"lame", "--quiet"});
        opcje.insert(opcje.end(), {(k / wav).string(), (k / mp3).string()});
        const auto w = uruchom_proces(opcje);
        EXPECT_TRUE(w.ok()) << "lame: " << w.blad << w.bledy;
    };
    lame("a.wav", "cbr.mp3", {"-b", "96"});
    lame("a.wav", "vbr.mp3", {"-V", "2"});
    // Mono MPEG-2 has 9 bytes of side information where MPEG-1 has 17 or 32, so the info frame's
    // mark sits at another offset. Its frames also hold 576 samples instead of 1152.
    lame("a22.wav", "mpeg2.mp3", {"-b", "96"});
    // The audio is encoded by libmp3lame, but ffmpeg writes the info frame itself, hence Lavc in
    // place of LAME.
    ffmpeg(k / "ff.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}, 2.0);
    ffmpeg(k / "bez.mp3", {"-c:a", "libmp3lame", "-b:a", "128k", "-write_xing", "0"}, 2.0);
    struct {
        const char* plik;
        const char* rodzaj;  // empty: no info frame
        const char* koder;   // the first four bytes
        int probek;
    } przypadki[] = {
        {"cbr.mp3", "Info", "LAME", 1152}, {"vbr.mp3", "Xing", "LAME", 1152}, {"mpeg2.mp3", "Info", "LAME", 576},
        {"ff.mp3", "Xing", "Lavc", 1152},  {"bez.mp3", "", "", 1152},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.plik);
        const auto s = czytaj_strumien_mp3(k / p.plik);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->ramka.probek, p.probek);
        // A missing info frame is compared as empty text, so the bez.mp3 row needs no branch of
        // its own.
        EXPECT_EQ(s->vbr ? s->vbr->rodzaj : "", p.rodzaj);
        // Only the first four bytes are compared, because the encoder's version follows them and
        // changes with the installed tools.
        EXPECT_EQ(s->vbr ? s->vbr->koder.substr(0, 4) : "", p.koder);
    }
}

}  // namespace
}  // namespace korvana
