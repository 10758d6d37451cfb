#include "korvana/dj/rb_import.h"

#include <gtest/gtest.h>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/dj_export.h"
#include "korvana/dj/rb_xml.h"
#include "korvana/uzytkownik/hotcue.h"
#include "korvana/uzytkownik/reczna_siatka.h"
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
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\">\n  <PRODUCT " + produkt +
           "/>\n  <COLLECTION Entries=\"1\">\n" + utwory +
           "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
           "      <NODE Name=\"Set\" Type=\"1\" KeyType=\"0\" Entries=\"1\"><TRACK Key=\"1\"/></NODE>\n"
           "    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
}

fs::path _zapisz(const KatalogTestowy& kat, const std::string& tresc, const std::string& nazwa = "kolekcja.xml") {
    testy::zapisz_tekst(kat / nazwa, tresc);
    return kat / nazwa;
}

std::string _loc(const fs::path& p) { return "file://localhost" + p.string(); }

// A test HOME and a library folder "bib" with its layout memo.
struct Biblioteka {
    DomTestowy dom;
    KatalogTestowy kat;
    PamiecUkladu uklady;
    const fs::path bib = kat / "bib";
    Biblioteka() { fs::create_directories(bib); }
};

TEST(ImportRekordboxa, PrawdziwePliki) {
    DomTestowy dom;
    const struct {
        const char* plik;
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
            EXPECT_TRUE(std::is_sorted(w.znaczniki.begin(), w.znaczniki.end(),
                                       [](const Znacznik& a, const Znacznik& b) { return a.start_s < b.start_s; }));
            EXPECT_EQ(w.pominiete_cue_korvany, 0);
            znacznikow += w.znaczniki.size();
            temp += w.tempa.size();
            for (const auto& z : w.znaczniki) {
                kolorowych += !z.kolor.empty();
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
    const Znacznik petla{148.804, 157.059, 5, "4", "", "#FF8C00"};
    EXPECT_NE(std::find(a.znaczniki.begin(), a.znaczniki.end(), petla), a.znaczniki.end());

    const auto b = wczytaj_xml(testy::fixture("dj/djbabel_generated_rbxml_test.xml")).at(1);
    EXPECT_EQ(b.kolor, "0xFFFF00");
    EXPECT_EQ(b.tempa.size(), 6u);
    EXPECT_NEAR(*b.first_beat_s, 0.539017, 1e-6);
    EXPECT_EQ(b.znaczniki.front(), (Znacznik{0.534, std::nullopt, 0, "0", "", "#A5E116"}));

    // Battito of the TEMPO markers as written, the first one's for the anchor.
    const auto c = wczytaj_xml(testy::fixture("dj/pyrekordbox_rb5.8.6_database.xml")).at(5);
    ASSERT_EQ(c.tempa.size(), 10u);
    EXPECT_EQ(c.tempa[2], (TempoRb{48.525, 120.0, "4/4", 2}));
    EXPECT_EQ(c.battito, 1);
}

// Attribute values at the edges of the reading rules.
TEST(ImportRekordboxa, LiczbyZnacznikiIAdresy) {
    DomTestowy dom;
    KatalogTestowy kat;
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
    ASSERT_EQ(wpisy.size(), 1u);
    const auto& w = wpisy[0];
    EXPECT_EQ(w.location, "/m/Hash #1.mp3");
    EXPECT_EQ(w.title, " Tytuł ");
    EXPECT_EQ(w.bpm, 124.0);  // "0.000000" is "not set": the first TEMPO's
    EXPECT_EQ(w.first_beat_s, 0.5);
    EXPECT_EQ(w.battito, 1);
    EXPECT_EQ(w.ocena, 3);
    EXPECT_FALSE(w.odtworzen);
    EXPECT_EQ(w.tempa, (std::vector<TempoRb>{{0.5, 124.0, "4/4", 1}, {60.0, 125.0, "3/4", 2}}));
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
    cache::put(plik, "cues", {{"intro_end_s", 10.0}, {"drop_s", 63.99}, {"outro_start_s", 150.0}});
    for (const auto& [start, nasz] : {std::pair{"64.000", true}, std::pair{"64.500", false}}) {
        const auto xml = _zapisz(kat, _kolekcja("<TRACK Name=\"t\" Location=\"" + _loc(plik) +
                                                "\"><POSITION_MARK Name=\"drop\" Type=\"0\" Start=\"" + start +
                                                "\" Num=\"1\"/></TRACK>\n"));
        const auto w = wczytaj_xml(xml).at(0);
        EXPECT_EQ(w.pominiete_cue_korvany, nasz ? 1 : 0) << start;
        EXPECT_EQ(w.znaczniki.empty(), nasz) << start;
    }
}

TEST(ImportRekordboxa, DopasowaniePoNazwie) {
    Biblioteka b;
    auto& [dom, kat, uklady, bib] = b;
    for (const char* p : {"A/tu.mp3", "B/przeniesiony.mp3", "C/dwa.mp3", "D/dwa.mp3"}) {
        fs::create_directories((bib / p).parent_path());
        testy::zapisz_tekst(bib / p, p);
    }
    auto w = [](std::string location) {
        WpisRekordbox x;
        x.location = std::move(location);
        return x;
    };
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
    EXPECT_EQ(dopasuj(w("/x/tu.mp3"), uklady, kat / "brak"), std::nullopt);
}

TEST(ImportRekordboxa, Etykiety) {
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
    Biblioteka b;
    auto& [dom, kat, uklady, bib] = b;
    testy::zapisz_tekst(bib / "a.mp3", "a");
    testy::zapisz_tekst(bib / "b.mp3", "b");
    const std::string a_z_praca = R"(<TRACK Name="A" Artist="X" Rating="2" Location="file://localhost/stary/a.mp3">
      <POSITION_MARK Name="" Type="0" Start="1.0" Num="0"/></TRACK>
)";
    const std::string b_bez = R"(<TRACK Name="B" Location="file:///stary/b.mp3"/>
)";
    const std::string zgubiony = R"(<TRACK Name="Gone" Artist="Nobody" Location="file://localhost/stary/c.mp3"/>
)";
    auto p = scal(_zapisz(kat, _kolekcja(a_z_praca + b_bez + zgubiony)), uklady, bib);
    EXPECT_EQ(json(p), (json{{"w_xml", 3}, {"dopasowane", 2}, {"z_reczna_praca", 1}, {"cue_korvany_pominiete", 0},
                             {"plik_korvany", false}, {"nieodnalezione", {"Nobody — Gone"}}, {"nieodnalezionych", 1}}));
    ASSERT_TRUE(dla_pliku(bib / "a.mp3"));
    EXPECT_EQ(dla_pliku(bib / "a.mp3")->znaczniki.size(), 1u);
    EXPECT_EQ(dla_pliku(bib / "a.mp3")->ocena, 2);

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
    EXPECT_THROW(scal(_zapisz(kat, _kolekcja(a_z_praca) + "<x"), uklady, bib), Blad);
    EXPECT_TRUE(wszystkie().empty());

    // The system's own export read back.
    p = scal(_zapisz(kat, _kolekcja(a_z_praca, R"(Name="korvana" Version="1" Company="korvana")")), uklady, bib);
    EXPECT_TRUE(p.plik_korvany);
    p = scal(_zapisz(kat, _kolekcja("", R"(Name="korvana" Version="1" Company="korvana")")), uklady, bib);
    EXPECT_FALSE(p.plik_korvany);
}

