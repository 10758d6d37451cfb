/*
 * Checks how a Rekordbox collection XML becomes entries, how those entries find their files in the
 * library, and how stored records compare with the system's own analysis. Apart from the fixture
 * tests, an XML is built by _kolekcja around hand-written TRACK elements, put on disk by _zapisz
 * and handed to wczytaj_xml, which returns entries, or to scal, which also matches and stores
 * them. Records and cached analyses outlive a single call, so a test that uses them declares a
 * DomTestowy first, and the order of imports inside a test matters. The review test skips the XML
 * and fills the cache and the records directly before it asks for the summary.
 */
#include "korvana/dj/rb_import.h"

#include <gtest/gtest.h>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/bledy.h"
#include "tests/dj/wsparcie_dj.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::rbimport {
namespace {

namespace fs = std::filesystem;
using testy::DomTestowy;
using testy::KatalogTestowy;

// A collection as Rekordbox writes it, around the given TRACK elements.
std::string _kolekcja(const std::string& utwory, const std::string& produkt = R"(Name="rekordbox" Version="6.6.2" Company="AlphaTheta")") {
    // Entries stays "1" however many tracks are passed in; Scalenie passes three and expects three
    // read, so the count has to come from the elements. The playlist holds a further TRACK with
    // nothing but a Key, which must not turn into an entry. The product text is pasted in as raw
    // attributes, so it has to be valid XML by itself.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n  <PRODUCT " + produkt +
           "/>\n  <COLLECTION Entries=\"1\">\n" + utwory +
           "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
           "      <NODE Name=\"Set\" Type=\"1\" KeyType=\"0\" Entries=\"1\"><TRACK Key=\"1\"/></NODE>\n"
           "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
}

// With the default name a second call in the same directory replaces the first collection, so each
// XML has to be read before the next is written.
fs::path _zapisz(const KatalogTestowy& kat, const std::string& tresc, const std::string& nazwa = "kolekcja.xml") {
    testy::zapisz_tekst(kat / nazwa, tresc);
    return kat / nazwa;
}

// The path is not percent-encoded, and reading a Location decodes such sequences, so a directory
// name containing "%20" would come back as another path.
std::string _loc(const fs::path& p) { return "file://localhost" + p.string(); }

TEST(ImportRekordboxa, PrawdziwePliki) {
    DomTestowy dom;
    const struct {
        const char* plik;
        // Totals over all entries of a fixture, except utworow, which is the number of entries. A
        // mark moving from one track to another would not show up here; the single entries checked
        // after the loop cover the details.
        std::size_t utworow, znacznikow, kolorowych, hot_cue, temp;
    } przypadki[] = {
        {"dj/dj-data-converter_rb5.6.1_rekordbox.xml", 2, 24, 12, 12, 2},
        {"dj/djbabel_generated_rbxml_test.xml", 3, 17, 17, 17, 9},
        {"dj/pyrekordbox_rb5.8.6_database.xml", 6, 8, 0, 0, 11},
        {"dj/pyrekordbox_rb6.6.2_database.xml", 6, 0, 0, 0, 11},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.plik);
        const auto wpisy = wczytaj_xml(testy::fixture(p.plik));
        ASSERT_EQ(wpisy.size(), p.utworow);
        std::size_t znacznikow = 0, kolorowych = 0, hot_cue = 0, temp = 0;
        for (const auto& w : wpisy) {
            EXPECT_EQ(w.zrodlo, "rekordbox");
            EXPECT_FALSE(w.location.empty());
            // The order is by start time alone, so marks with equal starts may stand either way
            // round.
            EXPECT_TRUE(std::is_sorted(w.znaczniki.begin(), w.znaczniki.end(),
                                       [](const Znacznik& a, const Znacznik& b) { return a.start_s < b.start_s; }));
            // The fixtures come from elsewhere, so no mark in them may be taken for one of the
            // system's automatic cues.
            EXPECT_EQ(w.pominiete_cue_korvany, 0);
            znacznikow += w.znaczniki.size();
            temp += w.tempa.size();
            for (const auto& z : w.znaczniki) {
                kolorowych += !z.kolor.empty();
                // A memory cue has num -1 and hot cue slots start at 0, so the comparison adds 1
                // for a hot cue and 0 for a memory cue.
                hot_cue += z.num >= 0;
            }
        }
        EXPECT_EQ(znacznikow, p.znacznikow);
        EXPECT_EQ(kolorowych, p.kolorowych);
        EXPECT_EQ(hot_cue, p.hot_cue);
        EXPECT_EQ(temp, p.temp);
    }

