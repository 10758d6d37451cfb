/*
 * Checks how local playlists become entries with an artist, a title, a length and, where the file
 * exists, a path. The steps decode (bytes to UTF-8), sniff (kind from name and content) and
 * parse_text (text to entries) are tested separately, and from_file is tested on whole files;
 * from_folder builds the same result from a directory. Most expectations are compared as one line
 * made by _opis. Sample files come from the KORVANA_FIXTURES folder, while the other files are
 * written into temporary directories.
 */
#include "korvana/playlisty/localplaylist.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "korvana/biblioteka/uklad.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::playlisty {
namespace {

namespace fs = std::filesystem;
using testy::zapisz_tekst;

// The environment variable must be set before the tests run, because its value is the root of the
// path.
fs::path _probka(const std::string& nazwa) { return fs::path(std::getenv("KORVANA_FIXTURES")) / "playlisty" / nazwa; }

// Folds an entry into "artist | title | seconds" so that one string comparison covers three
// fields. Seconds are cut, not rounded: 3723.5 prints as 3723. A missing length prints as "-",
// which keeps it distinct from a length of 0, and a missing artist leaves the line starting with "
// | ".
std::string _opis(const Entry& e) {
    return e.artist + " | " + e.title + " | " + (e.duration_s ? std::to_string(static_cast<int>(*e.duration_s)) : "-");
}

// Real files written by DJ programs and players.
TEST(LokalnePlaylisty, PrawdziwePliki) {
    struct {
        const char* plik;
        // Empty when from_file has to manage without being told which playlist to read.
        std::optional<std::string> playlista;
        const char* rodzaj;
        std::size_t ile;
        // An empty ostatni means that the last entry is not compared.
        const char *pierwszy, *ostatni;
    } przypadki[] = {
        {"pyrekordbox_rb5.8.6_database.xml", "Playlist1", "xml", 2, "Loopmasters | Demo Track 1 | 172",
         "Loopmasters | Demo Track 2 | 128"},
        {"pyrekordbox_rb5.8.6_database.xml", "Folder / Sub Playlist", "xml", 2, "Loopmasters | Demo Track 1 | 172",
         "Loopmasters | Demo Track 2 | 128"},
        // Its only playlist is empty: the whole collection.
        {"pyrekordbox_rb6.6.2_database.xml", std::nullopt, "xml", 6, "Loopmasters | Demo Track 1 | 172", " | SIREN | 7"},
        {"dj-data-converter_rb5.6.1_rekordbox.xml", std::nullopt, "xml", 2,
         "The C.V.Q. Band | Whatever You Do (Instrumental) | 279", "The Keyboys | Savannah | 221"},
        {"djbabel_generated_rbxml_test.xml", std::nullopt, "xml", 3,
         "The Todd Terry Project | Weekend (Original Mix) | 1", "Blow | Go | 1"},
        {"dj-data-converter_v19_collection.nml", std::nullopt, "nml", 2,
         "Kool & The Gang | Get Down On It (Rocco Raimundo Edit) | 466", "Duke Dumont ft. A*M*E | Need U (100%) (Skreamix) | 393"},
        // Each track once, in the playlist's order rather than the collection's.
        {"traktor-nml-to-rekordbox_v20_playlist_traktor.nml", std::nullopt, "nml", 6, "Régine | Reine de la Nuit | 212",
         "The Books | Group Autogenics I | 225"},
        {"javascript-playlist-parser_example.pls", std::nullopt, "pls", 3,
         "(#1 | 35/2000) NOISEfm.pl - Niezalezne Radio Rock ! | -",
         "(#3 | 1582/3000) NOISEfm.pl - Niezalezne Radio Rock ! | -"},
        // Latin-1 with bare #EXTINF lines: names from the file names.
        {"whats-now-playing_2021-01-09.m3u", std::nullopt, "m3u", 47, " | 5-01 Lily | -", ""},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.plik);
        const auto wynik = from_file(_probka(p.plik), p.playlista);
        EXPECT_EQ(wynik.kind, p.rodzaj);
        // The name comes from the file even when one playlist inside it was chosen.
        EXPECT_EQ(wynik.name, fs::path(p.plik).stem().string());
        // front() and back() below need at least one entry, so a wrong count must end the test
        // here.
        ASSERT_EQ(wynik.entries.size(), p.ile);
        EXPECT_EQ(_opis(wynik.entries.front()), p.pierwszy);
        if (*p.ostatni) {
            EXPECT_EQ(_opis(wynik.entries.back()), p.ostatni);
        }
        // The paths in these files belong to other machines, so none may be reported as found.
        for (const auto& e : wynik.entries) EXPECT_FALSE(e.path) << e.title;
    }
    // The entries show no folder names, so the accented letter and the degree sign are looked for
    // in the decoded text itself.
    const auto latin1 = decode(*czytaj_plik(_probka("whats-now-playing_2021-01-09.m3u")));
    EXPECT_NE(latin1.find("/La liberación/"), std::string::npos);
    EXPECT_NE(latin1.find("/99.9 F°/"), std::string::npos);

