// Linking our XML into the DJ program's settings file in a temporary home:
// one value replaced, every other byte kept, honest refusals.
#include <gtest/gtest.h>

#include "korvana/dj/rekordbox.h"
#include <pugixml.hpp>

#include "korvana/powloka/config.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::rekordbox {
namespace {

namespace fs = std::filesystem;

// Its settings form: CRLF lines, other values around ours and a byte that is not UTF-8.
std::string _ustawienia(const std::string& jezyk, const std::string& wartosc) {
    // Neither argument is escaped here: a caller whose path holds & or quotes must pass it through
    // escape_value first, as the tests below do.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PROPERTIES>\r\n"
           "  <VALUE name=\"languageLocale\" val=\"" + jezyk + "\"/>\r\n"
           "  <VALUE name=\"bridgeImportedLibraryFile\" val=\"" + wartosc + "\"/>\r\n"
           "  <VALUE name=\"note\" val=\"\xff\xfe\"/>\r\n</PROPERTIES>\r\n";
}

// dom and dziala are declared before rb because members are initialised in that order: rb takes
// its folder from dom.sciezka() and its lambda reads dziala. The lambda captures this and reads
// the field at the time of the call, so a test can change dziala between two calls and the same rb
// sees it.
class UstawieniaRekordboxa : public ::testing::Test {
protected:
    // Only the folder name changes with wersja; the file inside is called rekordbox3.settings in
    // both the rekordbox6 and the rekordbox7 folder.
    fs::path _plik(const char* wersja = "rekordbox6") {
        return dom.sciezka() / "Library" / "Application Support" / "Pioneer" / wersja / "rekordbox3.settings";
    }
    // Replaces the whole file and returns its path, so a test can compare the bytes on disk later.
    fs::path _zapisz(const std::string& tresc, const char* wersja = "rekordbox6") {
        fs::create_directories(_plik(wersja).parent_path());
        testy::zapisz_tekst(_plik(wersja), tresc);
        return _plik(wersja);
    }
    // A file that cannot be read becomes "<brak>", so a comparison fails with readable text
    // instead of an exception from an empty optional.
    std::string _tresc(const fs::path& p) { return czytaj_plik(p).value_or("<brak>"); }

    testy::DomTestowy dom;
    // Three states: false is not running, true is running, and an empty optional means it cannot
    // be determined. The default false is the one that lets install and restore go ahead.
    std::optional<bool> dziala = false;
    Rekordbox rb{dom.sciezka(), [this] { return dziala; }};
};

TEST_F(UstawieniaRekordboxa, PodpiecieZmieniaTylkoWartoscIPrzywracaTylkoJa) {
    const auto plik = _zapisz(_ustawienia("en", ""));
    // The folder name holds & and quotes, which cannot stand raw inside a quoted XML attribute, so
    // a link written without escaping would fail the checks below.
    const auto xml = dom.sciezka() / "Sety & \"Remiksy\"" / "set.xml";
    testy::zapisz_tekst(xml, "<DJ_PLAYLISTS/>");

    auto w = rb.install(xml);
    EXPECT_TRUE(w.ok) << w.message;
    EXPECT_EQ(w.previous, "");
    EXPECT_EQ(w.settings_path, plik.string());
    // The backup must equal the file as it was before the link, byte for byte.
    EXPECT_EQ(_tresc(w.backup), _ustawienia("en", ""));
    // The expected text is built with the same form and only val changed. A settings file parsed
    // as XML and written out again would be likely to lose the CRLF ends or the bytes 0xff 0xfe,
    // and this comparison would show it.
    EXPECT_EQ(_tresc(plik), _ustawienia("en", escape_value(xml.string())));
    EXPECT_NE(_tresc(plik).find("Sety &amp; &quot;Remiksy&quot;"), std::string::npos);
    // Reading undoes the escaping: the result is the plain path, not the text with &amp; in it.
    EXPECT_EQ(rb.imported_library(), xml.string());

    // The same path again writes nothing.
    const auto czas = fs::last_write_time(plik);
    w = rb.install(xml);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.message, "playlista była już podpięta — odpal rekordbox");
    // Comparing contents would miss a rewrite with identical bytes; the unchanged modification
    // time shows that the file was not written again.
    EXPECT_EQ(fs::last_write_time(plik), czas);