    const auto a = wczytaj_xml(testy::fixture("dj/dj-data-converter_rb5.6.1_rekordbox.xml")).at(0);
    EXPECT_EQ(a.location, "D:/Music/Collections/Performance/Lossy/Downloads/Various Artists/Club Meduse/"
                          "Whatever You Do (Instrumental) - The C.V.Q. Band.mp3");
    EXPECT_EQ(a.artist, "The C.V.Q. Band");
    EXPECT_EQ(a.title, "Whatever You Do (Instrumental)");
    EXPECT_EQ(a.bpm, 116.28);
    EXPECT_EQ(a.tonality, "Cm");
    EXPECT_EQ(a.first_beat_s, 0.198);
    EXPECT_EQ(a.odtworzen, 1);
    // The values are start, end, slot, type, name and colour: a loop of type "4" in slot 5,
    // without a name. The search uses full equality, so a difference in a single field makes it
    // fail.
    const Znacznik petla{148.804, 157.059, 5, "4", "", "#FF8C00"};
    EXPECT_NE(std::find(a.znaczniki.begin(), a.znaczniki.end(), petla), a.znaczniki.end());

    const auto b = wczytaj_xml(testy::fixture("dj/djbabel_generated_rbxml_test.xml")).at(1);
    // A track's colour keeps the text of its attribute, while a mark's colour is rebuilt as
    // "#RRGGBB", as the mark checked below shows.
    EXPECT_EQ(b.kolor, "0xFFFF00");
    EXPECT_EQ(b.tempa.size(), 6u);
    EXPECT_NEAR(*b.first_beat_s, 0.539017, 1e-6);
    EXPECT_EQ(b.znaczniki.front(), (Znacznik{0.534, std::nullopt, 0, "0", "", "#A5E116"}));

    // Battito of the TEMPO markers as written, the first one's for the anchor.
    const auto c = wczytaj_xml(testy::fixture("dj/pyrekordbox_rb5.8.6_database.xml")).at(5);
    // Fatal on purpose: tempa[2] below must not be read from a shorter list.
    ASSERT_EQ(c.tempa.size(), 10u);
    EXPECT_EQ(c.tempa[2], (TempoRb{48.525, 120.0, "4/4", 2}));
    EXPECT_EQ(c.battito, 1);
}