    // With several playlists and no choice, from_file throws the list instead of picking one. The
    // names it carries, with folders joined by " / ", are the same strings that the table above
    // passes back as the choice.
    try {
        from_file(_probka("pyrekordbox_rb5.8.6_database.xml"));
        ADD_FAILURE() << "no choice";
    } catch (const WyborPlaylisty& w) {
        ASSERT_EQ(w.playlisty.size(), 2u);
        EXPECT_EQ(w.playlisty[0].name, "Folder / Sub Playlist");
        EXPECT_EQ(w.playlisty[1].name, "Playlist1");
        EXPECT_EQ(w.playlisty[1].count, 2);
    }
    // An unknown name is an error; there is no fallback to the whole collection.
    EXPECT_THROW(from_file(_probka("pyrekordbox_rb5.8.6_database.xml"), "Nie ma"), Blad);
}

// Paths in every spelling lead to the file when it is here.
TEST(LokalnePlaylisty, SciezkiDoPlikow) {
    testy::KatalogTestowy k;
    // The blank and the non-ASCII letter force percent escapes in the URL built below.
    const fs::path muzyka = k / "Muzyka ż";
    zapisz_tekst(muzyka / "Artysta - Utwór.mp3", "x");
    zapisz_tekst(muzyka / "8A - 124 - Kim - Ona.flac", "x");
    zapisz_tekst(muzyka / "notatka.txt", "x");
    const std::string pelna = (muzyka / "Artysta - Utwór.mp3").string();
    std::string url = "file://localhost";
    // Escapes every byte except ASCII letters, digits, slash and dot, so a blank becomes %20 and
    // ż, two bytes in UTF-8, becomes %C5%BC. The unsigned type keeps isalnum within its valid
    // range and %02X at two digits, which with the percent sign and the terminator fill hex
    // exactly.
    for (unsigned char c : pelna) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%%%02X", c);
        url += (std::isalnum(c) || c == '/' || c == '.') ? std::string(1, static_cast<char>(c)) : hex;
    }

    // Six locations: an escaped file URL, a relative path, a relative path with a backslash, a
    // Windows path, a URL to a missing file and a file that is not audio. An #EXTINF line names
    // only the location after it, so the last four take their names from the file name. A length
    // of -1 means unknown.
    const std::string m3u = "#EXTM3U\r\n#EXTINF:-1,Artist - Title\r\n" + url +
                            "\r\n#EXTINF:300 tvg=1,Sam tytuł\r\nMuzyka ż/8A - 124 - Kim - Ona.flac\r\n"
                            "Muzyka ż\\Artysta - Utwór.mp3\r\nC:\\Users\\dj\\Music\\Inny - Utwór.mp3\r\n"
                            "file:///nie/ma.mp3\r\nMuzyka ż/notatka.txt\r\n";
    // The byte order mark must be gone before the first line is read.
    zapisz_tekst(k / "lista.m3u8", "\xEF\xBB\xBF" + m3u);
    const auto wynik = from_file(k / "lista.m3u8");
    EXPECT_EQ(wynik.kind, "m3u8");
    std::vector<std::string> opisy;
    std::vector<std::optional<fs::path>> sciezki;
    for (const auto& e : wynik.entries) opisy.push_back(_opis(e)), sciezki.push_back(e.path);
    EXPECT_EQ(opisy, (std::vector<std::string>{"Artist | Title | -", " | Sam tytuł | 300", "Artysta | Utwór | -",
                                               "Inny | Utwór | -", " | ma | -", " | notatka | -"}));
    // notatka.txt exists but still gets no path, because it is not an audio file.
    EXPECT_EQ(sciezki, (std::vector<std::optional<fs::path>>{muzyka / "Artysta - Utwór.mp3",
                                                               muzyka / "8A - 124 - Kim - Ona.flac",
                                                               muzyka / "Artysta - Utwór.mp3", std::nullopt,
                                                               std::nullopt, std::nullopt}));

    // Without a base folder relative paths stay unresolved; absolute ones still count.
    const auto bez_bazy = parse_text(m3u, "M3U");
    // The kind is given in capitals here, and it still selects the M3U reader.
    EXPECT_EQ(bez_bazy[0].path, muzyka / "Artysta - Utwór.mp3");
    EXPECT_FALSE(bez_bazy[1].path);
    EXPECT_FALSE(bez_bazy[2].path);

    // Key and tempo in front of a file name are not the artist.
    const auto folder = from_folder(*std::make_unique<PamiecUkladu>(), muzyka);
    EXPECT_EQ(folder.kind, "folder");
    EXPECT_EQ(folder.name, "Muzyka ż");
    // The folder holds three files, but the text file is left out. "8A…" sorts before "Artysta…",
    // which fixes the order of the entries.
    ASSERT_EQ(folder.entries.size(), 2u);
    EXPECT_EQ(_opis(folder.entries[0]), "Kim | Ona | -");
    EXPECT_EQ(_opis(folder.entries[1]), "Artysta | Utwór | -");
}

