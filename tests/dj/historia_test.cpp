/*
 * Exercises the path from a rekordbox XML to play statistics: playlists become sessions, sessions
 * are merged into a stored history, and the history is compared with the files in the library to
 * find tracks that were not played. The first fixture calls the history functions directly on a
 * small hand-made library, while the second sends uploads and JSON requests to a test server.
 * Reading a collection only returns sessions, so the summary needs them to be stored first. The
 * stored history is state shared by the steps of a test, which makes the order of calls inside a
 * test matter.
 */
#include "korvana/dj/historia.h"

#include <gtest/gtest.h>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/dj/dj_export.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"
#include "tests/dj/wsparcie_dj.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using historia::Sesja;

// Year first and day first are both accepted, with one or two digits for day and month and with
// mixed separators, so "2026_09.05" reads as 2026-09-05. An empty result means no date: month 13,
// day 32, the year 1998, a missing day and spaces as separators end up there.
TEST(Historia, DataZNazwyPlaylisty) {
    const std::pair<const char*, const char*> przypadki[] = {
        {"2026-09-05 Klub", "2026-09-05"}, {"05.09.2026", "2026-09-05"}, {"set 5-9-2026", "2026-09-05"},
        {"2026/9/5", "2026-09-05"},        {"2026_09.05", "2026-09-05"}, {"Klub 5/9/2026 noc", "2026-09-05"},
        {"2026-13-01", ""},                {"2026-09-32", ""},           {"05.09.1998", ""},
        {"1998-09-05", ""},                {"2026-09", ""},              {"Piątek", ""},
        {"2026 09 05", ""},
    };
    for (const auto& [nazwa, data] : przypadki) EXPECT_EQ(historia::rozpoznaj_date(nazwa), data) << nazwa;
}

// The hand-made collection: a library of seven tracks plus a set folder with
// a copy of d.mp3, and an XML whose locations point into it.
class HistoriaKolekcji : public ::testing::Test {
protected:
    testy::DomTestowy dom;
    testy::KatalogTestowy katalog;
    // Members are initialised in declaration order, so katalog has to stay above bib and xml,
    // whose paths are built from it.
    fs::path bib = katalog.sciezka() / "Muzyka";
    PamiecUkladu pamiec;
    fs::path xml = katalog.sciezka() / "kolekcja.xml";

    void SetUp() override {
        const char* nazwy[] = {"a.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3", "f.mp3", "Zażółć gęślą.mp3"};
        // Each file is one byte longer than the one before, from 1000 for a.mp3 to 1006 for the
        // last. A byte total therefore shows which file was counted: f.mp3 is 1005.
        std::size_t rozmiar = 1000;
        for (const char* n : nazwy) testy::zapisz_tekst(bib / n, std::string(rozmiar++, 'x'));
        testy::zapisz_tekst(bib / "Sety" / "Piątek" / std::string(MANIFEST), "{}");
        // fs::copy_file does not create folders, so the manifest has to be written first to bring
        // the set folder into being.
        fs::copy_file(bib / "d.mp3", bib / "Sety" / "Piątek" / "d.mp3");
        kolekcja(testy::fixture("dj/historia.xml"));
    }

    // The fixture with its library placeholder pointing at this test's library.
    void kolekcja(const fs::path& wzor) {
        auto tekst = *czytaj_plik(wzor);
        const std::string znak = "file://localhost/BIBLIOTEKA";
        // The search resumes at the start of the inserted text, not after it. The loop ends only
        // as long as the inserted location does not itself contain the placeholder.
        for (auto i = tekst.find(znak); i != std::string::npos; i = tekst.find(znak, i))
            tekst.replace(i, znak.size(), dj::_location(bib.string()));
        testy::zapisz_tekst(xml, tekst);
    }

    std::string p(const std::string& wzgledna) const { return (bib / wzgledna).string(); }
};