// Attribute values at the edges of the reading rules.
TEST(ImportRekordboxa, LiczbyZnacznikiIAdresy) {
    DomTestowy dom;
    KatalogTestowy kat;
    // One track gathers the odd values: an empty attribute, a fraction where a whole number
    // belongs, a negative or missing time, and a number that cannot be read. A bad detail falls
    // back to a default or to no value, while a mark or TEMPO without a usable time is dropped;
    // neither may cost the track its other data.
    const auto xml = _zapisz(kat, _kolekcja(R"(
    <TRACK TrackID="1" Name=" Tytuł " Artist="A" AverageBpm="0.000000" Rating="3.9" PlayCount="" Comments="c"
           Location="file://localhost/m/Hash%20#1.mp3" Tonality="8A" Colour="0xFF0000">
      <TEMPO Inizio="0.500" Bpm="124.00" Metro="" Battito="7"/>
      <TEMPO Inizio="-1" Bpm="124.00" Metro="3/4" Battito="2"/>
      <TEMPO Inizio="60.000" Bpm="125.00" Metro="3/4" Battito="2"/>
      <POSITION_MARK Name="zero" Start="0.000" Num="0" Red="1" Green="2" Blue="3"/>
      <POSITION_MARK Name="pamięć" Type="" Start="5" Num=""/>
      <POSITION_MARK Name="ujemny" Type="0" Start="-0.5" Num="1"/>
      <POSITION_MARK Name="bez startu" Type="0" Num="2"/>
      <POSITION_MARK Name="ułamek koloru" Type="0" Start="3.0" Num="2.7" Red="1" Green="2.5" Blue="3"/>
      <POSITION_MARK Name="pętla" Type="4" Start="1.0" End="9.0" Num="4" Red="255" Green="255" Blue="256"/>
      <POSITION_MARK Name="nieczytelne" Type="0" Start="abc" Num="5"/>
    </TRACK>
    <TRACK TrackID="2" Name="bez adresu"/>
)"));
    const auto wpisy = wczytaj_xml(xml);
    // The second TRACK has no Location and gives no entry. The check is fatal because wpisy[0]
    // follows.
    ASSERT_EQ(wpisy.size(), 1u);
    const auto& w = wpisy[0];
    // "%20" is decoded, and the bare "#" stays part of the file name instead of starting a URL
    // fragment.
    EXPECT_EQ(w.location, "/m/Hash #1.mp3");
    // Blanks around the title are kept in the entry; they are trimmed when a label is made, see
    // Etykiety.
    EXPECT_EQ(w.title, " Tytuł ");
    EXPECT_EQ(w.bpm, 124.0);  // "0.000000" is "not set": the first TEMPO's
    EXPECT_EQ(w.first_beat_s, 0.5);
    // Battito="7" does not fit a bar of four, so the anchor falls back to beat 1.
    EXPECT_EQ(w.battito, 1);
    // The fraction is cut, not rounded: "3.9" gives 3.
    EXPECT_EQ(w.ocena, 3);
    // An empty PlayCount means no value, which is different from zero plays.
    EXPECT_FALSE(w.odtworzen);
    // The TEMPO at -1 is gone, and the empty Metro of the first one has become "4/4". The one at
    // 60 s keeps its own "3/4" and beat 2.
    EXPECT_EQ(w.tempa, (std::vector<TempoRb>{{0.5, 124.0, "4/4", 1}, {60.0, 125.0, "3/4", 2}}));
    // Sorted by start, not in file order: "pamięć" is second in the XML and last here. Its empty
    // Type becomes "0" and its empty Num -1, a memory cue. Num="2.7" is cut to 2. A colour needs
    // three whole numbers that fit a byte: 1, 2, 3 give "#010203", while 2.5 or 256 leaves the
    // colour empty and keeps the mark. The marks starting at -0.5, at "abc" and nowhere are
    // dropped.
    const std::vector<Znacznik> oczekiwane{
        {0.0, std::nullopt, 0, "0", "zero", "#010203"},
        {1.0, 9.0, 4, "4", "pętla", ""},
        {3.0, std::nullopt, 2, "0", "ułamek koloru", ""},
        {5.0, std::nullopt, -1, "0", "pamięć", ""},
    };
    EXPECT_EQ(w.znaczniki, oczekiwane);
}

// The system's own file: its grid and its automatic cues never come back as
// the DJ's; a foreign file's marks are the DJ's unless their times say otherwise.
TEST(ImportRekordboxa, WlasnyPlikIWlasneCue) {
    // Three marks pair an automatic name with its slot: intro 0, drop 1, outro 2. The fourth has
    // such a name but slot -1, the fifth a name of its own. An own file therefore loses three of
    // the five marks and keeps two.
    const std::string utwor = R"(
    <TRACK Name="t" Artist="a" AverageBpm="128.00" Location="file://localhost/m/a.mp3">
      <TEMPO Inizio="0.100" Bpm="128.00" Metro="4/4" Battito="1"/>
      <POSITION_MARK Name="intro" Type="0" Start="16.000" Num="0"/>
      <POSITION_MARK Name="drop" Type="0" Start="64.000" Num="1"/>
      <POSITION_MARK Name="outro" Type="0" Start="200.000" Num="2"/>
      <POSITION_MARK Name="intro" Type="0" Start="16.000" Num="-1"/>
      <POSITION_MARK Name="moja" Type="0" Start="32.000" Num="3"/>
    </TRACK>
)";
    // The name is matched without regard to case: "KORVANA" here and "korvana" in Scalenie both
    // count as own. Under the name "rekordbox" the version and the company decide together, since
    // changing either one in the last two rows makes the file foreign.
    const struct {
        const char* produkt;
        bool wlasny;
    } przypadki[] = {
        {R"(Name="KORVANA" Version="1.0" Company="korvana")", true},
        {R"(Name="rekordbox" Version="6.0.0" Company="AlphaTheta")", true},
        {R"(Name="rekordbox" Version="6.0.0" Company="Pioneer DJ")", false},
        {R"(Name="rekordbox" Version="7.1.3" Company="AlphaTheta")", false},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.produkt);
        DomTestowy dom;
        KatalogTestowy kat;
        const auto w = wczytaj_xml(_zapisz(kat, _kolekcja(utwor, p.produkt))).at(0);
        EXPECT_EQ(w.zrodlo, p.wlasny ? "korvana" : "rekordbox");
        // The track has a TEMPO in every case, so an empty first beat and an empty tempa show that
        // the grid was discarded, not that it was absent.
        EXPECT_EQ(w.first_beat_s.has_value(), !p.wlasny);
        EXPECT_EQ(w.tempa.size(), p.wlasny ? 0u : 1u);
        EXPECT_EQ(w.pominiete_cue_korvany, p.wlasny ? 3 : 0);
        EXPECT_EQ(w.znaczniki.size(), p.wlasny ? 2u : 5u);  // the memory cue "intro" stays either way
    }

    // A foreign file: the drop the cue analysis put at 63.99 s is the system's; one at 64.5 s the DJ's.
    DomTestowy dom;
    KatalogTestowy kat;
    const auto plik = kat / "a.mp3";
    testy::zapisz_tekst(plik, "bajty");
    // Here the cached cue times decide, not the product. Name "drop" and slot 1 fit in both
    // rounds, so the time alone makes the difference: 64.000 lies 0.01 s from 63.99 and is
    // skipped, 64.500 lies 0.51 s away and stays.
    cache::put(plik, "cues", {{"intro_end_s", 10.0}, {"drop_s", 63.99}, {"outro_start_s", 150.0}});
    for (const auto& [start, nasz] : {std::pair{"64.000", true}, std::pair{"64.500", false}}) {
        // The Location must lead to the file written above, because the known cue times are looked
        // up for that file.
        const auto xml = _zapisz(kat, _kolekcja("<TRACK Name=\"t\" Location=\"" + _loc(plik) +
                                                "\"><POSITION_MARK Name=\"drop\" Type=\"0\" Start=\"" + start +
                                                "\" Num=\"1\"/></TRACK>\n"));
        const auto w = wczytaj_xml(xml).at(0);
        EXPECT_EQ(w.pominiete_cue_korvany, nasz ? 1 : 0) << start;
        EXPECT_EQ(w.znaczniki.empty(), nasz) << start;
    }
}

