// Linking our XML into the DJ program's settings file in a temporary home:
// one value replaced, every other byte kept, honest refusals.
#include <gtest/gtest.h>

#include "korvana/dj/rekordbox.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::rekordbox {
namespace {

namespace fs = std::filesystem;

// Its settings form: CRLF lines, other values around ours and a byte that is not UTF-8.
std::string _ustawienia(const std::string& jezyk, const std::string& wartosc) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<PROPERTIES>\r\n"
           "  <VALUE name=\"languageLocale\" val=\"" + jezyk + "\"/>\r\n"
           "  <VALUE name=\"bridgeImportedLibraryFile\" val=\"" + wartosc + "\"/>\r\n"
           "  <VALUE name=\"note\" val=\"\xff\xfe\"/>\r\n</PROPERTIES>\r\n";
}

class UstawieniaRekordboxa : public ::testing::Test {
protected:
    fs::path _plik(const char* wersja = "rekordbox6") {
        return dom.sciezka() / "Library" / "Application Support" / "Pioneer" / wersja / "rekordbox3.settings";
    }
    fs::path _zapisz(const std::string& tresc, const char* wersja = "rekordbox6") {
        fs::create_directories(_plik(wersja).parent_path());
        testy::zapisz_tekst(_plik(wersja), tresc);
        return _plik(wersja);
    }
    std::string _tresc(const fs::path& p) { return czytaj_plik(p).value_or("<brak>"); }

    testy::DomTestowy dom;
    std::optional<bool> dziala = false;
    Rekordbox rb{dom.sciezka(), [this] { return dziala; }};
};

TEST_F(UstawieniaRekordboxa, PodpiecieZmieniaTylkoWartoscIPrzywracaTylkoJa) {
    const auto plik = _zapisz(_ustawienia("en", ""));
    const auto xml = dom.sciezka() / "Sety & \"Remiksy\"" / "set.xml";
    testy::zapisz_tekst(xml, "<DJ_PLAYLISTS/>");

    auto w = rb.install(xml);
    EXPECT_TRUE(w.ok) << w.message;
    EXPECT_EQ(w.previous, "");
    EXPECT_EQ(w.settings_path, plik.string());
    EXPECT_EQ(_tresc(w.backup), _ustawienia("en", ""));
    EXPECT_EQ(_tresc(plik), _ustawienia("en", escape_value(xml.string())));
    EXPECT_NE(_tresc(plik).find("Sety &amp; &quot;Remiksy&quot;"), std::string::npos);
    EXPECT_EQ(rb.imported_library(), xml.string());

    // The same path again writes nothing.
    const auto czas = fs::last_write_time(plik);
    w = rb.install(xml);
    EXPECT_TRUE(w.ok);
    EXPECT_EQ(w.message, "playlista była już podpięta — odpal rekordbox");
    EXPECT_EQ(fs::last_write_time(plik), czas);

    // The user changed the language since: restoring keeps that and puts back only our value.
    testy::zapisz_tekst(plik, _ustawienia("pl", escape_value(xml.string())));
    w = rb.restore();
    EXPECT_TRUE(w.ok) << w.message;
    EXPECT_EQ(_tresc(plik), _ustawienia("pl", ""));
    EXPECT_TRUE(fs::exists(w.backup));
    EXPECT_EQ(rb.imported_library(), "");
}

// The backup is taken before the first change only: a second link keeps the original.
TEST_F(UstawieniaRekordboxa, KopiaZapasowaNigdyNieNadpisana) {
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
    const std::string bez_pola = "<PROPERTIES>\r\n  <VALUE name=\"languageLocale\" val=\"en\"/>\r\n</PROPERTIES>\r\n";
    struct {
        const char* nazwa;
        std::optional<std::string> ustawienia;  // none: no settings file
        std::optional<bool> dziala;
        bool przywracanie;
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
        fs::remove_all(dom.sciezka() / "Library");
        if (p.ustawienia) _zapisz(*p.ustawienia);
        if (p.kopia)
            testy::zapisz_tekst(_plik().string() + ".korvana-backup",
                                p.zdanie.starts_with("kopia") ? bez_pola : _ustawienia("en", ""));
        dziala = p.dziala;
        const auto w = p.przywracanie ? rb.restore() : rb.install(xml);
        EXPECT_FALSE(w.ok);
        EXPECT_EQ(w.message, p.zdanie);
        if (p.ustawienia) EXPECT_EQ(_tresc(_plik()), *p.ustawienia);
        if (!p.kopia) EXPECT_FALSE(fs::exists(_plik().string() + ".korvana-backup"));
    }
    _zapisz(_ustawienia("en", ""));
    dziala = false;
    EXPECT_EQ(rb.install(dom.sciezka() / "nie-ma.xml").message,
              "brak pliku playlisty: " + (dom.sciezka() / "nie-ma.xml").string());
}

// Here the program cannot run: it is never reported running and nothing is linked.
TEST_F(UstawieniaRekordboxa, PoZaMacOSUczciwaOdmowa) {
#ifndef __APPLE__
    _zapisz(_ustawienia("en", ""));
    testy::zapisz_tekst(dom.sciezka() / "set.xml", "x");
    const Rekordbox prawdziwy{dom.sciezka()};
    EXPECT_FALSE(prawdziwy.is_running());
    const auto w = prawdziwy.install(dom.sciezka() / "set.xml");
    EXPECT_FALSE(w.ok);
    EXPECT_EQ(w.message, "automatyczne wstawianie działa na razie tylko na macOS");
    EXPECT_EQ(_tresc(_plik()), _ustawienia("en", ""));
#endif
}

}  // namespace
}  // namespace korvana::rekordbox