    // The user changed the language since: restoring keeps that and puts back only our value.
    testy::zapisz_tekst(plik, _ustawienia("pl", escape_value(xml.string())));
    // The backup still says "en" while the file now says "pl". Copying the backup over the file
    // would bring "en" back, so restore has to take just the library value from it.
    w = rb.restore();
    EXPECT_TRUE(w.ok) << w.message;
    EXPECT_EQ(_tresc(plik), _ustawienia("pl", ""));
    // Restoring does not use the backup up; it stays on disk afterwards.
    EXPECT_TRUE(fs::exists(w.backup));
    EXPECT_EQ(rb.imported_library(), "");
}

// The backup is taken before the first change only: a second link keeps the original.
TEST_F(UstawieniaRekordboxa, KopiaZapasowaNigdyNieNadpisana) {
    // The value goes /stary.xml, then a.xml, then b.xml. The second install reports a.xml as
    // previous, yet the backup still holds /stary.xml, so one restore goes back two steps.
    const auto plik = _zapisz(_ustawienia("en", "/stary.xml"));
    testy::zapisz_tekst(dom.sciezka() / "a.xml", "x");
    testy::zapisz_tekst(dom.sciezka() / "b.xml", "x");
    ASSERT_TRUE(rb.install(dom.sciezka() / "a.xml").ok);
    const auto w = rb.install(dom.sciezka() / "b.xml");
    EXPECT_EQ(w.previous, (dom.sciezka() / "a.xml").string());
    EXPECT_EQ(_tresc(w.backup), _ustawienia("en", "/stary.xml"));
    ASSERT_TRUE(rb.restore().ok);
    EXPECT_EQ(_tresc(plik), _ustawienia("en", "/stary.xml"));
}

// Both folders hold a valid file with a different value, so the path and the value read must both
// come from the rekordbox7 folder.
TEST_F(UstawieniaRekordboxa, NowszaWersjaWygrywa) {
    _zapisz(_ustawienia("en", "/szostka.xml"), "rekordbox6");
    const auto siodemka = _zapisz(_ustawienia("en", "/siodemka.xml"), "rekordbox7");
    EXPECT_EQ(rb.settings_path(), siodemka);
    EXPECT_EQ(rb.imported_library(), "/siodemka.xml");
}

// Every refusal leaves the settings file as it was and says why in Polish.
TEST_F(UstawieniaRekordboxa, OdmowyNiczegoNieZapisuja) {
    const auto xml = dom.sciezka() / "set.xml";
    testy::zapisz_tekst(xml, "x");
    // Well-formed settings that lack bridgeImportedLibraryFile: there is no value to replace, and
    // none may be added.
    const std::string bez_pola = "<PROPERTIES>\r\n  <VALUE name=\"languageLocale\" val=\"en\"/>\r\n</PROPERTIES>\r\n";
    struct {
        const char* nazwa;
        std::optional<std::string> ustawienia;  // none: no settings file
        std::optional<bool> dziala;
        // true calls restore(), false calls install(xml).
        bool przywracanie;
        // true puts a backup next to the settings before the call; false also demands that the
        // refused call leaves none behind.
        bool kopia;
        std::string zdanie;
    } przypadki[] = {
        {"nie da się sprawdzić", _ustawienia("en", ""), std::nullopt, false, false,
         "automatyczne wstawianie działa na razie tylko na macOS"},
        {"brak ustawień", std::nullopt, false, false, false,
         "nie znalazłem ustawień rekordboxa — czy jest zainstalowany?"},
        {"uruchomiony", _ustawienia("en", ""), true, false, false,
         "rekordbox jest uruchomiony — zamknij go i kliknij ponownie (przy wyjściu nadpisuje własne ustawienia)"},
        {"bez pola", bez_pola, false, false, false,
         "ustawienia rekordboxa nie mają pola importowanej biblioteki — wskaż plik ręcznie w Preferencjach"},
        {"przywracanie bez ustawień", std::nullopt, false, true, false, "nie znalazłem ustawień rekordboxa"},
        {"przywracanie bez kopii", _ustawienia("en", "/x.xml"), false, true, false,
         "brak kopii zapasowej — nic do przywrócenia"},
        {"przywracanie przy uruchomionym", _ustawienia("en", "/x.xml"), true, true, true,
         "zamknij rekordbox przed przywracaniem ustawień"},
        {"przywracanie gdy nie da się sprawdzić", _ustawienia("en", "/x.xml"), std::nullopt, true, true,
         "automatyczne wstawianie działa na razie tylko na macOS"},
        {"kopia bez pola", _ustawienia("en", "/x.xml"), false, true, true,
         "kopia zapasowa nie ma pola importowanej biblioteki — nic do przywrócenia"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.nazwa);
        // Clears the settings and the backup of the previous case. A leftover backup would give
        // the case without one something to restore.
        fs::remove_all(dom.sciezka() / "Library");
        if (p.ustawienia) _zapisz(*p.ustawienia);
        // The sentence picks the contents: the case whose message starts with "kopia" gets a
        // backup without the library field, the others one with an empty value. The backup's name
        // is the settings path with .korvana-backup added.
        if (p.kopia)
            testy::zapisz_tekst(_plik().string() + ".korvana-backup",
                                p.zdanie.starts_with("kopia") ? bez_pola : _ustawienia("en", ""));
        dziala = p.dziala;
        const auto w = p.przywracanie ? rb.restore() : rb.install(xml);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.message, p.zdanie);
        // Cases that begin without settings have no earlier bytes to compare, so they are skipped
        // here.
        if (p.ustawienia) EXPECT_EQ(_tresc(_plik()), *p.ustawienia);
        if (!p.kopia) EXPECT_FALSE(fs::exists(_plik().string() + ".korvana-backup"));
    }
    // The last case left the program marked as not running; both conditions are set again so that
    // the absent playlist file is the one remaining reason to refuse.
    _zapisz(_ustawienia("en", ""));
    dziala = false;
    EXPECT_EQ(rb.install(dom.sciezka() / "nie-ma.xml").message,
              "brak pliku playlisty: " + (dom.sciezka() / "nie-ma.xml").string());
}

