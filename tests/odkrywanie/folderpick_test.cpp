/*
 * Turns the results of an external dialog program into an outcome, a path and a message, and
 * checks each of them without opening a window. Atrapa supplies a Wybieracz whose two callbacks
 * answer from its own fields. A test therefore fills those fields, calls wybierz_folder or
 * wybierz_plik, and then reads the recorded argument lists. The wynik helper builds the results
 * for a dialog program that did start.
 */
#include "korvana/odkrywanie/folderpick.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvana::odkrywanie {
namespace {

// A picker on a chosen system whose dialog program answers as told, recording what it was asked to run.
struct Atrapa {
    std::vector<std::string> programy;  // found on PATH
    WynikProcesu odpowiedz;
    std::vector<std::vector<std::string>> wywolania;
    double limit = 0;

    // Both lambdas capture this, so the Atrapa has to outlive the returned Wybieracz and stay in
    // place. They read programy and odpowiedz when called, so later changes to those fields still
    // count.
    Wybieracz wybieracz(bool macos) {
        Wybieracz w;
        w.macos = macos;
        w.jest_program = [this](std::string_view p) {
            return std::find(programy.begin(), programy.end(), p) != programy.end();
        };
        w.uruchom = [this](const std::vector<std::string>& argv, const OpcjeProcesu& o) {
            wywolania.push_back(argv);
            limit = o.limit_s;
            return odpowiedz;
        };
        return w;
    }
};

WynikProcesu wynik(int kod, std::string wyjscie, std::string bledy = {}) {
    WynikProcesu r;
    r.uruchomiony = true;
    r.kod = kod;
    r.wyjscie = std::move(wyjscie);
    r.bledy = std::move(bledy);
    return r;
}

TEST(Folderpick, BezOknaDialogowegoUczciweNiedostepneINicNieUruchamia) {
    Atrapa a;
    // programy is empty here, so neither Linux dialog program is found and nothing may be run.
    const auto w = a.wybieracz(false);
    EXPECT_FALSE(dostepny(w));
    const auto wybor = wybierz_folder(w);
    EXPECT_EQ(wybor.wynik, WynikWyboru::niedostepne);
    EXPECT_EQ(wybor.komunikat, "natywne okno wyboru działa na razie tylko na macOS");
    EXPECT_TRUE(a.wywolania.empty());
}

TEST(Folderpick, MacosPokazujeOknoZCudzyslowamiZamienionymi) {
    Atrapa a;
    // Only the final newline is stripped: the slash that ends the path stays in sciezka.
    a.odpowiedz = wynik(0, "/Users/dj/Muzyka/\n");
    const auto wybor = wybierz_folder(a.wybieracz(true), "Wskaż \"folder\"");
    EXPECT_EQ(wybor.wynik, WynikWyboru::wybrano);
    EXPECT_EQ(wybor.sciezka, "/Users/dj/Muzyka/");
    ASSERT_EQ(a.wywolania.size(), 1u);
    EXPECT_EQ(a.wywolania[0].at(0), "osascript");
    EXPECT_EQ(a.wywolania[0].at(1), "-e");
    // The prompt sits inside a double-quoted AppleScript string, which a double quote in the
    // caller's text would end early, so single quotes are expected in its place.
    EXPECT_EQ(a.wywolania[0].at(2),
              "tell application \"System Events\" to activate\n"
              "set f to choose folder with prompt \"Wskaż 'folder'\"\n"
              "return POSIX path of f");
    EXPECT_EQ(a.limit, 180.0);
}

TEST(Folderpick, LinuxUzywaZenityLubKdialog) {
    Atrapa a;
    a.odpowiedz = wynik(0, "/home/dj/muzyka\n");
    // With both programs present zenity wins; kdialog is used once it is the only one.
    a.programy = {"zenity", "kdialog"};
    EXPECT_EQ(wybierz_folder(a.wybieracz(false)).sciezka, "/home/dj/muzyka");
    EXPECT_EQ(a.wywolania.back(),
              (std::vector<std::string>{"zenity", "--file-selection", "--title=Wskaż folder z muzyką", "--directory"}));
    a.programy = {"kdialog"};
    // An empty prompt gives the default title checked below.
    EXPECT_EQ(wybierz_plik(a.wybieracz(false), "").wynik, WynikWyboru::wybrano);
    EXPECT_EQ(a.wywolania.back().at(0), "kdialog");
    EXPECT_EQ(a.wywolania.back().at(2), "Wskaż plik playlisty");
    EXPECT_EQ(a.wywolania.back().at(3), "--getopenfilename");
}

TEST(Folderpick, AnulowanieCzasINieudaneOtwarcie) {
    struct Przypadek {
        bool macos;
        WynikProcesu odpowiedz;
        WynikWyboru oczekiwany;
        std::string komunikat;
    };
    WynikProcesu za_dlugo = wynik(-1, "");
    za_dlugo.przekroczono_czas = true;
    WynikProcesu nie_wstal;
    nie_wstal.blad = "ENOENT";
    // Exit code 1 alone does not decide. On macOS the "User canceled" text makes it a
    // cancellation, while other error text means unavailable and is passed on trimmed. Exit code 0
    // with blank output holds no path, so it counts as a failure to open.
    const std::vector<Przypadek> przypadki = {
        {true, wynik(1, "", "execution error: User canceled. (-128)"), WynikWyboru::anulowano, "nie wybrano folderu"},
        {false, wynik(1, ""), WynikWyboru::anulowano, "nie wybrano folderu"},
        {true, za_dlugo, WynikWyboru::anulowano, "okno wyboru było otwarte za długo"},
        {true, wynik(1, "", "  brak ekranu \n"), WynikWyboru::niedostepne, "brak ekranu"},
        {true, wynik(0, "  "), WynikWyboru::niedostepne, "nie udało się otworzyć okna wyboru"},
        {false, nie_wstal, WynikWyboru::niedostepne, "nie udało się otworzyć okna wyboru"},
    };
    for (const auto& p : przypadki) {
        Atrapa a;
        // The rows with macos false need this: without a program on PATH they would end before
        // odpowiedz is used.
        a.programy = {"zenity"};
        a.odpowiedz = p.odpowiedz;
        const auto wybor = wybierz_folder(a.wybieracz(p.macos));
        EXPECT_EQ(wybor.wynik, p.oczekiwany) << p.komunikat;
        EXPECT_EQ(wybor.komunikat, p.komunikat);
        EXPECT_TRUE(wybor.sciezka.empty());
    }
}

}  // namespace
}  // namespace korvana::odkrywanie