TEST(LokalnePlaylisty, Kodowania) {
    // Rows with zero bytes state their length, since a plain literal would end at the first zero.
    // In UTF-16 ż is 017C, so 7C 01 in little-endian order and 01 7C in big-endian. Without a
    // mark, only the position of the zeros separates the two orders. Bytes that are not valid
    // UTF-8, like A3 F3, are read as Windows-1250.
    struct {
        const char* nazwa;
        std::string bajty, tekst;
    } przypadki[] = {
        {"utf-8 z BOM", "\xEF\xBB\xBFż\n", "ż\n"},
        {"utf-16le z BOM", std::string("\xFF\xFE\x7C\x01\n\0", 6), "ż\n"},
        {"utf-16be z BOM", std::string("\xFE\xFF\x01\x7C\0\n", 6), "ż\n"},
        {"utf-16le bez BOM", std::string("a\0b\0\n\0", 6), "ab\n"},
        {"utf-16be bez BOM", std::string("\0a\0b\0\n", 6), "ab\n"},
        {"utf-8", "Łódź", "Łódź"},
        {"windows-1250", "\xA3\xF3\x64\x9F", "Łódź"},
    };
    for (const auto& p : przypadki) EXPECT_EQ(decode(p.bajty), p.tekst) << p.nazwa;

    // A legacy file: the code page under which its paths exist wins.
    testy::KatalogTestowy k;
    zapisz_tekst(k / "Café.mp3", "x");       // é is E9 in Windows-1252, but "é" in Windows-1250 too
    zapisz_tekst(k / "Señor.mp3", "x");      // ñ is F1 in 1252, "ń" in 1250
    EXPECT_EQ(decode("Caf\xE9.mp3\nSe\xF1or.mp3\n", k.sciezka()), "Café.mp3\nSeñor.mp3\n");
    // With no folder to check against, F1 falls back to its Windows-1250 reading.
    EXPECT_EQ(decode("Se\xF1or.mp3\n"), "Seńor.mp3\n");
    zapisz_tekst(k / "stara.m3u", "#EXTM3U\nSe\xF1or.mp3\n");
    ASSERT_EQ(from_file(k / "stara.m3u").entries.size(), 1u);
    // from_file uses the list's own folder as the base, so the same byte now leads to the existing
    // file.
    EXPECT_EQ(from_file(k / "stara.m3u").entries[0].path, k / "Señor.mp3");
}

TEST(LokalnePlaylisty, RozpoznawanieRodzaju) {
    struct {
        const char *tekst, *nazwa, *rodzaj;
    } przypadki[] = {
        {"cokolwiek", "a.M3U8", "m3u8"},       {"  #EXTM3U\n", "", "m3u"},        {"x\n#EXTINF:1,a", "", "m3u"},
        {"[playlist]\nFile1=a", "", "pls"},   {"<?xml?><NML>", "", "nml"},       {"<?xml version='1.0'?>", "", "xml"},
        {"a\tb", "", "csv"},                  {"a,b,c", "", "csv"},              {"Artysta - Tytuł", "plik", "txt"},
    };
    // The extension wins over the content and ignores case: "cokolwiek" in a.M3U8 is m3u8. Without
    // a telling name the text decides, after leading blanks are skipped, and an NML root is told
    // apart from other XML.
    for (const auto& p : przypadki) EXPECT_EQ(sniff(p.tekst, p.nazwa), p.rodzaj) << p.tekst;
}

