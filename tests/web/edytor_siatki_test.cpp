// The grid editor's endpoints, spoken to over HTTP like the dashboard does.
#include <gtest/gtest.h>

#include <cstdio>
#include <pugixml.hpp>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/odsluch.h"
#include "korvana/analiza/waveform.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/dj/rbczas.h"
#include "korvana/uzytkownik/hotcue.h"
#include "korvana/uzytkownik/reczna_siatka.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/syntezator.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;

// Fixed-point text such as 0.5 with 3 places giving "0.500", so that grid values can be compared
// with the XML attributes as strings. Output beyond 31 characters would be cut.
std::string _dziesietne(double x, int miejsc) {
    char b[32];
    std::snprintf(b, sizeof b, "%.*f", miejsc, x);
    return b;
}

// Serves one short MP3 from a fresh test server, with the analysis results already in the cache.
// The helpers check the status and hand back the parsed body, so a test reads as a chain of
// requests on the same track, each seeing what the earlier ones stored.
class EdytorSiatki : public ::testing::Test {
protected:
    testy::SerwerTestowy s;
    fs::path utwor;

    // An MP3 (so Rekordbox's axis is later than the analysis's) with cached
    // analyses: nothing in these tests waits for an analysis.
    void SetUp() override {
        utwor = s.biblioteka() / "Nocny tramwaj.mp3";
        // The file has to be complete before the cache is filled, because results are tied to the
        // file's content: encoding it again afterwards would leave them unmatched.
        testy::ffmpeg(utwor, {"-ar", "44100"}, 3.0);
        harmonic::TrackAnalysis a;
        a.bpm = 128.0;
        a.camelot = "8A";
        cache::put(utwor, harmonic::RODZAJ, a);
        // Distinct values on purpose-built fields, first beat 0.5, beat number 2 and bar
        // confidence 0.4, let the tests recognise the analysis as the source of a grid.
        cache::put(utwor, cues::RODZAJ,
                   {{"duration_s", 3.0}, {"first_beat_s", 0.5}, {"intro_end_s", 0.0}, {"drop_s", 1.5},
                    {"outro_start_s", 2.5}, {"battito", 2}, {"bpm_siatki", 128.0}, {"pewnosc_siatki", 0.9},
                    {"pewnosc_taktu", 0.4}, {"flaga_siatki", "sprawdź uchem"}, {"podpowiedz_bpm", 128.0}});
    }

    // A failed check is recorded but does not stop the test; without an answer the caller gets
    // null JSON.
    json get(const std::string& sciezka) {
        auto r = s.klient().Get(sciezka);
        EXPECT_TRUE(r && r->status == 200) << sciezka << ": " << (r ? r->body : "brak odpowiedzi");
        return r ? parsuj(r->body) : json();
    }
    // The body is returned for error statuses too, so a caller expecting 400 can compare the error
    // detail.
    json post(const std::string& sciezka, json cialo, int status = 200) {
        auto r = s.post_json(sciezka, cialo.dump());
        EXPECT_TRUE(r && r->status == status) << cialo.dump() << ": " << (r ? r->body : "brak odpowiedzi");
        return r ? parsuj(r->body) : json();
    }
    // Without od_s and do_s this asks for the overview of the whole track, not a detail window.
    std::string fala() { return "/api/waveform?file=" + utwor.filename().string(); }
};

