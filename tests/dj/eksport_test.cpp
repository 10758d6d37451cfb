/*
 * Tests the export code directly, without a server: the XML, M3U8 and crate writers, the rules for
 * replacing files, and the steps that fill a UtworEksportu before it is written. Data goes from
 * track_from_file, which reads tags, name and cached analysis, through wzbogac_o_siatke, which
 * adds grid, cues and Rekordbox data, to the writers. Times inside a UtworEksportu are on the
 * analysis axis, and the XML writer moves them to Rekordbox's. Tests that use the cache,
 * remembered imports or manual grids create a DomTestowy first, since that state is shared by the
 * whole process.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <pugixml.hpp>
#include <set>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/dj_export.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/dj/rbczas.h"
#include "korvana/uzytkownik/reczna_siatka.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/platforma.h"
#include "korvana/wspolne/pliki.h"
#include "tests/dj/wsparcie_dj.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana::dj {
namespace {

namespace fs = std::filesystem;
using testy::DomTestowy;
using testy::KatalogTestowy;

// Keeps the order of the document, because several tests fix the order in which attributes are
// written.
std::vector<std::string> _nazwy_atrybutow(pugi::xml_node w) {
    std::vector<std::string> n;
    for (auto a : w.attributes()) n.push_back(a.name());
    return n;
}

// The elements stay in order, but the map sorts each one's attributes, so their order has to be
// checked with _nazwy_atrybutow.
std::vector<std::map<std::string, std::string>> _dzieci(pugi::xml_node w, const char* nazwa) {
    std::vector<std::map<std::string, std::string>> wynik;
    for (auto d : w.children(nazwa)) {
        std::map<std::string, std::string> a;
        for (auto at : d.attributes()) a[at.name()] = at.value();
        wynik.push_back(a);
    }
    return wynik;
}

// The XML tests give it paths that do not exist. Such a file has no measured offset, so times
// appear in the output just as they were set.
UtworEksportu _utwor(const std::string& sciezka) {
    UtworEksportu u;
    u.path = sciezka;
    u.title = "T";
    return u;
}

TEST(EksportXml, AtrybutyUtworuWKolejnosciIKodowanie) {
    auto u = _utwor("/nie ma/Zażółć & <x>%.mp3");
    // The control characters 0x01 and 0x7F are dropped, while 0xFF, which is not valid UTF-8,
    // turns into U+FFFD; XML cannot hold the raw forms of all of these.
    u.title = "Tytuł\x01\x7f\xff";
    u.artist = "Ktoś";
    u.duration_s = 200.5;
    u.bpm = 128.0;
    u.key = "8A";
    u.kolor = "0xFF0000";
    u.ocena = 204;
    // A play count of zero is the same as none: the PlayCount attribute is left out.
    u.odtworzen = 0;
    auto v = _utwor("/a/b.FLAC");
    v.duration_s = 201.5;
    // A key that cannot be translated gives no Tonality attribute, and the "?" is not passed on.
    v.key = "?";
    v.komentarz = "dobry";
    v.odtworzen = 3;
    const auto doc = testy::xml(_xml_rekordbox({u, v}, "Mój set"));
    const auto kolekcja = doc.child("DJ_PLAYLISTS").child("COLLECTION");
    EXPECT_STREQ(kolekcja.attribute("Entries").value(), "2");
    const auto t = kolekcja.child("TRACK");
    EXPECT_EQ(_nazwy_atrybutow(t), (std::vector<std::string>{"TrackID", "Name", "Artist", "Kind", "TotalTime",
                                                             "Location", "AverageBpm", "Tonality", "Colour", "Rating"}));
    EXPECT_STREQ(t.attribute("Name").value(), "Tytuł\uFFFD");
    EXPECT_STREQ(t.attribute("TotalTime").value(), "200");  // halves to even
    // "/" stays as it is, while the literal "%" becomes %25, so decoding gives back the exact
    // path.
    EXPECT_STREQ(t.attribute("Location").value(),
                 "file://localhost/nie%20ma/Za%C5%BC%C3%B3%C5%82%C4%87%20%26%20%3Cx%3E%25.mp3");
    EXPECT_STREQ(t.attribute("AverageBpm").value(), "128.00");
    EXPECT_STREQ(t.attribute("Tonality").value(), "Am");
    EXPECT_FALSE(t.child("TEMPO"));  // a tempo without an anchor gives no grid
    const auto t2 = t.next_sibling("TRACK");
    EXPECT_EQ(_nazwy_atrybutow(t2), (std::vector<std::string>{"TrackID", "Name", "Artist", "Kind", "TotalTime",
                                                              "Location", "PlayCount", "Comments"}));
    // The kind comes from the extension in any letter case.
    EXPECT_STREQ(t2.attribute("Kind").value(), "FLAC File");
    EXPECT_STREQ(t2.attribute("TotalTime").value(), "202");
    // A missing attribute would read as "" too; the list of names above proves that Artist is
    // present and empty.
    EXPECT_STREQ(t2.attribute("Artist").value(), "");

    const auto produkt = doc.child("DJ_PLAYLISTS").child("PRODUCT");
    EXPECT_EQ(_nazwy_atrybutow(produkt), (std::vector<std::string>{"Name", "Version", "Company"}));
    EXPECT_STREQ(produkt.attribute("Name").value(), "korvana");
    const auto root = doc.child("DJ_PLAYLISTS").child("PLAYLISTS").child("NODE");
    EXPECT_EQ(_nazwy_atrybutow(root), (std::vector<std::string>{"Type", "Name", "Count"}));
    const auto lista = root.child("NODE");
    EXPECT_EQ(_nazwy_atrybutow(lista), (std::vector<std::string>{"Name", "Type", "KeyType", "Entries"}));
    EXPECT_STREQ(lista.attribute("Name").value(), "Mój set");
    // Playlist entries refer to tracks by number, counted from 1 in the order of the input.
    EXPECT_EQ(_dzieci(lista, "TRACK"), (std::vector<std::map<std::string, std::string>>{{{"Key", "1"}}, {{"Key", "2"}}}));
}

TEST(EksportXml, SiatkaTempa) {
    struct Przypadek {
        const char* opis;
        std::optional<double> bpm, first_beat;
        std::optional<int> battito;
        std::optional<std::vector<ZnacznikTempa>> znaczniki;
        std::vector<std::map<std::string, std::string>> tempa;
    };
    using M = std::map<std::string, std::string>;
    // The rows cover three rules. A grid needs both a tempo and an anchor, and 0.0 is a valid
    // anchor. A beat number outside 1 to 4 is written as 1 for an anchor. Usable markers replace
    // the anchor and are written in order of time, so 60.0 given before 0.25 comes out second;
    // when none is usable, the anchor at 0.5 s is written.
    const Przypadek przypadki[] = {
        {"tempo bez kotwicy", 128.0, std::nullopt, std::nullopt, std::nullopt, {}},
        {"kotwica 0.0", 128.0, 0.0, 2, std::nullopt,
         {M{{"Inizio", "0.000"}, {"Bpm", "128.00"}, {"Metro", "4/4"}, {"Battito", "2"}}}},
        {"zły battito", 127.5, 1.23456, 7, std::nullopt,
         {M{{"Inizio", "1.235"}, {"Bpm", "127.50"}, {"Metro", "4/4"}, {"Battito", "1"}}}},
        {"kotwica bez tempa", std::nullopt, 1.0, 1, std::nullopt, {}},
        {"złe znaczniki, zostaje kotwica", 128.0, 0.5, 1,
         std::vector<ZnacznikTempa>{{1.0, 35.0, 1}, {2.0, 128.0, 5}, {-1.0, 128.0, 1}},
         {M{{"Inizio", "0.500"}, {"Bpm", "128.00"}, {"Metro", "4/4"}, {"Battito", "1"}}}},
        {"znaczniki po czasie", 128.0, 0.5, 1,
         std::vector<ZnacznikTempa>{{60.0, 130.004, 0}, {0.25, 128.0, 3}},
         {M{{"Inizio", "0.250"}, {"Bpm", "128.00"}, {"Metro", "4/4"}, {"Battito", "3"}},
          M{{"Inizio", "60.000"}, {"Bpm", "130.00"}, {"Metro", "4/4"}, {"Battito", "1"}}}},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        auto u = _utwor("/nie ma/a.mp3");
        u.bpm = p.bpm;
        u.first_beat_s = p.first_beat;
        u.battito = p.battito;
        u.siatka_znaczniki = p.znaczniki;
        const auto doc = testy::xml(_xml_rekordbox({u}, "x"));
        const auto t = doc.child("DJ_PLAYLISTS").child("COLLECTION").child("TRACK");
        EXPECT_EQ(_dzieci(t, "TEMPO"), p.tempa);
        // Comparing maps ignores the order of attributes, so it is checked here on its own.
        for (auto tempo : t.children("TEMPO"))
            EXPECT_EQ(_nazwy_atrybutow(tempo), (std::vector<std::string>{"Inizio", "Bpm", "Metro", "Battito"}));
    }
}

TEST(EksportXml, ZnacznikiIHotCue) {
    using M = std::map<std::string, std::string>;
    auto u = _utwor("/nie ma/a.mp3");
    // Zero is a position and not a missing value; a plain truth test on the number would lose this
    // cue.
    u.intro_end_s = 0.0;  // a cue at the very start is a cue
    u.drop_s = 64.0;
    u.outro_start_s = 180.1234;
    // Slot 1 belongs to the automatic drop, so the cue at 64 s gives way. The colour is split into
    // bytes: FF is 255, 8C is 8 * 16 + 12 = 140, 00 is 0.
    u.hot_cue = std::vector<Znacznik>{{32.5, std::nullopt, 1, "0", "Mój", "#FF8C00"}};
    std::map<fs::path, std::map<std::string, double>> wyslane;
    auto doc = testy::xml(_xml_rekordbox({u}, "x", &wyslane));
    auto t = doc.child("DJ_PLAYLISTS").child("COLLECTION").child("TRACK");
    EXPECT_EQ(_dzieci(t, "POSITION_MARK"),
              (std::vector<M>{
                  M{{"Name", "Mój"}, {"Type", "0"}, {"Start", "32.500"}, {"Num", "1"}, {"Red", "255"}, {"Green", "140"},
                    {"Blue", "0"}},
                  M{{"Name", "intro"}, {"Type", "0"}, {"Start", "0.000"}, {"Num", "0"}},
                  M{{"Name", "outro"}, {"Type", "0"}, {"Start", "180.123"}, {"Num", "2"}},
              }));
    EXPECT_EQ(_nazwy_atrybutow(t.child("POSITION_MARK")),
              (std::vector<std::string>{"Name", "Type", "Start", "Num", "Red", "Green", "Blue"}));
    // The remembered times are the rounded ones from the file, 180.123 and not 180.1234, so a
    // later import can compare like with like. The drop was not written and the user's cue is not
    // automatic, so neither is listed.
    EXPECT_EQ(wyslane, (std::map<fs::path, std::map<std::string, double>>{
                           {"/nie ma/a.mp3", {{"intro", 0.0}, {"outro", 180.123}}}}));

    // With Rekordbox marks: no automatic cues; the dashboard's slot 3 wins over Rekordbox's.
    u.znaczniki = std::vector<Znacznik>{{8.0, 16.0, -1, "4", "pętla", ""},
                                        {12.0, std::nullopt, 3, "0", "rb3", "#305AFF"},
                                        {-0.5, std::nullopt, -1, "0", "przed", ""},
                                        {20.0, std::nullopt, 2, "0", "bez koloru", "FF8C00"}};
    u.hot_cue = std::vector<Znacznik>{{14.0, std::nullopt, 3, "0", "moj3", "#FF8C00"}};
    // Emptied so that the last check sees only what the second export adds.
    wyslane.clear();
    doc = testy::xml(_xml_rekordbox({u}, "x", &wyslane));
    t = doc.child("DJ_PLAYLISTS").child("COLLECTION").child("TRACK");
    EXPECT_EQ(_dzieci(t, "POSITION_MARK"),
              (std::vector<M>{
                  M{{"Name", "pętla"}, {"Type", "4"}, {"Start", "8.000"}, {"Num", "-1"}, {"End", "16.000"}},
                  M{{"Name", "bez koloru"}, {"Type", "0"}, {"Start", "20.000"}, {"Num", "2"}},
                  M{{"Name", "moj3"}, {"Type", "0"}, {"Start", "14.000"}, {"Num", "3"}, {"Red", "255"},
                    {"Green", "140"}, {"Blue", "0"}},
              }));
    // No automatic cue was written, so there is nothing to recognise on the way back.
    EXPECT_TRUE(wyslane.empty());
}

// The structure of our XML must be one that real collection files have:
// every element and every attribute we write occurs in them at the same place.
TEST(EksportXml, StrukturaJakWPrawdziwychPlikach) {
    std::map<std::string, std::set<std::string>> wzor;  // element path -> attribute names
    // A std::function, because the lambda has to call itself for the child elements. It collects
    // paths such as /DJ_PLAYLISTS/COLLECTION/TRACK with the attribute names seen there.
    std::function<void(pugi::xml_node, const std::string&, std::map<std::string, std::set<std::string>>&)> zbierz =
        [&](pugi::xml_node w, const std::string& sciezka, auto& cel) {
            for (auto d : w.children()) {
                // Text, comments and the like have no attributes to compare.
                if (d.type() != pugi::node_element) continue;
                const auto p = sciezka + "/" + d.name();
                // The lookup creates the entry even for an element without attributes, so its mere
                // presence is recorded as well.
                auto& atrybuty = cel[p];
                for (auto a : d.attributes()) atrybuty.insert(a.name());
                zbierz(d, p, cel);
            }
        };
    for (const char* probka : {"pyrekordbox_rb5.8.6_database.xml", "pyrekordbox_rb6.6.2_database.xml",
                               "dj-data-converter_rb5.6.1_rekordbox.xml", "djbabel_generated_rbxml_test.xml"}) {
        SCOPED_TRACE(probka);
        const auto doc = testy::xml(czytaj_plik(testy::fixture("dj") / probka).value());
        for (auto t : doc.child("DJ_PLAYLISTS").child("COLLECTION").children("TRACK")) {
            EXPECT_TRUE(t.attribute("TrackID"));
            EXPECT_TRUE(std::string(t.attribute("Location").value()).starts_with("file://"));
        }
        // The samples add up in one map, so an attribute is accepted if at least one of the four
        // files has it at that place.
        zbierz(doc, "", wzor);
    }
    // Playlists of real files nest in folders; ours is one level below ROOT.
    auto u = _utwor("/nie ma/a.mp3");
    // Optional fields are filled in because an attribute that is not written cannot be compared.
    u.bpm = 128.0;
    u.first_beat_s = 0.1;
    u.key = "8A";
    u.kolor = "0xFF0000";
    u.ocena = 102;
    u.odtworzen = 1;
    u.komentarz = "k";
    u.intro_end_s = 1.0;
    // A loop with a colour brings End, Red, Green and Blue into the comparison. As a Rekordbox
    // mark it also suppresses the automatic intro cue set above.
    u.znaczniki = std::vector<Znacznik>{{8.0, 16.0, -1, "4", "pętla", "#FF0000"}};
    std::map<std::string, std::set<std::string>> nasze;
    zbierz(testy::xml(_xml_rekordbox({u}, "x")), "", nasze);
    for (const auto& [sciezka, atrybuty] : nasze) {
        SCOPED_TRACE(sciezka);
        // Must stop the test here: wzor[sciezka] below would otherwise insert an empty entry for
        // an unknown path.
        ASSERT_TRUE(wzor.contains(sciezka));
        for (const auto& a : atrybuty) EXPECT_TRUE(wzor[sciezka].contains(a)) << a;
    }
}

TEST(EksportM3u8, TekstPlaylisty) {
    auto a = _utwor("/m/Łódź - Noc.mp3");
    a.artist = " Łódź ";
    a.title = "Noc ";
    a.duration_s = 62.5;
    auto b = _utwor("/m/b.flac");
    b.title = "Tylko\ttytuł\n";
    b.duration_s = 63.5;
    // Halves round to the even second, 62.5 to 62 and 63.5 to 64. Without an artist the line holds
    // the title alone, with no dash, and the tab and line break inside the title are removed, not
    // replaced by spaces.
    EXPECT_EQ(_m3u8({a, b}), "#EXTM3U\n#EXTINF:62,Łódź - Noc\n/m/Łódź - Noc.mp3\n#EXTINF:64,Tylkotytuł\n/m/b.flac\n");
    // An empty list still gives a valid playlist, just the header.
    EXPECT_EQ(_m3u8({}), "#EXTM3U\n");

    // A line break in a path would make two entries of one: such tracks are left out and named.
    std::vector<std::string> pominiete;
    // A lone carriage return counts as a line break too. The good track between the two bad ones
    // is kept.
    EXPECT_EQ(_m3u8({_utwor("/m/dwie\nlinie.mp3"), a, _utwor("/m/powrot\r.flac")}, &pominiete),
              "#EXTM3U\n#EXTINF:62,Łódź - Noc\n/m/Łódź - Noc.mp3\n");
    EXPECT_EQ(pominiete, (std::vector<std::string>{"/m/dwie\nlinie.mp3", "/m/powrot\r.flac"}));
}

TEST(EksportSerato, BajtySkrzynkiIOdczyt) {
    // A crate is a row of chunks: four letters, a big-endian length of four bytes, then the
    // content, with text in UTF-16BE. The version text has 28 characters, so 0x38 = 56 bytes. The
    // path without its first slash has 13, so ptrk is 0x1a = 26 bytes and otrk is 8 + 26 = 0x22.
    // Lengths are passed to std::string because the literals contain NULs, and "\0003" is a NUL
    // followed by the digit 3.
    const std::string oczekiwane =
        std::string("vrsn\0\0\0\x38", 8) +
        std::string("\0001\0.\0000\0/\0S\0e\0r\0a\0t\0o\0 \0S\0c\0r\0a\0t\0c\0h\0L\0i\0v\0e\0 \0C\0r\0a\0t\0e", 56) +
        std::string("otrk\0\0\0\x22ptrk\0\0\0\x1a", 16) + std::string("\0U\0s\0e\0r\0s\0/\0x\0/\0a\0.\0m\0p\0003", 26);
    EXPECT_EQ(_skrzynka({_utwor("/Users/x/a.mp3")}), oczekiwane);

    // Read back, with characters beyond one UTF-16 unit.
    const auto bajty = _skrzynka({_utwor("/Users/x/a.mp3"), _utwor("/m/Zażółć 🎵.flac")});
    EXPECT_EQ(testy::sciezki_skrzynki(bajty), (std::vector<std::string>{"Users/x/a.mp3", "m/Zażółć 🎵.flac"}));
    // Real crates read with the same reader, and begin with the same version chunk.
    const auto prawdziwa = czytaj_plik(testy::fixture("dj") / "triseratops_80s_Mashup.crate").value();
    // The first 64 bytes are the whole version chunk, 8 of header and 56 of text.
    EXPECT_EQ(prawdziwa.substr(0, 64), oczekiwane.substr(0, 64));
    const auto sciezki = testy::sciezki_skrzynki(prawdziwa);
    ASSERT_EQ(sciezki.size(), 1u);
    EXPECT_TRUE(sciezki[0].starts_with("Lipps, Inc-Funky Town")) << sciezki[0];
    EXPECT_EQ(testy::sciezki_skrzynki(czytaj_plik(testy::fixture("dj") / "triseratops_French_House.crate").value()).size(),
              2u);
}

TEST(EksportSerato, NazwyIWoluminy) {
    // Forbidden characters are removed, not replaced, then spaces and dots are trimmed from the
    // ends. A name with nothing left becomes "crate", so the file always has a name.
    const std::pair<const char*, const char*> nazwy[] = {
        {"a/b:c.", "abc"}, {"/\\:?\"<>|*", "crate"}, {" Set... ", "Set"}, {"x\x01y", "xy"}, {"Mój set", "Mój set"}};
    for (const auto& [wejscie, wynik] : nazwy) EXPECT_EQ(_nazwa_skrzynki(wejscie), wynik) << wejscie;

    DomTestowy dom;
    KatalogTestowy kat;
    // One track is on the system volume and one on an external volume as macOS mounts them.
    const std::vector<UtworEksportu> utwory{_utwor("/Users/x/a.mp3"), _utwor("/Volumes/USB/Music/a.mp3")};
    const auto sciezki = install_serato_crates(utwory, kat / "Music", "a/b:c.");
    // On macOS a track under /Volumes goes into a crate on its own volume, with its path counted
    // from that volume's root. Elsewhere /Volumes has no such meaning, so one crate holds both
    // tracks.
    if (TO_MACOS) {
        ASSERT_EQ(sciezki.size(), 2u);
        EXPECT_EQ(sciezki[1], fs::path("/Volumes/USB/_Serato_/Subcrates/abc.crate"));
        EXPECT_EQ(_sciezka_woluminu("/Volumes/USB/Music/a.mp3"), "Music/a.mp3");
    } else {
        ASSERT_EQ(sciezki.size(), 1u);
        EXPECT_EQ(testy::sciezki_skrzynki(czytaj_plik(sciezki[0]).value()),
                  (std::vector<std::string>{"Users/x/a.mp3", "Volumes/USB/Music/a.mp3"}));
    }
    // The crate for the system volume comes first on either platform.
    EXPECT_EQ(sciezki[0], kat / "Music" / "_Serato_" / "Subcrates" / "abc.crate");
    // No tracks: one empty crate on the system volume.
    const auto pusta = install_serato_crates({}, kat / "Music", "pusty");
    ASSERT_EQ(pusta.size(), 1u);
    EXPECT_TRUE(testy::sciezki_skrzynki(czytaj_plik(pusta[0]).value()).empty());
}

TEST(EksportPliki, CudzyPlikZostajeJakoKopia) {
    DomTestowy dom;
    KatalogTestowy kat;
    const auto cel = kat / "Set.xml";
    testy::zapisz_tekst(cel, "<moja kolekcja/>");
    // The export functions only add to this list, so it has to be emptied between steps or it
    // collects copies from several calls.
    std::vector<fs::path> kopie;
    // The existing file was not written by an export, so it is kept beside the new one under a
    // name that starts with the old name and ".kopia-".
    to_rekordbox_xml({_utwor("/a.mp3")}, "Set", cel, &kopie);
    ASSERT_EQ(kopie.size(), 1u);
    EXPECT_EQ(czytaj_plik(kopie[0]), "<moja kolekcja/>");
    EXPECT_TRUE(kopie[0].filename().string().starts_with("Set.xml.kopia-"));

    // Our own file is simply replaced...
    kopie.clear();
    to_rekordbox_xml({_utwor("/b.mp3")}, "Set", cel, &kopie);
    EXPECT_TRUE(kopie.empty());
    // ...unless someone changed it since; then it is kept too, under a free name.
    testy::zapisz_tekst(cel, czytaj_plik(cel).value() + "<!-- zmiana -->");
    to_rekordbox_xml({_utwor("/c.mp3")}, "Set", cel, &kopie);
    // Nothing stood at this path before, so this call adds no copy; the two counted below come
    // from the XML exports around it.
    to_m3u8({}, kat / "Set.m3u8", &kopie);
    testy::zapisz_tekst(cel, "znowu cudzy");
    to_rekordbox_xml({_utwor("/c.mp3")}, "Set", cel, &kopie);
    ASSERT_EQ(kopie.size(), 2u);
    // The copies are made in quick succession, so a name taken from the time alone could clash and
    // lose the first one.
    EXPECT_NE(kopie[0], kopie[1]);
    EXPECT_EQ(czytaj_plik(kopie[1]), "znowu cudzy");
    EXPECT_TRUE(testy::xml(czytaj_plik(cel).value()).child("DJ_PLAYLISTS"));

    // An export never lands on a track, nor on a name cut short at a NUL.
    testy::zapisz_tekst(kat / "utwor.mp3", "dźwięk");
    // The existing track, a new name with a track's extension in capitals, and a name with a NUL
    // inside. The last one ends in .m3u8, so a look at the extension alone would accept it, while
    // the file system would open utwor.mp3. Its length of 15 is given so that the string keeps the
    // NUL: 9 + 1 + 5.
    for (const auto& zly : {kat / "utwor.mp3", kat / "nowy.FLAC", kat / std::string("utwor.mp3\0.m3u8", 15)}) {
        EXPECT_THROW(to_m3u8({}, zly), Blad) << zly;
        // Refusal has to come before the file is opened, or an empty nowy.FLAC would be left
        // behind.
        EXPECT_FALSE(fs::exists(kat / "nowy.FLAC"));
    }
    EXPECT_EQ(czytaj_plik(kat / "utwor.mp3"), "dźwięk");
}

TEST(EksportUtwory, ZTagowINazwy) {
    DomTestowy dom;
    KatalogTestowy kat;
    // Only the first " - " divides artist from title; a later one belongs to the title.
    const auto bez_tagow = kat / "Artist - Title - Extended Mix.mp3";
    testy::ffmpeg(bez_tagow, {}, 2.0);
    auto u = track_from_file(bez_tagow);
    EXPECT_EQ(u.artist, "Artist");
    EXPECT_EQ(u.title, "Title - Extended Mix");
    // MP3 is stored in whole frames with some padding, so the length is only close to 2 s.
    EXPECT_NEAR(u.duration_s, 2.0, 0.1);
    EXPECT_FALSE(u.bpm);
    EXPECT_FALSE(u.key);

    const auto flac = kat / "nazwa.flac";
    // The tempo may have a decimal comma, the key is translated from Am to 8A, and the spaces
    // around the title are cut.
    testy::ffmpeg(flac, {"-metadata", "BPM=128,5", "-metadata", "KEY=Am", "-metadata", "TITLE= Tytuł ", "-metadata",
                         "ARTIST=Ktoś"});
    u = track_from_file(flac);
    EXPECT_EQ(u.title, "Tytuł");
    EXPECT_EQ(u.artist, "Ktoś");
    EXPECT_EQ(u.bpm, 128.5);
    EXPECT_EQ(u.key, "8A");

    const auto mp3 = kat / "id3.mp3";
    // "10m" is Open Key notation. Its numbers lie 7 behind Camelot's, so 10 + 7 - 12 = 5 gives 5A.
    // A tempo that is not a number is left empty, not set to zero.
    testy::ffmpeg(mp3, {"-metadata", "TKEY=10m", "-metadata", "TBPM=zero"});
    u = track_from_file(mp3);
    EXPECT_EQ(u.key, "5A");
    EXPECT_FALSE(u.bpm);
    // The cached analysis gives the tempo the tags lack, and its key wins.
    harmonic::TrackAnalysis a;
    a.bpm = 124.0;
    a.camelot = "9B";
    // The analysed key 9B differs from the tag's 5A on purpose, so the result shows which of the
    // two was taken.
    cache::put(mp3, harmonic::RODZAJ, a);
    u = track_from_file(mp3);
    EXPECT_EQ(u.key, "9B");
    EXPECT_EQ(u.bpm, 124.0);

    // An unreadable file keeps what its name gives; its cache is not consulted.
    testy::zapisz_tekst(kat / "X - Y.ogg", "nie audio");
    cache::put(kat / "X - Y.ogg", harmonic::RODZAJ, a);
    u = track_from_file(kat / "X - Y.ogg");
    EXPECT_EQ(u.artist, "X");
    // The analysis stored for this path holds a key, so an empty key proves that the cache was
    // skipped.
    EXPECT_FALSE(u.key);
    EXPECT_EQ(u.duration_s, 0.0);
}

TEST(EksportUtwory, KolejnoscSetu) {
    DomTestowy dom;
    KatalogTestowy kat;
    std::vector<UtworEksportu> utwory;
    // A tempo of -1 stands for a track without analysis. The input order differs from the expected
    // one, so a function that changed nothing would fail.
    const std::tuple<const char*, double, const char*> dane[] = {
        {"e.mp3", -1, ""}, {"a.mp3", 126, "3B"}, {"b.mp3", 124, "10A"}, {"c.mp3", 120, "8A"}, {"d.mp3", 122, "9A"}};
    for (const auto& [nazwa, bpm, kod] : dane) {
        testy::zapisz_tekst(kat / nazwa, nazwa);
        if (bpm > 0) {
            harmonic::TrackAnalysis a;
            a.bpm = bpm;
            a.camelot = kod;
            cache::put(kat / nazwa, harmonic::RODZAJ, a);
        }
        utwory.push_back(_utwor((kat / nazwa).string()));
    }
    std::vector<std::string> kolejnosc;
    for (const auto& u : w_kolejnosci_setu(utwory)) kolejnosc.push_back(fs::path(u.path).filename().string());
    // 8A, 9A and 10A are neighbours and their tempo rises from 120 to 124, so c, d and b follow
    // each other. 3B fits none of them and ends the analysed part; the track without analysis goes
    // last and is not dropped.
    EXPECT_EQ(kolejnosc, (std::vector<std::string>{"c.mp3", "d.mp3", "b.mp3", "a.mp3", "e.mp3"}));
}

// Where the grid comes from: the DJ's manual grid, then Rekordbox, then the
// analysis when it is confident enough.
TEST(EksportUtwory, WzbogacenieOSiatkeICue) {
    DomTestowy dom;
    KatalogTestowy kat;
    // Makes a text file with a stored analysis. The content is not audio, so whatever the
    // enrichment reports must come from stored data.
    auto plik = [&](const char* nazwa) {
        testy::zapisz_tekst(kat / nazwa, nazwa);
        harmonic::TrackAnalysis a;
        a.bpm = 128.0;
        a.camelot = "8A";
        cache::put(kat / nazwa, harmonic::RODZAJ, a);
        return kat / nazwa;
    };
    // The analysis says 128.0, the grid 127.9 and bpm_dokladne 127.95; they differ so that the
    // exported tempo shows where it came from.
    const json cues{{"duration_s", 240.0}, {"first_beat_s", 0.25}, {"intro_end_s", 30.0}, {"outro_start_s", 200.0},
                    {"drop_s", 90.0}, {"battito", 2}, {"bpm_siatki", 127.9}, {"pewnosc_siatki", 0.5},
                    {"znaczniki", json::array({{{"t", 0.25}, {"bpm", 127.9}, {"battito", 2}}})},
                    {"bpm_dokladne", 127.95}};
    const auto pewny = plik("pewny.flac");
    cache::put(pewny, "cues", cues);
    const auto niepewny = plik("niepewny.flac");
    auto slabe = cues;
    slabe["pewnosc_siatki"] = 0.1;
    cache::put(niepewny, "cues", slabe);
    const auto z_rb = plik("rb.mp3");
    cache::put(z_rb, "cues", cues);
    // Stores the offset between the two axes as 0.05 s, so it need not be measured on a file that
    // holds only text.
    cache::put(z_rb, rbczas::RODZAJ, {{"s", 0.05}});
    // Times here are on Rekordbox's axis: with the offset of 0.05 s, the beat at 0.30 is 0.25 for
    // the analysis and the second tempo change at 100.05 is 100.0.
    rbimport::WpisRekordbox rb;
    rb.zrodlo = "rekordbox";
    rb.bpm = 126.0;
    rb.first_beat_s = 0.30;
    rb.battito = 4;
    rb.tempa = {{0.30, 126.0, "4/4", 4}, {100.05, 127.0, "4/4", 1}};
    rb.znaczniki = {{10.05, std::nullopt, -1, "0", "", ""}};
    rb.kolor = "0x00FF00";
    // Zero stands for "not rated", so it must not reach the export as a rating.
    rb.ocena = 0;
    rbimport::zapamietaj({{z_rb, rb}});
    const auto reczny = plik("reczny.flac");
    cache::put(reczny, "cues", cues);
    // A second call adds to the memory and does not replace it; the entry for rb.mp3 is still
    // needed below.
    rbimport::zapamietaj({{reczny, rb}});
    // This track has all three sources at once, analysis, Rekordbox and manual grid, so the result
    // shows which one wins.
    reczna::zapisz_siatke(reczny, 1.0, 125.0, 3);
    hotcue::ustaw(reczny, 1, 50.0, "hej");
    testy::zapisz_tekst(kat / "nic.flac", "nic");

    std::vector<UtworEksportu> u;
    for (const auto& p : {pewny, niepewny, z_rb, reczny, kat / "nic.flac", kat / "nie ma.flac"})
        u.push_back(_utwor(p.string()));
    // With false, missing analyses are not computed, so nic.flac stays without one.
    wzbogac_o_siatke(u, false);

    EXPECT_EQ(u[0].bpm, 127.9);  // one marker: its tempo
    EXPECT_EQ(u[0].first_beat_s, 0.25);
    EXPECT_EQ(u[0].battito, 2);
    EXPECT_EQ(u[0].key, "8A");
    ASSERT_TRUE(u[0].siatka_znaczniki);
    EXPECT_EQ(u[0].siatka_znaczniki->size(), 1u);
    EXPECT_EQ(u[0].drop_s, 90.0);
    EXPECT_FALSE(u[0].bez_analizy);
    // After enrichment the list is present but empty, which differs from a track that was never
    // looked up.
    EXPECT_TRUE(u[0].hot_cue && u[0].hot_cue->empty());

    EXPECT_EQ(u[1].bpm, 128.0);  // a grid below the confidence threshold is not used
    EXPECT_FALSE(u[1].siatka_znaczniki);
    // Low confidence rejects the tempo and markers of the grid, but its first beat still serves as
    // the anchor.
    EXPECT_EQ(u[1].first_beat_s, 0.25);

    EXPECT_EQ(u[2].bpm, 126.0);  // Rekordbox's grid, moved onto the analysis axis
    EXPECT_NEAR(*u[2].first_beat_s, 0.25, 1e-9);
    EXPECT_EQ(u[2].battito, 4);
    ASSERT_TRUE(u[2].siatka_znaczniki);
    ASSERT_EQ(u[2].siatka_znaczniki->size(), 2u);
    EXPECT_NEAR((*u[2].siatka_znaczniki)[1].t, 100.0, 1e-9);
    // Marks move to the analysis axis together with the grid, 10.05 to 10.0; moving only one of
    // them would pull cues off the beat.
    ASSERT_TRUE(u[2].znaczniki);
    EXPECT_NEAR(u[2].znaczniki->at(0).start_s, 10.0, 1e-9);
    EXPECT_EQ(u[2].kolor, "0x00FF00");
    EXPECT_FALSE(u[2].ocena);

    EXPECT_EQ(u[3].bpm, 125.0);  // the manual grid wins over everything
    EXPECT_EQ(u[3].first_beat_s, 1.0);
    EXPECT_EQ(u[3].battito, 3);
    // Rekordbox's two tempo markers must go as well: the XML writer prefers markers to the anchor,
    // so keeping them would hide the manual grid.
    EXPECT_FALSE(u[3].siatka_znaczniki);
    ASSERT_EQ(u[3].hot_cue->size(), 1u);
    EXPECT_EQ(u[3].hot_cue->at(0).nazwa, "hej");

    EXPECT_TRUE(u[4].bez_analizy);
    EXPECT_FALSE(u[4].first_beat_s);
    // An existing file without analysis gets the default beat number 1 but no anchor, so the XML
    // will contain no grid for it.
    EXPECT_EQ(u[4].battito, 1);
    EXPECT_FALSE(u[5].bez_analizy);  // a missing file is left as it is
    EXPECT_FALSE(u[5].battito);

    // The exported grid lands on Rekordbox's axis again.
    const auto doc = testy::xml(_xml_rekordbox({u[2]}, "x"));
    const auto t = doc.child("DJ_PLAYLISTS").child("COLLECTION").child("TRACK");
    // The writer adds the 0.05 s that the enrichment took away: 0.25 becomes 0.300, 100.0 becomes
    // 100.050 and the mark at 10.0 becomes 10.050.
    EXPECT_STREQ(t.child("TEMPO").attribute("Inizio").value(), "0.300");
    EXPECT_STREQ(t.child("TEMPO").next_sibling("TEMPO").attribute("Inizio").value(), "100.050");
    EXPECT_STREQ(t.child("POSITION_MARK").attribute("Start").value(), "10.050");
}

}  // namespace
}  // namespace korvana::dj

namespace korvana::dj {
namespace {

// A single set export analyses what is missing and keeps it for the next time.
// A generated 20-second track at 128 BPM, its first beat at 0.5 s.
fs::path _nagranie(const KatalogTestowy& kat) {
    testy::ParametrySyntezy p;
    p.sekundy = 20.0;
    p.pierwsze_uderzenie_s = 0.5;
    // FLAC is lossless and adds no encoder delay, so the first beat stays at 0.5 s in the decoded
    // sound.
    testy::zakoduj(testy::syntezuj(p), kat / "a.flac");
    return kat / "a.flac";
}

TEST(EksportUtwory, WzbogacenieLiczyBrakujaceAnalizy) {
    DomTestowy dom;
    KatalogTestowy kat;
    const auto plik = _nagranie(kat);
    std::vector<UtworEksportu> u{track_from_file(plik)};
    wzbogac_o_siatke(u, false);
    EXPECT_TRUE(u[0].bez_analizy);
    // Starts from a fresh track, because the first pass has already written its results into the
    // old one.
    u = {track_from_file(plik)};
    wzbogac_o_siatke(u);
    EXPECT_FALSE(u[0].bez_analizy);
    EXPECT_EQ(u[0].key, "8A");
    ASSERT_TRUE(u[0].bpm);
    EXPECT_NEAR(*u[0].bpm, 128.0, 0.5);
    ASSERT_TRUE(u[0].first_beat_s);
    // Any beat of the grid may be found as the first one, so only the phase is compared. One beat
    // lasts 60 / 128 = 0.46875 s, and the added half moves a perfect match to 0.234, away from the
    // wrap-around at 0. A beat at 0.96875 gives 0.703125, and the remainder is 0.234375; a beat
    // slightly before 0.5 passes as well.
    EXPECT_NEAR(std::fmod(*u[0].first_beat_s - 0.5 + 60.0 / 128.0 / 2, 60.0 / 128.0), 60.0 / 128.0 / 2, 0.03);
    // Both records must now be stored, so the next export has nothing to compute.
    EXPECT_TRUE(cache::get(plik, harmonic::RODZAJ));
    EXPECT_TRUE(cache::get(plik, "cues"));
}

// A stored tempo record and a cue record (first beat 7.77 s) made with the given tempo hint.
void _zapisz_analize(const fs::path& plik, double bpm, double podpowiedz) {
    harmonic::TrackAnalysis a;
    a.bpm = bpm;
    a.camelot = "8A";
    cache::put(plik, harmonic::RODZAJ, a);
    cache::put(plik, "cues",
               {{"duration_s", 20.0},
                {"first_beat_s", 7.77},
                {"intro_end_s", 0.0},
                {"outro_start_s", 20.0},
                {"battito", 1},
                {"podpowiedz_bpm", podpowiedz}});
}

// A cue record stands only for the tempo hint it was made with: the export
// neither uses one made with another hint nor keeps it, as every other reader.
TEST(EksportUtwory, CueZInnaPodpowiedziaTempaLiczoneOdNowa) {
    DomTestowy dom;
    KatalogTestowy kat;
    const auto plik = _nagranie(kat);
    // The hint of 64 does not agree with the analysed 128, which makes the cue record stale
    // although the tempo record is good.
    _zapisz_analize(plik, 128.0, 64.0);

    std::vector<UtworEksportu> u{track_from_file(plik)};
    wzbogac_o_siatke(u, false);
    // A stale record counts as a missing one: the track is reported as not analysed, and 7.77 is
    // not used.
    EXPECT_TRUE(u[0].bez_analizy);
    EXPECT_FALSE(u[0].first_beat_s);

    u = {track_from_file(plik)};
    wzbogac_o_siatke(u);
    EXPECT_FALSE(u[0].bez_analizy);
    ASSERT_TRUE(u[0].first_beat_s);
    // The same phase check as for a new analysis; the stored 7.77 would miss it by about 0.23 s,
    // far more than the allowed 0.03.
    EXPECT_NEAR(std::fmod(*u[0].first_beat_s - 0.5 + 60.0 / 128.0 / 2, 60.0 / 128.0), 60.0 / 128.0 / 2, 0.03);
    // The new record has replaced the stale one and carries the analysed tempo as its hint, so
    // later readers accept it.
    EXPECT_EQ(cache::get(plik, "cues")->at("podpowiedz_bpm"), 128.0);
}

// A tag's tempo that differs from the analysed one (a whole number beside
// 127.9, say) must not hide the cues the dashboard stored for the analysed tempo.
TEST(EksportUtwory, CueZapisaneDlaTempaAnalizyMimoInnegoTempaZTagu) {
    DomTestowy dom;
    KatalogTestowy kat;
    const auto plik = _nagranie(kat);
    _zapisz_analize(plik, 127.9, 127.9);

    std::vector<UtworEksportu> u{track_from_file(plik)};
    // Stands for a rounded tempo read from a tag. It must not be compared with the record's hint
    // of 127.9; the analysed tempo is the one that has to match.
    u[0].bpm = 128.0;
    wzbogac_o_siatke(u, false);
    EXPECT_FALSE(u[0].bez_analizy);
    ASSERT_TRUE(u[0].first_beat_s);
    // The exact stored value shows that the record was used as it is.
    EXPECT_DOUBLE_EQ(*u[0].first_beat_s, 7.77);
}

}  // namespace
}  // namespace korvana::dj