TEST(LokalnePlaylisty, TabeleITekst) {
    struct {
        const char* nazwa;
        std::string tekst, rodzaj;
        // Expected entries in order. Rows that yield nothing, such as the one made only of tabs,
        // have no line here.
        std::vector<std::string> opisy;
    } przypadki[] = {
        {"polskie nagłówki, średnik", "Lp;Wykonawca;Tytuł;Czas\n1;Kult;\"Arahja; live\";4:05\n2;Dżem;List do M.;\n",
         "csv", {"Kult | Arahja; live | 245", "Dżem | List do M. | -"}},
        {"tsv z godzinami", "Track Title\tArtist\tTime\nA\tB\t1:02:03.5\n\t\t\nC\tD\t0\n", "txt",
         {"B | A | 3723", "D | C | -"}},
        {"cudzysłowy i nowa linia", "title,artist\n\"Dwie\nlinie\",\"X \"\"Y\"\"\"\n", "csv", {"X \"Y\" | Dwie\nlinie | -"}},
        {"bez kolumny tytułu", "Kult - Arahja,1987\nbez myślnika,x\nDżem - Wehikuł czasu,1985\n", "csv",
         {"Kult | Arahja 1987 | -", "Dżem | Wehikuł czasu 1985 | -"}},
        {"zwykły tekst", "1. Kult - Arahja\n\nDżem - List do M.\n", "txt", {"Kult | Arahja | -", "Dżem | List do M. | -"}},
        {"pls", "[playlist]\nfile2 = /x/b.mp3\nTitle1=A - B\nLength1=61\nLENGTH2=abc\n", "pls",
         {"A | B | 61", " | b | -"}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        std::vector<std::string> opisy;
        // Columns follow the header, so "Track Title, Artist" turns A, B into "B | A". 4:05 is 245
        // seconds, and a length of 0 counts as unknown. Quotes protect delimiters and line breaks,
        // and doubled quotes become one. Without a title column the cells are joined by a blank
        // and split at the dash, and a row without a dash is dropped. PLS keys match in any case,
        // and a file without a title takes its name from the path.
        for (const auto& e : parse_text(p.tekst, p.rodzaj)) opisy.push_back(_opis(e));
        EXPECT_EQ(opisy, p.opisy);
    }
    // A UTF-16 text export with a tab-separated header is a table.
    std::string utf16 = "\xFF\xFE";
    // Appending a zero byte to each ASCII character gives UTF-16LE, matching the FF FE mark
    // already in the string.
    for (char c : std::string("Artist\tTrack Title\nKult\tArahja\n")) utf16 += std::string{c, '\0'};
    const auto tekst = decode(utf16);
    EXPECT_EQ(sniff(tekst, "eksport.txt"), "txt");
    // The kind may carry a dot and capitals. One entry, not two, shows that the header was
    // recognised under the kind txt.
    ASSERT_EQ(parse_text(tekst, ".TXT").size(), 1u);
    EXPECT_EQ(_opis(parse_text(tekst, ".TXT")[0]), "Kult | Arahja | -");
}

// Hostile or wrong files fail with a sentence and nothing worse.
TEST(LokalnePlaylisty, ZlePliki) {
    // Each entity repeats the previous one ten times, so &d; would grow to 10 × 10 × 10 × 10 =
    // 10000 characters. The track is still read, but its title stays under ten characters, so the
    // entities are not expanded.
    const std::string bomba =
        "<?xml version=\"1.0\"?><!DOCTYPE lol [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
        "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
        "<DJ_PLAYLISTS><COLLECTION><TRACK TrackID=\"1\" Name=\"&d;\" Artist=\"X\"/></COLLECTION></DJ_PLAYLISTS>";
    const auto wpisy = parse_text(bomba, "xml");
    ASSERT_EQ(wpisy.size(), 1u);
    EXPECT_LT(wpisy[0].title.size(), 10u);

    EXPECT_THROW(parse_text("<DJ_PLAYLISTS><COLLECTION>", "xml"), Blad);
    // The length is explicit because the bytes contain zeros. They start like an MP3 file, and
    // naming the kind m3u does not get them accepted as text.
    EXPECT_THROW(parse_text(std::string("ID3\x03\0\0\0\0\x01\x02\xFF\xFB\x90\x64\0\0", 16), "m3u"), Blad);

    testy::KatalogTestowy k;
    zapisz_tekst(k / "binarny.m3u", std::string("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\x01\0", 20));
    EXPECT_THROW(from_file(k / "binarny.m3u"), Blad);
    // A file of exactly the limit is still read; its single line of # is a comment, hence no
    // entries. One more byte is refused.
    zapisz_tekst(k / "duzy.m3u", std::string(MAX_PLAYLIST_BYTES, '#'));
    EXPECT_TRUE(from_file(k / "duzy.m3u").entries.empty());
    zapisz_tekst(k / "duzy.m3u", std::string(MAX_PLAYLIST_BYTES + 1, '#'));
    try {
        from_file(k / "duzy.m3u");
        ADD_FAILURE() << "read";
    } catch (const Blad& b) {
        EXPECT_EQ(b.detail, "plik playlisty jest za duży (limit 8 MB)");
    }
    EXPECT_THROW(from_file(k / "nie ma.m3u"), Blad);
    EXPECT_THROW(from_folder(*std::make_unique<PamiecUkladu>(), k / "nie ma"), Blad);
}

}  // namespace
}  // namespace korvana::playlisty