TEST_F(EdytorSiatki, BledneDaneNicNieZapisuja) {
    const std::string f = utwor.filename().string();
    // Many cases sit right at a limit: slot 8 follows the last valid slot 7, 21600 s and 3600 s
    // are themselves already refused, and beat number 5 is one past 4. In the marker case two
    // markers are sent but too few of them are valid for a dynamic grid, so the request is refused
    // as a whole instead of being saved as a constant grid.
    const struct {
        const char* sciezka;
        json cialo;
        const char* detail;
    } przypadki[] = {
        {"/api/hotcue", {{"file", f}, {"num", 8}, {"start_s", 1.0}}, "zły hot cue: hot cue to sloty A–H (0–7)"},
        {"/api/hotcue", {{"file", f}, {"num", 0}, {"start_s", 21600}}, "zły hot cue: czas cue poza utworem"},
        {"/api/hotcue", {{"file", f}, {"num", "A"}, {"start_s", 1.0}}, "zły hot cue: num musi być liczbą całkowitą"},
        {"/api/hotcue", {{"file", f}, {"num", 1.5}, {"start_s", 1.0}}, "zły hot cue: num musi być liczbą całkowitą"},
        {"/api/hotcue", {{"file", f}, {"num", 1}, {"start_s", "pół"}}, "zły hot cue: start_s musi być liczbą sekund"},
        {"/api/siatka", {{"file", f}, {"bpm", 128}}, "podaj first_beat_s w sekundach"},
        {"/api/siatka", {{"file", f}, {"first_beat_s", 3600}}, "kotwica poza sensownym zakresem"},
        {"/api/siatka", {{"file", f}, {"first_beat_s", -0.01}}, "kotwica poza sensownym zakresem"},
        {"/api/siatka", {{"file", f}, {"first_beat_s", 0.5}, {"bpm", 300}}, "BPM poza sensownym zakresem"},
        {"/api/siatka", {{"file", f}, {"first_beat_s", 0.5}, {"battito", 5}}, "numer bitu kotwicy musi być od 1 do 4"},
        {"/api/siatka",
         {{"file", f}, {"first_beat_s", 0.5}, {"znaczniki", {{{"t", 0.5}, {"bpm", 128}}, {{"t", 9}, {"bpm", 35}}}}},
         "siatka dynamiczna potrzebuje co najmniej dwóch poprawnych znaczników"},
        {"/api/siatka", {{"file", "/etc/hostname"}, {"first_beat_s", 0.5}}, "ścieżka poza biblioteką"},
    };
    for (const auto& p : przypadki)
        EXPECT_EQ(post(p.sciezka, p.cialo, 400), json({{"detail", p.detail}})) << p.cialo.dump();
    // Checked after all the refusals together: not one of them may have left a grid or a hot cue
    // behind.
    EXPECT_FALSE(reczna::wczytaj_siatke(utwor));
    EXPECT_TRUE(hotcue::dla_pliku(utwor).empty());
    auto r = s.klient().Get("/api/waveform?file=../../etc/hostname");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << r->body;
}

