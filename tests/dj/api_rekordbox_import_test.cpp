/*
 * Covers the way back from Rekordbox: XML is uploaded or named by path, matched to library files,
 * remembered through rbimport and used again by the next export. The first test runs the whole
 * circle, the others check the answers to bad files, bad paths and requests to forget. They share
 * one server per test, and its remembered entries change from request to request, so the order of
 * the calls inside a test matters. Uploads are also checked for leftovers in the state directory.
 */
#include <gtest/gtest.h>

#include <cstdio>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/dj/rb_xml.h"
#include "korvana/dj/rbczas.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/pliki.h"
#include "tests/dj/wsparcie_dj.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;

// Turns the edited document back into bytes, which is the form the upload needs.
std::string _tekst(const pugi::xml_document& doc) {
    std::ostringstream o;
    doc.save(o);
    return o.str();
}

class ApiImportRekordboxa : public ::testing::Test {
protected:
    testy::SerwerTestowy s;

    // Sends the text as a multipart upload in a field named "file", the same way for good and bad
    // content.
    httplib::Result wyslij(const std::string& tresc) {
        httplib::MultipartFormDataItems pola{{"file", tresc, "rekordbox.xml", "text/xml"}};
        return s.klient().Post("/api/rekordbox/wczytaj", pola);
    }

    // No upload may leave its bytes behind, whatever its answer.
    void bez_plikow_tymczasowych() {
        // With an error code a missing state directory gives an empty loop and not an exception,
        // which is right here: no directory, no leftovers.
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(config::STATE_DIR(), ec))
            EXPECT_EQ(e.path().filename().string().find("rb_import"), std::string::npos) << e.path();
    }

    // Takes the first track only, which is enough for a library of one file. The node points into
    // doc, so it must be fetched again after doc is assigned a new document.
    pugi::xml_node utwor(pugi::xml_document& doc) {
        return doc.child("DJ_PLAYLISTS").child("COLLECTION").child("TRACK");
    }
};