TEST(ImportRekordboxa, DopasowaniePoNazwie) {
    DomTestowy dom;
    KatalogTestowy kat;
    PamiecUkladu uklady;
    const auto bib = kat / "bib";
    // Two names occur once in the library and dwa.mp3 in two folders, which makes a match by name
    // alone ambiguous.
    for (const char* p : {"A/tu.mp3", "B/przeniesiony.mp3", "C/dwa.mp3", "D/dwa.mp3"}) {
        fs::create_directories((bib / p).parent_path());
        testy::zapisz_tekst(bib / p, p);
    }
    // Nothing but the location is set, so a match cannot lean on title or artist.
    auto w = [](std::string location) {
        WpisRekordbox x;
        x.location = std::move(location);
        return x;
    };
    // An existing path is taken as it stands; otherwise the last part of the path is looked up in
    // the library. Both slashes have to split a path on any platform, or
    // "C:\\Music\\przeniesiony.mp3" would count as one long file name.
    const struct {
        std::string location;
        std::optional<fs::path> plik;
    } przypadki[] = {
        {(bib / "A/tu.mp3").string(), bib / "A/tu.mp3"},
        {"/stary/dysk/przeniesiony.mp3", bib / "B/przeniesiony.mp3"},
        {"C:/Music/przeniesiony.mp3", bib / "B/przeniesiony.mp3"},
        {"C:\\Music\\przeniesiony.mp3", bib / "B/przeniesiony.mp3"},
        {"/stary/dysk/dwa.mp3", std::nullopt},  // two library tracks of that name: a guess
        {"/stary/dysk/nie ma.mp3", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& p : przypadki) EXPECT_EQ(dopasuj(w(p.location), uklady, bib), p.plik) << p.location;
    // A library folder that does not exist gives no match instead of an exception.
    EXPECT_EQ(dopasuj(w("/x/tu.mp3"), uklady, kat / "brak"), std::nullopt);
}

TEST(ImportRekordboxa, Etykiety) {
    // Blanks and dashes are stripped from the ends of the label, so a missing artist or title
    // leaves no stray separator. The location is the last resort when both are empty.
    const struct {
        const char *artist, *title, *location, *etykieta;
    } przypadki[] = {
        {"A", "T", "/m/x.mp3", "A — T"},
        {"", "T", "/m/x.mp3", "T"},
        {" A ", "", "/m/x.mp3", "A"},
        {"— A —", "", "/m/x.mp3", "A"},
        {"", "", "/m/x.mp3", "/m/x.mp3"},
    };
    for (const auto& p : przypadki) {
        WpisRekordbox w;
        w.artist = p.artist;
        w.title = p.title;
        w.location = p.location;
        EXPECT_EQ(_etykieta(w), p.etykieta);
    }
}

// Matched entries replace their files' records whole, once; a re-import with
// no marks clears them; what is not found is listed by artist and title.
TEST(ImportRekordboxa, Scalenie) {
    DomTestowy dom;
    KatalogTestowy kat;
    PamiecUkladu uklady;
    const auto bib = kat / "bib";
    fs::create_directories(bib);
    testy::zapisz_tekst(bib / "a.mp3", "a");
    testy::zapisz_tekst(bib / "b.mp3", "b");
    // The old folder /stary is not the library, so these entries can be matched by file name
    // alone.
    const std::string a_z_praca = R"(<TRACK Name="A" Artist="X" Rating="2" Location="file://localhost/stary/a.mp3">
      <POSITION_MARK Name="" Type="0" Start="1.0" Num="0"/></TRACK>
)";
    const std::string b_bez = R"(<TRACK Name="B" Location="file:///stary/b.mp3"/>
)";
    const std::string zgubiony = R"(<TRACK Name="Gone" Artist="Nobody" Location="file://localhost/stary/c.mp3"/>
)";
    auto p = scal(_zapisz(kat, _kolekcja(a_z_praca + b_bez + zgubiony)), uklady, bib);
    // The whole report is compared as JSON, so a new or renamed field has to be added here too.
    // Three tracks are read and two matched; of these only "A" has marks or a rating, hence one
    // with manual work.
    EXPECT_EQ(json(p), (json{{"w_xml", 3}, {"dopasowane", 2}, {"z_reczna_praca", 1}, {"cue_korvany_pominiete", 0},
                             {"plik_korvany", false}, {"nieodnalezione", {"Nobody — Gone"}}, {"nieodnalezionych", 1}}));
    ASSERT_TRUE(dla_pliku(bib / "a.mp3"));
    EXPECT_EQ(dla_pliku(bib / "a.mp3")->znaczniki.size(), 1u);
    EXPECT_EQ(dla_pliku(bib / "a.mp3")->ocena, 2);

    // The same track again, now without a mark and a rating. Merging field by field would leave
    // the rating 2 and the mark of the first import in place.
    p = scal(_zapisz(kat, _kolekcja(R"(<TRACK Name="A" Location="file://localhost/stary/a.mp3"/>
)")), uklady, bib);
    EXPECT_EQ(p.z_reczna_praca, 0u);
    const auto a = dla_pliku(bib / "a.mp3");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->znaczniki.empty());
    EXPECT_FALSE(a->ocena);
    EXPECT_TRUE(dla_pliku(bib / "b.mp3"));  // not in this XML: kept

    // Malformed: nothing stored.
    wyczysc();
    // The stray "<x" follows the closing root tag, so the track has already been read in full when
    // the error comes. Entries must be collected first and stored after the parser has reached the
    // end.
    EXPECT_THROW(scal(_zapisz(kat, _kolekcja(a_z_praca) + "<x"), uklady, bib), Blad);
    EXPECT_TRUE(wszystkie().empty());

    // The system's own export read back.
    p = scal(_zapisz(kat, _kolekcja(a_z_praca, R"(Name="korvana" Version="1" Company="korvana")")), uklady, bib);
    EXPECT_TRUE(p.plik_korvany);
    // Same product, but no tracks: the flag stays false, so it takes an entry as well as the
    // PRODUCT element to set it.
    p = scal(_zapisz(kat, _kolekcja("", R"(Name="korvana" Version="1" Company="korvana")")), uklady, bib);
    EXPECT_FALSE(p.plik_korvany);
}