// Here the program cannot run: it is never reported running and nothing is linked.
TEST_F(UstawieniaRekordboxa, PoZaMacOSUczciwaOdmowa) {
#ifndef __APPLE__
    // Settings and playlist both exist, so neither can cause the refusal. On macOS the body is
    // compiled out and the test passes empty.
    _zapisz(_ustawienia("en", ""));
    testy::zapisz_tekst(dom.sciezka() / "set.xml", "x");
    // Built without the second argument, so it does not consult the fixture's dziala but relies on
    // the class's own check.
    const Rekordbox prawdziwy{dom.sciezka()};
    EXPECT_FALSE(prawdziwy.is_running());
    const auto w = prawdziwy.install(dom.sciezka() / "set.xml");
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.message, "automatyczne wstawianie działa na razie tylko na macOS");
    EXPECT_EQ(_tresc(_plik()), _ustawienia("en", ""));
#endif
}

// One set's own XML as the export writes it: tracks by id, its playlist by key.
std::string _set(const std::string& nazwa, const std::vector<std::pair<std::string, std::string>>& utwory) {
    // Names and locations are inserted unescaped, so callers must pass text that is valid inside
    // an XML attribute.
    std::string x = "<?xml version=\"1.0\"?>\n<DJ_PLAYLISTS Version=\"1.0.0\"><COLLECTION>";
    // Ids start at 7, so two tracks get 7 and 8. The merged file must number its tracks anew, and
    // a key copied unchanged would be noticed because the test expects 1.
    for (std::size_t i = 0; i < utwory.size(); ++i)
        x += "<TRACK TrackID=\"" + std::to_string(i + 7) + "\" Location=\"" + utwory[i].first + "\" AverageBpm=\"" +
             utwory[i].second + "\"><TEMPO Bpm=\"" + utwory[i].second + "\"/></TRACK>";
    x += "</COLLECTION><PLAYLISTS><NODE Type=\"0\" Name=\"ROOT\"><NODE Type=\"1\" Name=\"" + nazwa + "\">";
    // Writes the keys backwards, 8 then 7 for two tracks. The test i-- > 0 compares before it
    // decrements, so the unsigned index stops correctly at 0 and an empty set writes no key here.
    for (std::size_t i = utwory.size(); i-- > 0;) x += "<TRACK Key=\"" + std::to_string(i + 7) + "\"/>";
    // Key 99 belongs to no track in the collection; merging has to drop it instead of counting it.
    return x + "<TRACK Key=\"99\"/></NODE></NODE></PLAYLISTS></DJ_PLAYLISTS>";
}