// Export, edit as Rekordbox would, read back, export again: every manual
// change survives and only the system's own automatic cues are dropped.
TEST_F(ApiImportRekordboxa, RundaPrzezRekordboxaZachowujeRecznaPrace) {
    const fs::path plik = s.biblioteka() / "Artysta - Utwór.mp3";
    testy::ParametrySyntezy p;
    p.sekundy = 20.0;
    p.pierwsze_uderzenie_s = 0.5;
    // MP3 is used because its encoder delay separates Rekordbox's time axis from that of the
    // analysis.
    testy::zakoduj(testy::syntezuj(p), plik);
    harmonic::TrackAnalysis a;
    a.bpm = 128.0;
    a.camelot = "8A";
    a.key = "A minor";
    cache::put(plik, harmonic::RODZAJ, a);
    cache::put(plik, "cues",
               {{"duration_s", 20.0}, {"first_beat_s", 0.5}, {"intro_end_s", 4.0}, {"drop_s", 8.0},
                {"outro_start_s", 16.0}, {"battito", 1}, {"bpm_siatki", 128.0}, {"pewnosc_siatki", 0.9}});
    const double off = rbczas::przesuniecie_s(plik);
    ASSERT_GT(off, 0.02);  // the two axes really differ for this file

    auto r = s.post_json("/api/export", R"({"target": "rekordbox", "name": "runda"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const fs::path xml = testy::odpowiedz(r)["path"].get<std::string>();
    auto doc = testy::xml(czytaj_plik(xml).value());
    auto t = utwor(doc);
    ASSERT_STREQ(t.child("TEMPO").attribute("Inizio").value(), testy::trzy_miejsca(0.5 + off).c_str());

    // What the DJ does in Rekordbox.
    auto produkt = doc.child("DJ_PLAYLISTS").child("PRODUCT");
    // The export names korvana as the product; with Rekordbox's name in its place, the answer must
    // report plik_korvany as false.
    produkt.attribute("Name").set_value("rekordbox");
    produkt.attribute("Version").set_value("6.6.2");
    produkt.attribute("Company").set_value("AlphaTheta");
    // Moves the grid by 0.117 s, less than one beat at 128 BPM (0.469 s), so the change cannot be
    // mistaken for the same grid counted from another beat.
    const std::string siatka = testy::trzy_miejsca(0.5 + off + 0.117);
    t.child("TEMPO").attribute("Inizio").set_value(siatka.c_str());
    t.append_attribute("Colour").set_value("0xFF007F");
    t.append_attribute("Rating").set_value("102");
    t.append_attribute("PlayCount").set_value("7");
    t.append_attribute("Comments").set_value("ręcznie");
    // Half a second away from the time that was sent, the drop counts as the DJ's own cue. Intro
    // and outro stay where the export put them.
    const std::string drop = testy::trzy_miejsca(8.0 + off + 0.5);
    for (auto m : t.children("POSITION_MARK"))
        if (std::string(m.attribute("Name").value()) == "drop") m.attribute("Start").set_value(drop.c_str());
    // Zero on Rekordbox's axis is -off on the analysis axis, so this cue is negative inside and
    // must still come back as 0.000.
    auto zero = t.append_child("POSITION_MARK");
    for (const auto& [k, v] : {std::pair{"Name", "start"}, {"Type", "0"}, {"Start", "0.000"}, {"Num", "3"},
                               {"Red", "40"}, {"Green", "226"}, {"Blue", "20"}})
        zero.append_attribute(k).set_value(v);

    r = wyslij(_tekst(doc));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The two skipped cues are the untouched intro and outro; the moved drop and the new "start"
    // count as manual work.
    EXPECT_EQ(testy::odpowiedz(r), json({{"w_xml", 1}, {"dopasowane", 1}, {"z_reczna_praca", 1}, {"cue_korvany_pominiete", 2},
                             {"plik_korvany", false}, {"nieodnalezione", json::array()}, {"nieodnalezionych", 0}}));
    bez_plikow_tymczasowych();
    // Remembered as Rekordbox wrote it.
    const auto wpis = rbimport::dla_pliku(plik);
    ASSERT_TRUE(wpis);
    // The stored time is still on Rekordbox's axis, with off included; it is not moved on import.
    EXPECT_NEAR(*wpis->first_beat_s, 0.5 + off + 0.117, 0.0006);

    r = s.post_json("/api/export", R"({"target": "rekordbox", "name": "runda"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    doc = testy::xml(czytaj_plik(xml).value());
    // The old node belonged to the document that was just replaced.
    t = utwor(doc);
    EXPECT_STREQ(t.child("TEMPO").attribute("Inizio").value(), siatka.c_str());
    EXPECT_STREQ(t.attribute("Colour").value(), "0xFF007F");
    EXPECT_STREQ(t.attribute("Rating").value(), "102");
    EXPECT_STREQ(t.attribute("PlayCount").value(), "7");
    EXPECT_STREQ(t.attribute("Comments").value(), "ręcznie");
    std::vector<std::tuple<std::string, std::string, std::string, std::string>> marki;
    for (auto m : t.children("POSITION_MARK"))
        marki.emplace_back(m.attribute("Name").value(), m.attribute("Start").value(), m.attribute("Num").value(),
                           m.attribute("Green").value());
    // "start" was appended last but is now first, as the earlier cue. The drop was written without
    // a colour, so its missing Green attribute reads as an empty string.
    EXPECT_EQ(marki, (decltype(marki){{"start", "0.000", "3", "226"}, {"drop", drop, "1", ""}}));
}

TEST_F(ApiImportRekordboxa, OdpowiedziNaZlePliki) {
    const struct {
        std::string tresc;
        int status;
        std::string detail;  // its beginning
    } przypadki[] = {
        {"", 400, "plik jest pusty"},
        {" \n\t", 400, "plik jest pusty"},
        {"<DJ_PLAYLISTS><COLLECTION>", 400, "to nie jest poprawny XML rekordboxa: "},
        {std::string(rbxml::MAKS_BAJTOW + 1, ' '), 413, rbxml::ZA_DUZY},
    };
    // The too-large case consists of spaces only. It must answer 413 and not "plik jest pusty", so
    // the size is judged before the content; MAKS_BAJTOW + 1 is the smallest size that is refused.
    for (const auto& p : przypadki) {
        const auto r = wyslij(p.tresc);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status) << r->body;
        EXPECT_TRUE(testy::odpowiedz(r)["detail"].get<std::string>().starts_with(p.detail)) << r->body;
        bez_plikow_tymczasowych();
    }
    // A refused file must leave no remembered entry, not even a partial one.
    EXPECT_TRUE(rbimport::wszystkie().empty());
}

TEST_F(ApiImportRekordboxa, SciezkaZapomnienieIPrzeglad) {
    // Only a.mp3 exists in the library, so track B of the collection finds no match. Track A is
    // found although its Location names another folder.
    testy::zapisz_tekst(s.biblioteka() / "a.mp3", "a");
    const std::string kolekcja = R"(<?xml version="1.0" encoding="UTF-8"?>
<DJ_PLAYLISTS Version="1.0.0"><PRODUCT Name="rekordbox" Version="6.6.2" Company="AlphaTheta"/>
<COLLECTION Entries="2">
<TRACK Name="A" Artist="X" Colour="0xFF0000" Location="file://localhost/gdzies/a.mp3">
<POSITION_MARK Name="" Type="0" Start="1.000" Num="0"/><POSITION_MARK Name="" Type="0" Start="2.000" Num="-1"/></TRACK>
<TRACK Name="B" Artist="Y" Location="file://localhost/gdzies/b.mp3"/>
</COLLECTION></DJ_PLAYLISTS>)";
    testy::zapisz_tekst(s.biblioteka() / "kolekcja.xml", kolekcja);
    testy::zapisz_tekst(s.biblioteka() / "zepsuta.xml", "<DJ_PLAYLISTS>");
    // This copy is valid XML, so only its place outside the library can cause the refusal.
    testy::KatalogTestowy obcy;
    testy::zapisz_tekst(obcy / "kolekcja.xml", kolekcja);
    // "~" stands for the test home, where the library is ~/Muzyka. A path that climbs out gets 400
    // whether or not the file exists; 404 is kept for missing files inside the library.
    const struct {
        std::string path;
        int status;
        std::string detail;
    } przypadki[] = {
        {"", 400, "podaj ścieżkę do pliku XML"},
        {(obcy / "kolekcja.xml").string(), 400, "ścieżka poza biblioteką"},
        {"~/../../etc/passwd", 400, "ścieżka poza biblioteką"},
        {"~/Muzyka/nie ma.xml", 404, "nie ma takiego pliku: ~/Muzyka/nie ma.xml"},
        {(s.biblioteka() / "zepsuta.xml").string(), 400, "to nie jest poprawny XML rekordboxa: "},
        {"~/Muzyka/kolekcja.xml", 200, ""},
    };
    for (const auto& p : przypadki) {
        const auto r = s.post_json("/api/rekordbox/wczytaj-sciezke", json{{"path", p.path}}.dump());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status) << p.path << " " << r->body;
        if (p.status != 200) EXPECT_TRUE(testy::odpowiedz(r)["detail"].get<std::string>().starts_with(p.detail)) << r->body;
    }
    EXPECT_TRUE(rbimport::dla_pliku(s.biblioteka() / "a.mp3"));

    auto r = s.klient().Get("/api/rekordbox/zavu");
    ASSERT_TRUE(r);
    // Of the two marks on the track only the one with Num 0 is a hot cue; Num -1 means a memory
    // cue, so hot_cue is 1.
    EXPECT_EQ(testy::odpowiedz(r), json({{"utworow", 1}, {"hot_cue", 1}, {"z_kolorem", 1}, {"z_ocena", 0}, {"zmienne_tempo", 0},
                             {"rozbieznosci", json::array()}, {"rozbieznosci_razem", 0}}));

    // The rows run in order on the same memory: "a.mp3" removes the one entry, so the absolute
    // path to the same file and the final "wszystko" find nothing and answer 0. The text "tak" is
    // not accepted in place of true.
    const struct {
        std::string cialo;
        int status;
        int usunietych;
    } zapomnij[] = {
        {R"({})", 400, 0},
        {R"({"file": "", "wszystko": "tak"})", 400, 0},
        {R"({"file": "nie ma.mp3"})", 404, 0},
        {R"({"file": "/etc/passwd"})", 400, 0},
        {R"({"file": "a.mp3"})", 200, 1},
        {json{{"file", (s.biblioteka() / "a.mp3").string()}}.dump(), 200, 0},
        {R"({"wszystko": true})", 200, 0},
    };
    for (const auto& p : zapomnij) {
        r = s.post_json("/api/rekordbox/zapomnij", p.cialo);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status) << p.cialo << " " << r->body;
        if (p.status == 200) EXPECT_EQ(testy::odpowiedz(r), json({{"ok", true}, {"usunietych", p.usunietych}})) << p.cialo;
    }
    // The second entry lies outside the library, and "wszystko" must remove it as well, hence 2.
    rbimport::zapamietaj({{s.biblioteka() / "a.mp3", {}}, {"/gdzies/indziej.mp3", {}}});
    r = s.post_json("/api/rekordbox/zapomnij", R"({"wszystko": true})");
    EXPECT_EQ(testy::odpowiedz(r), json({{"ok", true}, {"usunietych", 2}}));
}

}  // namespace
}  // namespace korvana