TEST(ImportRekordboxa, PrzegladRozbieznosci) {
    DomTestowy dom;
    KatalogTestowy kat;
    // 64 is half of 128, so the BPM differs but is flagged as half or double, while "Am" is the
    // same key as "8A". A gap of 0.9 BPM is tolerated, one of 8 is not. A missing BPM is not a
    // difference; a key that cannot be read is one, and is reported as written.
    const struct {
        const char* nazwa;
        double nasze_bpm;
        const char* nasza_tonacja;
        std::optional<double> rb_bpm;
        const char* rb_tonacja;
        std::vector<std::string> pola;
        bool polowa;
    } przypadki[] = {
        {"polowa.mp3", 128.0, "8A", 64.0, "Am", {"BPM"}, true},
        {"blisko.mp3", 128.0, "8A", 128.9, "8A", {}, false},
        {"inne.mp3", 128.0, "8A", 120.0, "Cm", {"BPM", "tonacja"}, false},
        {"nieznana.mp3", 128.0, "8A", std::nullopt, "xyz", {"tonacja"}, false},
    };
    std::map<fs::path, WpisRekordbox> wpisy;
    for (const auto& p : przypadki) {
        // The file has to exist, because records of missing files are left out of the review.
        testy::zapisz_tekst(kat / p.nazwa, p.nazwa);
        harmonic::TrackAnalysis a;
        a.bpm = p.nasze_bpm;
        a.camelot = p.nasza_tonacja;
        cache::put(kat / p.nazwa, harmonic::RODZAJ, a);
        WpisRekordbox w;
        w.bpm = p.rb_bpm;
        w.tonality = p.rb_tonacja;
        wpisy[kat / p.nazwa] = w;
    }
    // No analysis is cached for this one, so it adds to the counters and not to the differences.
    // Of its two marks the one with num -1 is a memory cue, which leaves one hot cue; 120 and then
    // 121 BPM make the tempo variable.
    WpisRekordbox bogaty;
    bogaty.kolor = "0xFF0000";
    bogaty.ocena = 3;
    bogaty.tempa = {{0.1, 120, "4/4", 1}, {60, 121, "4/4", 1}};
    bogaty.znaczniki = {{1.0, std::nullopt, -1, "0", "", ""}, {2.0, std::nullopt, 0, "0", "", ""}};
    testy::zapisz_tekst(kat / "bogaty.mp3", "x");
    wpisy[kat / "bogaty.mp3"] = bogaty;
    wpisy[kat / "usuniety.mp3"] = bogaty;  // its file is gone: not counted
    zapamietaj(wpisy);

    const auto p = przeglad();
    // The four cases and bogaty. Counting usuniety as well would give 6 here and 2 in each counter
    // below.
    EXPECT_EQ(p.utworow, 5u);
    EXPECT_EQ(p.hot_cue, 1u);
    EXPECT_EQ(p.z_kolorem, 1u);
    EXPECT_EQ(p.z_ocena, 1u);
    EXPECT_EQ(p.zmienne_tempo, 1u);
    for (const auto& c : przypadki) {
        SCOPED_TRACE(c.nazwa);
        std::vector<std::string> pola;
        for (const auto& r : p.rozbieznosci) {
            if (r.plik != kat / c.nazwa) continue;
            pola.push_back(r.pole);
            if (r.pole == "BPM") {
                EXPECT_EQ(r.polowa_lub_podwojenie, c.polowa);
                EXPECT_EQ(r.nasze, c.nasze_bpm);
                EXPECT_EQ(r.rekordbox, *c.rb_bpm);
            } else {
                EXPECT_EQ(r.nasze, c.nasza_tonacja);
                EXPECT_EQ(r.rekordbox, c.rb_tonacja);
            }
        }
        // The order counts too: BPM comes before the key. For "blisko.mp3" the list must stay
        // empty.
        EXPECT_EQ(pola, c.pola);
    }
}

}  // namespace
}  // namespace korvana::rbimport