// A, then B, then A again: B comes first, a shared track is listed once with A's latest data.
TEST_F(UstawieniaRekordboxa, WysylanieSetowLaczyJeWJedenPlik) {
    _zapisz(_ustawienia("en", ""));
    const auto a = dom.sciezka() / "A.xml", b = dom.sciezka() / "B.xml";
    testy::zapisz_tekst(a, _set("A", {{"file://localhost/wspolny.mp3", "120.00"}, {"file://localhost/a.mp3", "124.00"}}));
    testy::zapisz_tekst(b, _set("B", {{"file://localhost/wspolny.mp3", "100.00"}}));
    auto w = rb.install_set(a, "A");
    EXPECT_TRUE(w.ok) << w.message;
    EXPECT_EQ(w.message, "wysłano „A” — odpal rekordbox: w panelu bocznym „rekordbox xml” jest 1 set korvany");
    // The settings point to the merged file and not to A.xml, which is why later sets need no new
    // link.
    EXPECT_EQ(rb.imported_library(), polaczony_path().string());
    dziala = true;  // linked already: the settings are not touched, so it works while the program runs
    EXPECT_TRUE(rb.install_set(b, "B").ok);
    // A now has one track: a.mp3 is gone and the shared track has a new tempo, so the merged file
    // must be built from the current contents of A.xml.
    testy::zapisz_tekst(a, _set("A", {{"file://localhost/wspolny.mp3", "128.00"}}));
    w = rb.install_set(a, "A");
    // With the program running the message asks for a refresh instead of a start, and the count is
    // 2 because A was sent twice but is registered once.
    EXPECT_EQ(w.message, "wysłano „A” — w rekordboksie odśwież panel „rekordbox xml” (jest tam 2 sety korvany)");

    ordered_json rejestr;
    // B is inserted first because ordered_json keeps insertion order: sending A again must move it
    // behind B.
    rejestr["B"] = b.string();
    rejestr["A"] = a.string();
    EXPECT_EQ(ordered_json::parse(_tresc(rejestr_path())), rejestr);
    pugi::xml_document doc;
    ASSERT_TRUE(doc.load_file(polaczony_path().c_str()));
    const auto kolekcja = doc.child("DJ_PLAYLISTS").child("COLLECTION");
    // Three different entries were sent in total, but a.mp3 left with A's second version and
    // wspolny.mp3 is shared, so one track remains.
    EXPECT_STREQ(kolekcja.attribute("Entries").value(), "1");
    EXPECT_STREQ(kolekcja.child("TRACK").attribute("AverageBpm").value(), "128.00");
    EXPECT_STREQ(kolekcja.child("TRACK").child("TEMPO").attribute("Bpm").value(), "128.00");
    const auto korzen = doc.child("DJ_PLAYLISTS").child("PLAYLISTS").child("NODE");
    EXPECT_STREQ(korzen.attribute("Count").value(), "2");
    std::vector<std::string> listy;
    for (auto n : korzen.children("NODE")) {
        listy.push_back(n.attribute("Name").value());
        // Both playlists refer to the shared track by its new id 1, although each set's own file
        // called it 7.
        EXPECT_STREQ(n.child("TRACK").attribute("Key").value(), "1");
        // The count is 1 and not 2 because the dangling key 99 was left out.
        EXPECT_STREQ(n.attribute("Entries").value(), "1");
    }
    EXPECT_EQ(listy, (std::vector<std::string>{"B", "A"}));

    // A set whose own file is gone drops out at the next send.
    fs::remove(b);
    // B.xml no longer exists, so sending A rebuilds the register with A alone.
    rb.install_set(a, "A");
    EXPECT_EQ(ordered_json::parse(_tresc(rejestr_path())).size(), 1u);
}

// Polish needs three forms: 1 takes "set", numbers ending in 2 to 4 take "sety", the rest "setów".
// The teens are the exception, so 22 gives "sety" but 12 and 112 give "setów".
TEST(LiczbaSetow, PolskieFormy) {
    for (auto [n, tekst] : std::vector<std::pair<std::size_t, std::string>>{
             {1, "1 set korvany"}, {2, "2 sety korvany"}, {5, "5 setów korvany"}, {12, "12 setów korvany"},
             {22, "22 sety korvany"}, {112, "112 setów korvany"}})
        EXPECT_EQ(ile_setow(n), tekst);
}

}  // namespace
}  // namespace korvana::rekordbox