TEST(ImportRekordboxa, PrzegladRozbieznosci) {
    DomTestowy dom;
    KatalogTestowy kat;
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
        EXPECT_EQ(pola, c.pola);
    }
}

// What an import remembers, as the next export writes it: the DJ's work in
// Rekordbox wins over the analysis, the dashboard's own grid and hot cues win
// over Rekordbox, and the analysis fills only what nobody set.
TEST(ImportRekordboxa, ScalonyWpisWEksporcie) {
    Biblioteka b;
    auto& [dom, kat, uklady, bib] = b;
    const json cues{{"duration_s", 240.0}, {"first_beat_s", 0.25}, {"intro_end_s", 30.0}, {"drop_s", 90.0},
                    {"outro_start_s", 200.0}, {"battito", 1}, {"bpm_siatki", 128.0}, {"pewnosc_siatki", 0.9}};
    for (const char* n : {"praca.flac", "pusty.flac", "panel.flac"}) {
        testy::zapisz_tekst(bib / n, n);
        harmonic::TrackAnalysis a;
        a.bpm = 128.0;
        a.camelot = "8A";
        cache::put(bib / n, harmonic::RODZAJ, a);
        cache::put(bib / n, "cues", cues);
    }
    const std::string rb_siatka = R"(
      <TEMPO Inizio="0.000" Bpm="126.00" Metro="4/4" Battito="3"/>
      <TEMPO Inizio="100.000" Bpm="127.00" Metro="4/4" Battito="1"/>
      <POSITION_MARK Name="zero" Type="0" Start="0.000" Num="0" Red="40" Green="226" Blue="20"/>
      <POSITION_MARK Name="rb" Type="0" Start="12.000" Num="1"/>
      <POSITION_MARK Name="" Type="4" Start="60.000" End="68.000" Num="-1"/>)";
    const auto utwor_xml = [](const char* atrybuty, const fs::path& plik, const std::string& wnetrze) {
        return std::string("<TRACK ") + atrybuty + " Location=\"" + _loc(plik) + "\">" + wnetrze + "</TRACK>\n";
    };
    scal(_zapisz(kat, _kolekcja(utwor_xml(R"(Name="p" AverageBpm="126.00" Colour="0xFF0000" Rating="153" PlayCount="4" Comments="ręcznie")",
                                          bib / "praca.flac", rb_siatka) +
                                utwor_xml(R"(Name="e" AverageBpm="0.00")", bib / "pusty.flac", "") +
                                utwor_xml(R"(Name="d" AverageBpm="126.00")", bib / "panel.flac", rb_siatka))),
         uklady, bib);
    reczna::zapisz_siatke(bib / "panel.flac", 2.0, 124.0, 2);
    hotcue::ustaw(bib / "panel.flac", 1, 50.0, "panel");

    std::vector<dj::UtworEksportu> utwory;
    for (const char* n : {"praca.flac", "pusty.flac", "panel.flac"}) utwory.push_back(dj::track_from_file(bib / n));
    dj::wzbogac_o_siatke(utwory, false);
    const auto doc = testy::xml(dj::_xml_rekordbox(utwory, "x"));
    std::map<std::string, pugi::xml_node> utwor;
    for (auto t : doc.child("DJ_PLAYLISTS").child("COLLECTION").children("TRACK"))
        utwor[fs::path(rbxml::_sciezka_z_location(t.attribute("Location").value())).filename().string()] = t;
    const auto opis = [](pugi::xml_node t) {
        std::vector<std::string> w;
        for (const char* a : {"AverageBpm", "Colour", "Rating", "PlayCount", "Comments"})
            w.push_back(std::string(a) + "=" + t.attribute(a).value());
        for (auto x : t.children("TEMPO"))
            w.push_back(std::string("T ") + x.attribute("Inizio").value() + " " + x.attribute("Bpm").value() + " " +
                        x.attribute("Battito").value());
        for (auto m : t.children("POSITION_MARK"))
            w.push_back(std::string("M ") + m.attribute("Name").value() + " " + m.attribute("Start").value() + " " +
                        m.attribute("Num").value() + " " + m.attribute("End").value());
        return w;
    };
    const std::map<std::string, std::vector<std::string>> oczekiwane{
        {"praca.flac",
         {"AverageBpm=126.00", "Colour=0xFF0000", "Rating=153", "PlayCount=4", "Comments=ręcznie", "T 0.000 126.00 3",
          "T 100.000 127.00 1", "M zero 0.000 0 ", "M rb 12.000 1 ", "M  60.000 -1 68.000"}},
        {"pusty.flac",
         {"AverageBpm=128.00", "Colour=", "Rating=", "PlayCount=", "Comments=", "T 0.250 128.00 1",
          "M intro 30.000 0 ", "M drop 90.000 1 ", "M outro 200.000 2 "}},
        {"panel.flac",
         {"AverageBpm=124.00", "Colour=", "Rating=", "PlayCount=", "Comments=", "T 2.000 124.00 2",
          "M zero 0.000 0 ", "M  60.000 -1 68.000", "M panel 50.000 1 "}},
    };
    for (const auto& [nazwa, linie] : oczekiwane) EXPECT_EQ(opis(utwor[nazwa]), linie) << nazwa;
}

}  // namespace
}  // namespace korvana::rbimport