// Which grid the editor shows: the DJ's own first, then Rekordbox's, then the analysis.
TEST_F(EdytorSiatki, ZrodloSiatki) {
    // Neither a manual nor a Rekordbox grid is stored yet, so the values cached in SetUp must come
    // through, including the warning flag.
    auto w = get(fala());
    EXPECT_EQ(w["file"], "Nocny tramwaj.mp3");
    EXPECT_EQ(w["punkty"], 1600);
    EXPECT_EQ(w["zrodlo_siatki"], "analiza");
    EXPECT_EQ(w["flaga_siatki"], "sprawdź uchem");
    EXPECT_EQ(w["first_beat_s"], 0.5);
    EXPECT_EQ(w["battito"], 2);
    EXPECT_EQ(w["reczna_korekta"], false);
    EXPECT_EQ(w["pewnosc_taktu"], 0.4);
    EXPECT_EQ(w["cues"], json({{"intro", 0.0}, {"drop", 1.5}, {"outro", 2.5}}));

    // Rekordbox's grid (stored on its own axis) wins over the analysis.
    rbimport::WpisRekordbox rb;
    rb.bpm = 126.0;
    rb.first_beat_s = 0.3;
    rb.battito = 3;
    // Stored without touching the cached analysis, so both grids exist from here on and the order
    // of preference decides.
    rbimport::zapamietaj({{utwor, rb}});
    w = get(fala());
    EXPECT_EQ(w["zrodlo_siatki"], "rekordbox");
    // The warning was about the analysed grid, so it disappears once another grid is shown.
    EXPECT_EQ(w["flaga_siatki"], nullptr);
    // The stored 0.3 is on Rekordbox's axis and the editor works on the analysis's, so the file's
    // offset is subtracted: with an offset of 0.025 s the editor would show 0.275.
    EXPECT_NEAR(w["first_beat_s"].get<double>(), 0.3 - rbczas::przesuniecie_s(utwor), 1e-9);
    EXPECT_EQ(w["bpm"], 126.0);
    // The analysed first beat stays available beside the grid that won.
    EXPECT_EQ(w["wyliczony_first_beat_s"], 0.5);

    // A manual anchor at 0.0 is an anchor, and wins over both.
    auto odp = post("/api/siatka", {{"file", utwor.filename().string()}, {"first_beat_s", "0"}, {"battito", 0}});
    // The anchor was sent as the text "0" and comes back as the number 0.0, and beat number 0
    // becomes 1. Treating a zero anchor as missing would lose the correction.
    EXPECT_EQ(odp, json({{"ok", true}, {"reczna_korekta", true}, {"first_beat_s", 0.0}, {"battito", 1}}));
    w = get(fala());
    EXPECT_EQ(w["zrodlo_siatki"], "reczna");
    EXPECT_EQ(w["reczna_korekta"], true);
    EXPECT_EQ(w["first_beat_s"], 0.0);
    // The request carried no BPM, so the manual anchor is combined with the tempo of the Rekordbox
    // grid, not the analysis's 128.
    EXPECT_EQ(w["bpm"], 126.0);

    // Reset drops only the manual layer. The Rekordbox grid is still stored, so the editor falls
    // back to it and not to the analysis.
    odp = post("/api/siatka", {{"file", utwor.filename().string()}, {"reset", true}});
    EXPECT_EQ(odp["ok"], true);
    EXPECT_EQ(odp["reczna_korekta"], false);
    EXPECT_EQ(odp["zrodlo_siatki"], "rekordbox");
    EXPECT_FALSE(reczna::wczytaj_siatke(utwor));
}