TEST_F(HistoriaKolekcji, SesjeStatystykiIMartwyBalast) {
    const auto sesje = historia::wczytaj_sesje(pamiec, xml, bib);
    const std::vector<Sesja> oczekiwane{
        // A year and a month in the folder give no date; the folder HISTORY makes it a session.
        {"Piątek", "", {p("a.mp3"), p("b.mp3"), p("Sety/Piątek/d.mp3")}, 0},
        {"2026-09-05", "2026-09-05", {p("a.mp3"), p("b.mp3"), p("c.mp3")}, 1},
        // e.mp3 moved: found by its name in the library.
        {"12.09.2026 Klub", "2026-09-12", {p("a.mp3"), p("b.mp3"), p("Zażółć gęślą.mp3"), p("e.mp3")}, 0},
        // Dated by its folder.
        {"Noc", "2026-10-03", {p("a.mp3")}, 0},
    };
    // The comparison covers the order of sessions, the order of tracks and the last field, which
    // counts tracks that could not be found: 1 for 2026-09-05 and 0 for the rest.
    EXPECT_EQ(sesje, oczekiwane);

    const auto d1 = historia::dopisz(sesje);
    EXPECT_EQ(json(d1), (json{{"wczytane", 4}, {"nowe", 4}, {"juz_znane", 0}, {"razem", 4}}));
    // Reading the same XML again must add nothing: four sessions are read, four are already known
    // and the total stays at four.
    const auto d2 = historia::dopisz(historia::wczytaj_sesje(pamiec, xml, bib));
    EXPECT_EQ(json(d2), (json{{"wczytane", 4}, {"nowe", 0}, {"juz_znane", 4}, {"razem", 4}}));
    EXPECT_EQ(historia::sesje(), oczekiwane);
    const auto plik = *czytaj_plik(historia::PLIK_HISTORII());
    // Pins the layout of the file on disk: an array indented by one space, with the name written
    // before the date.
    EXPECT_TRUE(plik.starts_with("[\n {\n  \"nazwa\": \"Piątek\",\n  \"data\": \"\",")) << plik;

    const json pod = historia::podsumowanie(pamiec, bib);
    auto poz = [](const std::string& sciezka, int zagran, const std::string& ostatnio) {
        return json{{"file", fs::path(sciezka).filename().string()},
                    {"path", sciezka},
                    {"zagran", zagran},
                    {"ostatnio", ostatnio}};
    };
    // a.mp3 is in all four sessions and b.mp3 in three; four more tracks are played once, which
    // makes six. Only f.mp3 of the seven library files is unplayed, so 1/7 gives 14 percent and
    // 1005 bytes. The pair a.mp3 to b.mp3 occurs in three sessions, while pairs seen once, such as
    // b.mp3 to c.mp3, are not listed. The undated session counts towards plays but leaves the
    // last-played date empty and does not affect the date range.
    const json oczekiwane_pod = {
        {"sesji", 4},
        {"utworow_granych", 6},
        {"w_bibliotece", 7},
        {"martwy_balast", 1},
        {"procent_martwych", 14},
        {"martwe_bajty", 1005},
        // Ties keep the order of first appearance.
        {"najczestsze",
         {poz(p("a.mp3"), 4, "2026-10-03"), poz(p("b.mp3"), 3, "2026-09-12"), poz(p("Sety/Piątek/d.mp3"), 1, ""),
          poz(p("c.mp3"), 1, "2026-09-05"), poz(p("Zażółć gęślą.mp3"), 1, "2026-09-12"),
          poz(p("e.mp3"), 1, "2026-09-12")}},
        // The played set copy keeps d.mp3 off the dead list.
        {"martwe", {poz(p("f.mp3"), 0, "")}},
        {"ulubione_przejscia", {{{"z", "a.mp3"}, {"na", "b.mp3"}, {"razy", 3}}}},
        {"zakres_dat", {"2026-09-05", "2026-10-03"}},
    };
    EXPECT_EQ(pod, oczekiwane_pod);

    // A renamed file keeps its plays.
    fs::rename(bib / "c.mp3", bib / "c2.mp3");
    // The file is already renamed on disk; this call carries the new path into the stored
    // sessions. Without it c2.mp3 would count as unplayed beside f.mp3, and the count below would
    // be 2.
    historia::przenies(bib / "c.mp3", bib / "c2.mp3");
    EXPECT_EQ(historia::sesje()[1].sciezki[2], p("c2.mp3"));
    EXPECT_EQ(historia::podsumowanie(pamiec, bib).martwy_balast, 1);

    EXPECT_EQ(historia::wyczysc(), 4u);
    EXPECT_TRUE(historia::sesje().empty());
}