// The editor shows exactly the grid the export writes: its times plus the
// file's Rekordbox offset are the TEMPO elements of the exported XML.
TEST_F(EdytorSiatki, SiatkaJakWEksporcie) {
    const double off = rbczas::przesuniecie_s(utwor);
    // With an offset near zero the test would pass even if the editor and the export mixed up
    // their axes.
    ASSERT_GT(off, 0.02);
    auto rb_dynamiczna = [&] {
        rbimport::WpisRekordbox rb;
        rb.bpm = 124.0;
        rb.first_beat_s = 0.0;  // before the analysis's zero once moved onto its axis
        rb.tempa = {{0.0, 124.0, "4/4", 1}, {1.5, 126.0, "4/4", 3}};
        rbimport::zapamietaj({{utwor, rb}});
    };
    const std::string f = utwor.filename().string();
    // The cases run in order on one track and build on each other: the dynamic manual grid
    // replaces the constant one, and the last case must clear it. The number is how many TEMPO
    // elements the export should write.
    const struct {
        const char* opis;
        std::function<void()> przygotuj;
        std::size_t tempa;
    } przypadki[] = {
        {"analiza", [] {}, 1},
        {"reczna stała", [&] { post("/api/siatka", {{"file", f}, {"first_beat_s", 0.25}, {"bpm", 125.5}, {"battito", 3}}); }, 1},
        {"reczna dynamiczna",
         [&] {
             // The later marker is sent first, and the one at 0.2 has no beat number. The
             // comparison below reads an integer beat number from each marker, so the editor has
             // to fill it in, and the export must settle on the same value and order.
             post("/api/siatka", {{"file", f},
                                  {"first_beat_s", 0.1},
                                  {"bpm", 128},
                                  {"znaczniki", {{{"t", 1.2}, {"bpm", 130}, {"battito", 2}}, {{"t", 0.2}, {"bpm", 128}}}}});
         },
         2},
        {"rekordbox dynamiczna",
         [&] {
             // A manual grid outranks Rekordbox's, so without this reset the case would test the
             // previous grid again.
             post("/api/siatka", {{"file", f}, {"reset", true}});
             rb_dynamiczna();
         },
         2},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.opis);
        p.przygotuj();
        const auto w = get(fala());
        // Each round exports under the same name, so the XML read next has to come from this
        // request; the editor's answer was fetched just before, from the same stored state.
        post("/api/export", {{"name", "eksport"}});
        pugi::xml_document doc;
        ASSERT_TRUE(doc.load_file((s.biblioteka() / "eksport.xml").c_str()));
        // Rows of start, BPM and beat number as text, one set from the XML and one from the
        // editor, so a difference in rounding shows up as well.
        std::vector<std::array<std::string, 3>> xml, edytor;
        for (auto t : doc.child("DJ_PLAYLISTS").child("COLLECTION").child("TRACK").children("TEMPO"))
            xml.push_back({t.attribute("Inizio").value(), t.attribute("Bpm").value(), t.attribute("Battito").value()});
        // A dynamic grid arrives as a list of markers; a constant one has no such list and is
        // described by the top-level fields. With an offset of 0.025 s, the analysed grid gives
        // the row "0.525", "128.00", "2".
        if (w["znaczniki"].is_array())
            for (const auto& z : w["znaczniki"])
                edytor.push_back({_dziesietne(z["t"].get<double>() + off, 3), _dziesietne(z["bpm"].get<double>(), 2),
                                  std::to_string(z["battito"].get<int>())});
        else
            edytor.push_back({_dziesietne(w["first_beat_s"].get<double>() + off, 3),
                              _dziesietne(w["bpm"].get<double>(), 2), std::to_string(w["battito"].get<int>())});
        EXPECT_EQ(edytor, xml);
        // Two empty lists would be equal too, so the count is checked on its own.
        EXPECT_EQ(xml.size(), p.tempa);
        EXPECT_EQ(w["tryb_siatki"], p.tempa > 1 ? "dynamiczna" : "stała");
    }
}

TEST_F(EdytorSiatki, HotCue) {
    const std::string f = utwor.filename().string();
    post("/api/hotcue", {{"file", f}, {"num", 2}, {"start_s", 1.0}});
    // The same slot again, so this replaces the first cue and the list stays at one. Numbers sent
    // as text are accepted, 1.2346 is rounded to 1.235 and the spaces around the name are dropped.
    auto odp = post("/api/hotcue", {{"file", f}, {"num", "2"}, {"start_s", "1.2346"}, {"nazwa", "  wejście  "}});
    EXPECT_EQ(odp["ok"], true);
    ASSERT_EQ(odp["hot_cue"].size(), 1u);
    EXPECT_EQ(odp["hot_cue"][0]["start_s"], 1.235);
    EXPECT_EQ(odp["hot_cue"][0]["nazwa"], "wejście");
    // No colour was sent; the server supplies one.
    EXPECT_EQ(odp["hot_cue"][0]["kolor"], "#305AFF");
    post("/api/hotcue", {{"file", f}, {"num", 0}, {"start_s", 0.5}});
    EXPECT_EQ(get("/api/hotcue?file=" + f)["hot_cue"].size(), 2u);
    // Deleting needs only the slot number, and the cue in slot 0 must stay.
    odp = post("/api/hotcue", {{"file", f}, {"num", 2}, {"usun", true}});
    ASSERT_EQ(odp["hot_cue"].size(), 1u);
    EXPECT_EQ(odp["hot_cue"][0]["num"], 0);
}

// A synthesised track with known beats: the kicks lie on them, the beats come
// from the grid, and a detail window leaves the stored overview alone.
TEST(EdytorSiatkiAudio, StopyBityIOknoFali) {
    testy::SerwerTestowy s;
    testy::ParametrySyntezy p;
    p.sekundy = 16.0;
    // 120 BPM puts a beat every 0.5 s, so with the first at 0.25 the following ones fall at 0.75,
    // 1.25 and so on.
    p.bpm = 120.0;
    p.pierwsze_uderzenie_s = 0.25;
    p.bas = 0;  // off-beat bass notes would light the kick lamp too
    const auto synteza = testy::syntezuj(p);
    const auto plik = s.biblioteka() / "syntetyk.flac";
    testy::zakoduj(synteza, plik);
    // A manual grid saved straight to the store makes the expected beats exact instead of
    // depending on how well the analysis finds them.
    reczna::zapisz_siatke(plik, 0.25, 120.0, 1);

    auto r = s.klient().Get("/api/stopa?file=syntetyk.flac");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    const auto odp = parsuj(r->body);
    EXPECT_NEAR(odp["czas_s"].get<double>(), 16.0, 0.01);
    EXPECT_EQ(odp["zrodlo_siatki"], "reczna");
    // Up to two kicks may go undetected. The loop then checks the other direction, that each
    // reported kick lies within 10 ms of a real one, so extra detections fail as well.
    ASSERT_GE(odp["stopy"].size(), synteza.uderzenia.size() - 2);
    for (const auto& stopa : odp["stopy"]) {
        const double t = stopa[0].get<double>();
        double najblizsze = 1e9;
        for (double u : synteza.uderzenia) najblizsze = std::min(najblizsze, std::abs(u - t));
        EXPECT_LT(najblizsze, 0.01) << t;
    }
    ASSERT_GE(odp["bity"].size(), 3u);
    EXPECT_EQ(odp["bity"][0], json::array({0.25, 1}));
    // Each entry is a time and a place in the bar: the third beat is at 0.25 + 2 × 0.5 = 1.25 s
    // and is number 3.
    EXPECT_EQ(odp["bity"][2], json::array({1.25, 3}));
    // The second answer comes from the cache, the same.
    r = s.klient().Get("/api/stopa?file=syntetyk.flac");
    ASSERT_TRUE(r && r->status == 200);
    EXPECT_TRUE(cache::wez(plik, odsluch::W_CACHE));
    EXPECT_EQ(parsuj(r->body), odp);

    // Two seconds in 2000 points makes each point one millisecond wide.
    r = s.klient().Get("/api/waveform?file=syntetyk.flac&od_s=2&do_s=4&punkty=2000");
    ASSERT_TRUE(r && r->status == 200) << (r ? r->body : "");
    const auto okno = parsuj(r->body);
    EXPECT_EQ(okno["punkty"], 2000);
    EXPECT_NEAR(okno["czas_s"].get<double>(), 2.0, 0.01);
    // The loudest millisecond of the window is a kick on a beat.
    const auto& szczyt = okno["szczyt"];
    const auto najwiekszy = std::max_element(szczyt.begin(), szczyt.end()) - szczyt.begin();
    // Turns the index of the peak into track time: index 760 is 2.0 + 0.76 = 2.76 s.
    const double t = 2.0 + static_cast<double>(najwiekszy) * 2.0 / 2000;
    // std::remainder gives the signed distance to the nearest beat, so a peak just before a beat
    // is as close as one just after. For 2.76 s it is 2.51 against multiples of 0.5, which leaves
    // 0.01; fmod would report nearly 0.5 for a slightly early peak.
    EXPECT_LT(std::abs(std::remainder(t - 0.25, 0.5)), 0.02) << t;
    // No overview was requested for this file, so an entry here could only come from the window
    // and would later be served as the whole track.
    EXPECT_FALSE(cache::wez(plik, waveform::W_CACHE));
    // A window that ends before it starts is refused, not swapped round.
    r = s.klient().Get("/api/waveform?file=syntetyk.flac&od_s=4&do_s=2");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400);
}

}  // namespace
}  // namespace korvana