TEST_F(HistoriaKolekcji, WszystkiePlaylistyIZepsutyPlik) {
    // The last argument also takes in playlists that do not look like sessions, which adds a fifth
    // one in second place.
    const auto sesje = historia::wczytaj_sesje(pamiec, xml, bib, true);
    ASSERT_EQ(sesje.size(), 5u);
    EXPECT_EQ(sesje[1].nazwa, "Ulubione");
    historia::dopisz(sesje);
    // f.mp3 was the only unplayed track, so zero here means the extra playlist plays it.
    EXPECT_EQ(historia::podsumowanie(pamiec, bib).martwy_balast, 0);

    testy::zapisz_tekst(xml, "<DJ_PLAYLISTS><COLLECTION></DJ_PLAYLISTS>");
    try {
        historia::wczytaj_sesje(pamiec, xml, bib);
        // Reached only if the broken XML was accepted; an exception of another type also fails the
        // test, because only Blad is caught.
        FAIL();
    } catch (const Blad& b) {
        EXPECT_EQ(b.rodzaj, RodzajBledu::niepoprawne);
        EXPECT_TRUE(std::string(b.what()).starts_with("to nie jest poprawny XML rekordboxa: ")) << b.what();
    }
}

// A moved file is found by its name only when that name is unique in the library.
TEST_F(HistoriaKolekcji, NazwaDwuznacznaNieRozwiazuje) {
    // With two files called e.mp3 the moved track cannot be matched by name. The session keeps
    // three of its four tracks and counts one as not found.
    testy::zapisz_tekst(bib / "Inne" / "e.mp3", std::string(2000, 'y'));
    const auto sesje = historia::wczytaj_sesje(pamiec, xml, bib);
    ASSERT_EQ(sesje[2].nazwa, "12.09.2026 Klub");
    EXPECT_EQ(sesje[2].sciezki.size(), 3u);
    EXPECT_EQ(sesje[2].nieodnalezione, 1);
}

// Damaged or foreign content of the state file reads as no sessions.
TEST(HistoriaMagazyn, NieTablicaToPusto) {
    testy::DomTestowy dom;
    // Valid JSON, but an object instead of an array. Adding a session afterwards starts from an
    // empty history, hence a total of 1.
    testy::zapisz_tekst(historia::PLIK_HISTORII(), R"({"nazwa": "x"})");
    EXPECT_TRUE(historia::sesje().empty());
    EXPECT_EQ(json(historia::dopisz({{"Noc", "", {"/x.mp3"}, 0}}))["razem"], 1);
}

// A request without a response gives a null JSON value instead of dereferencing an empty result.
json _odp_h(const httplib::Result& r) { return r ? parsuj(r->body) : json(); }

class ApiHistorii : public ::testing::Test {
protected:
    testy::SerwerTestowy s;

    // The query text is appended to the path as it is, so it must bring its own question mark.
    httplib::Result wyslij(const std::string& tresc, const std::string& zapytanie = "") {
        httplib::MultipartFormDataItems pola{{"file", tresc, "rekordbox.xml", "text/xml"}};
        return s.klient().Post("/api/historia/wczytaj" + zapytanie, pola);
    }

    // Upload files left in the state folder.
    std::vector<std::string> pozostale() {
        std::vector<std::string> wynik;
        // With an error code a state folder that cannot be opened yields an empty list instead of
        // an exception.
        std::error_code ec;
        for (const auto& w : fs::directory_iterator(config::STATE_DIR(), ec))
            if (w.path().filename().string().find("_historia") != std::string::npos) wynik.push_back(w.path().string());
        return wynik;
    }

    // A collection of the given tracks with one history playlist per list of track indices.
    std::string kolekcja(const std::vector<fs::path>& utwory, const std::vector<std::vector<int>>& sesje) {
        std::string x = R"(<?xml version="1.0" encoding="UTF-8"?><DJ_PLAYLISTS Version="1.0.0"><COLLECTION>)";
        // Track IDs start at 1 while the session lists hold indices from 0, so index 45 is written
        // as key 46 here and below.
        for (std::size_t i = 0; i < utwory.size(); ++i)
            x += "<TRACK TrackID=\"" + std::to_string(i + 1) + "\" Location=\"" + dj::_location(utwory[i]) + "\"/>";
        x += R"(</COLLECTION><PLAYLISTS><NODE Type="0" Name="ROOT">)";
        for (std::size_t n = 0; n < sesje.size(); ++n) {
            x += "<NODE Name=\"2026-09-" + std::to_string(n + 1) + "\" Type=\"1\" KeyType=\"0\">";
            for (int i : sesje[n]) x += "<TRACK Key=\"" + std::to_string(i + 1) + "\"/>";
            x += "</NODE>";
        }
        return x + "</NODE></PLAYLISTS></DJ_PLAYLISTS>";
    }
};

TEST_F(ApiHistorii, WczytanieOdrzuceniaIPlikTymczasowy) {
    const std::pair<std::string, std::string> odrzucone[] = {
        {"  \n", "plik jest pusty"},
        {"<DJ_PLAYLISTS><COLLECTION>", "to nie jest poprawny XML rekordboxa: "},
        {*czytaj_plik(testy::fixture("dj/pyrekordbox_rb5.8.6_database.xml")),
         "nie znalazłem sesji — rekordbox nazywa je datą albo trzyma w folderze History. Spróbuj opcji „weź "
         "wszystkie playlisty”."},
    };
    // Only the start of the message is compared, since the XML error continues with further
    // detail. The upload must leave no file behind even when it is rejected.
    for (const auto& [tresc, poczatek] : odrzucone) {
        const auto r = wyslij(tresc);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400) << poczatek;
        EXPECT_TRUE(_odp_h(r)["detail"].get<std::string>().starts_with(poczatek)) << r->body;
        EXPECT_TRUE(pozostale().empty());
    }
    // Rejected uploads must not have stored anything, so asking for unplayed tracks still fails
    // for lack of a history.
    EXPECT_EQ(s.post_json("/api/historia/martwe-do-decyzji", "{}")->status, 400);
    EXPECT_EQ(_odp_h(s.post_json("/api/historia/martwe-do-decyzji", "{}"))["detail"],
              "najpierw wczytaj historię grania");
}

TEST_F(ApiHistorii, ListaSesjiIMartweDoDecyzji) {
    std::vector<fs::path> utwory;
    for (int i = 0; i < 45; ++i) {
        utwory.push_back(s.biblioteka() / ("m" + std::to_string(100 + i) + ".mp3"));
        testy::zapisz_tekst(utwory.back(), std::string(500 + i, 'x'));
    }
    // Two real files with known lengths and cached analyses, played in both sessions.
    for (const auto& [nazwa, sekundy, bpm, camelot] :
         {std::tuple("a.flac", 2.0, 120.0, "8A"), std::tuple("b.flac", 3.0, 128.0, "9A")}) {
        utwory.push_back(s.biblioteka() / nazwa);
        testy::ffmpeg(utwory.back(), {}, sekundy);
        harmonic::TrackAnalysis a;
        a.bpm = bpm;
        a.camelot = camelot;
        a.key = "A minor";
        cache::put(utwory.back(), harmonic::RODZAJ, a);
    }
    // Indices 45 and 46 are the two FLAC files and index 0 is the first stub. Three of the 47
    // files are played, which leaves 44 unplayed.
    const auto r = wyslij(kolekcja(utwory, {{45, 46}, {0, 45, 46}}));
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(_odp_h(r)["nowe"], 2);
    EXPECT_TRUE(pozostale().empty());

    const auto h = _odp_h(s.klient().Get("/api/historia"));
    ASSERT_EQ(h["lista_sesji"].size(), 2u) << h.dump();
    // The stub adds to the track count but not to the other figures: 2 s and 3 s make 5, and the
    // median of 120 and 128 is 124.
    const auto& druga = h["lista_sesji"][1];
    EXPECT_EQ(druga["utworow"], 3);
    EXPECT_EQ(druga["czas_s"], 5);
    EXPECT_EQ(druga["bpm_mediana"], 124.0);
    EXPECT_EQ(druga["tonacje"], (json{"8A", "9A"}));
    EXPECT_EQ(druga["tonacje_opis"], "8A → 9A");
    EXPECT_EQ(h["martwy_balast"], 44);
    // The list stops at 40 entries, while the count beside it still gives the full 44.
    EXPECT_EQ(h["martwe"].size(), 40u);
    EXPECT_EQ(h["ulubione_przejscia"], (json{{{"z", "a.flac"}, {"na", "b.flac"}, {"razy", 2}}}));

    // Asking for 100 proposals returns 40, and leaving out the limit returns 30.
    const auto m = _odp_h(s.post_json("/api/historia/martwe-do-decyzji", R"({"limit": 100})"));
    EXPECT_EQ(m["martwych"], 44);
    EXPECT_EQ(m["propozycje"].size(), 40u);
    EXPECT_EQ(m["uwaga"], "nic nie zostało usunięte — to lista do Twojej oceny");
    EXPECT_EQ(_odp_h(s.post_json("/api/historia/martwe-do-decyzji", "{}"))["propozycje"].size(), 30u);
    // This stub was never played, so its presence confirms that asking for proposals does not
    // delete unplayed files.
    EXPECT_TRUE(fs::exists(utwory[1]));

    EXPECT_EQ(_odp_h(s.post_json("/api/historia/wyczysc", "{}")), (json{{"ok", true}, {"usunietych", 2}}));
}

}  // namespace
}  // namespace korvana
