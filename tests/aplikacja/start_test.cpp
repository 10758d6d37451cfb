/*
 * Checks how the program chooses its port and library folder and what it tells the user about
 * them. The first tests call the app functions directly inside a test home; the later ones run the
 * built binary for two seconds through _uruchom_na_chwile and match its output and exit code.
 * ZajetyPort occupies the usual port so that the fallback has to happen. Folder tests build up
 * directories and settings step by step, so the order of their steps matters.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>

#include "korvana/powloka/app.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/proces.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

using testy::DomTestowy;
using testy::ZmiennaTestowa;

// Holds a loopback port for the test's life.
struct ZajetyPort {
    // Stays -1 when the port could not be taken; tests must look at it before relying on the port
    // being held.
    int fd = -1;
    explicit ZajetyPort(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
        // Lets the bind succeed while old connections linger in TIME_WAIT. On Linux a port with a
        // live listener is still refused.
        int tak = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &tak, sizeof tak);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~ZajetyPort() {
        if (fd >= 0) ::close(fd);
    }
};

TEST(Start, WolnyPortOmijaZajety) {
    ZajetyPort zajety(8756);
    // A failed bind means this test does not control the port, so it skips instead of asserting on
    // a state it did not set up.
    if (zajety.fd < 0) GTEST_SKIP() << "8756 zajęty przez kogoś innego";
    int port = app::_wolny_port(8756);
    EXPECT_NE(port, 8756);
    EXPECT_GT(port, 0);
}

TEST(Start, WyborFolderuBiblioteki) {
    DomTestowy dom;
    auto home = dom.sciezka();
    EXPECT_EQ(app::_folder_biblioteki(), home);  // nothing exists: home itself
    std::filesystem::create_directories(home / "Muzyka");
    EXPECT_EQ(app::_folder_biblioteki(), home / "Muzyka");
    std::filesystem::create_directories(home / "Music");
    // Both folders exist now, and Music wins over Muzyka.
    EXPECT_EQ(app::_folder_biblioteki(), home / "Music");
    config::save({{"library_folder", "~/Sety"}});  // saved but missing: falls back
    EXPECT_EQ(app::_folder_biblioteki(), home / "Music");
    std::filesystem::create_directories(home / "Sety");
    EXPECT_EQ(app::_folder_biblioteki(), home / "Sety");  // "~" expanded
    // The environment variable beats the saved folder, which exists at this point and would
    // otherwise be chosen.
    ZmiennaTestowa env("KORVANA_LIBRARY_FOLDER", (home / "Muzyka").string());
    EXPECT_EQ(app::_folder_biblioteki(), home / "Muzyka");
}

TEST(Start, UwagaOBrakujacymFolderze) {
    DomTestowy dom;
    const auto home = dom.sciezka();
    EXPECT_EQ(app::uwaga_o_folderze(home), std::nullopt);  // nothing saved: the default is no surprise
    config::save({{"library_folder", "~/Dysk/Sety"}});
    // The sentence names the expanded path, not the "~" form that was saved, followed by the
    // folder passed in as the one in use.
    EXPECT_EQ(app::uwaga_o_folderze(home), "ustawiony folder biblioteki " + (home / "Dysk/Sety").string() +
                                               " nie istnieje — używam folderu " + home.string());
    std::filesystem::create_directories(home / "Dysk" / "Sety");
    EXPECT_EQ(app::uwaga_o_folderze(home), std::nullopt);
    // The saved folder exists by now, so the note can come only from the variable, which takes
    // precedence here too.
    ZmiennaTestowa env("KORVANA_LIBRARY_FOLDER", "/nie/ma/takiego");
    EXPECT_NE(app::uwaga_o_folderze(home), std::nullopt);
}

TEST(Start, PortZeSrodowiska) {
    {
        ZmiennaTestowa env("KORVANA_PORT", "");
        EXPECT_FALSE(app::port_ze_srodowiska());
    }
    {
        ZmiennaTestowa env("KORVANA_PORT", "9123");
        EXPECT_EQ(app::port_ze_srodowiska(), 9123);
    }
    // "80x" begins with a valid number, so the whole text has to be parsed. 70000 is above the
    // highest port, 65535, and 0 and -5 are below the lowest accepted one.
    for (const char* zly : {"abc", "80x", "70000", "0", "-5"}) {
        ZmiennaTestowa env("KORVANA_PORT", zly);
        EXPECT_THROW(app::port_ze_srodowiska(), std::invalid_argument) << zly;
    }
}

TEST(Start, StronaStartowaPrzechodziNaPanel) {
    auto html = app::splash_html("http://127.0.0.1:9999");
    EXPECT_NE(html.find("lang=\"pl\""), std::string::npos);
    // The address must appear inside double quotes; the rest of the page's layout is left free.
    EXPECT_NE(html.find("\"http://127.0.0.1:9999\""), std::string::npos);
    EXPECT_NE(html.find("uruchamiam"), std::string::npos);
    EXPECT_NE(html.find("serwer nie odpowiada — zamknij i uruchom ponownie"), std::string::npos);
}

// The program as a user starts it: the start line names the port and folder.
WynikProcesu _uruchom_na_chwile(const std::vector<std::string>& zmienne) {
    // env sets the variables for the child alone, leaving the test process untouched.
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), zmienne.begin(), zmienne.end());
    argv.push_back("timeout");
    // Without this option timeout would report 124 after sending the signal, hiding the program's
    // own exit code.
    argv.push_back("--preserve-status");
    argv.push_back("-s");
    argv.push_back("INT");
    argv.push_back("2");
    argv.push_back(KORVANA_BIN);
    OpcjeProcesu opcje;
    // timeout sends SIGINT once, after 2 s, and has no follow-up kill here, so a program that
    // ignored it would run on. This is the outer limit.
    opcje.limit_s = 30;
    return uruchom_proces(argv, opcje);
}

TEST(Start, LiniaStartowaProgramu) {
    DomTestowy dom;
    std::filesystem::create_directories(dom.sciezka() / "Muzyka");
    ZajetyPort zajety(8756);
    auto w = _uruchom_na_chwile({"HOME=" + dom.sciezka().string(), "KORVANA_BEZ_PRZEGLADARKI=1", "KORVANA_PORT="});
    ASSERT_TRUE(w.uruchomiony);
    EXPECT_EQ(w.kod, 0) << w.bledy;  // SIGINT ends it cleanly
    std::smatch m;
    ASSERT_TRUE(std::regex_search(w.wyjscie, m,
                                  std::regex(R"(korvana — dashboard: http://127\.0\.0\.1:(\d+)  \(folder: (.*)\)\n)")))
        << w.wyjscie;
    // If something else held the port, it may have been released since, so the number is compared
    // only when this test held it.
    if (zajety.fd >= 0) {
        EXPECT_NE(m[1], "8756");
    }
    EXPECT_EQ(m[2], (dom.sciezka() / "Muzyka").string());
    EXPECT_FALSE(std::filesystem::exists(dom.sciezka() / ".korvana" / "start.html"));
}

// A start after trouble: the folder asked for is gone and killed writes left
// temporary files behind. The start line stays as it is; one more line says
// which folder serves instead, and the stale temporary files are gone.
TEST(Start, StartPoKlopotach) {
    DomTestowy dom;
    const auto home = dom.sciezka();
    const auto muzyka = (home / "Muzyka").string();
    std::filesystem::create_directories(muzyka);
    // Backdated by 30 minutes, so the files cannot be taken for writes still in progress.
    const auto stary = std::filesystem::file_time_type::clock::now() - std::chrono::minutes(30);
    // The names share one shape: a dot, the target's name, a ten-character part and ".tmp". The
    // third has two leading dots because its target starts with one. The places cover the state
    // folder, its cache, the library root and a nested folder.
    const std::vector<std::filesystem::path> porzucone{
        home / ".korvana" / ".hotcue.json.a1b2c3d4e5.tmp",
        home / ".korvana" / "cache" / ".harmonic.json.a1b2c3d4e5.tmp",
        home / "Muzyka" / "Album" / "_korvana_kosz" / "..korvana_kosz.json.a1b2c3d4e5.tmp",
        home / "Muzyka" / ".kt.xml.a1b2c3d4e5.tmp",
    };
    for (const auto& p : porzucone) {
        testy::zapisz_tekst(p, "{");
        std::filesystem::last_write_time(p, stary);
    }
    // Just as old, hidden and ending in ".tmp", but without the ten-character part: a user's own
    // file that the cleaning must leave alone.
    testy::zapisz_tekst(home / "Muzyka" / ".notatki.tmp", "moje");
    std::filesystem::last_write_time(home / "Muzyka" / ".notatki.tmp", stary);

    auto w = _uruchom_na_chwile({"HOME=" + home.string(), "KORVANA_BEZ_PRZEGLADARKI=1",
                                 "KORVANA_PORT=", "KORVANA_LIBRARY_FOLDER=" + (home / "Dysk").string()});
    ASSERT_TRUE(w.uruchomiony);
    EXPECT_EQ(w.kod, 0) << w.bledy;
    // The match runs across the line break, so the note has to follow the start line directly.
    EXPECT_NE(w.wyjscie.find("  (folder: " + muzyka + ")\n  uwaga: ustawiony folder biblioteki " +
                             (home / "Dysk").string() + " nie istnieje — używam folderu " + muzyka + "\n"),
              std::string::npos)
        << w.wyjscie;
    for (const auto& p : porzucone) EXPECT_FALSE(std::filesystem::exists(p)) << p;
    EXPECT_TRUE(std::filesystem::exists(home / "Muzyka" / ".notatki.tmp"));

    // A damaged settings file: the folder falls back as before, but not silently.
    testy::zapisz_tekst(home / ".korvana" / "config.json", R"({"library_folder": )");
    w = _uruchom_na_chwile(
        {"HOME=" + home.string(), "KORVANA_BEZ_PRZEGLADARKI=1", "KORVANA_PORT=", "KORVANA_LIBRARY_FOLDER="});
    EXPECT_NE(w.wyjscie.find("  (folder: " + muzyka + ")\n"), std::string::npos) << w.wyjscie;
    // This warning goes to the error stream, unlike the folder note. The match stops at the hyphen
    // because the rest of the set-aside name is not pinned.
    EXPECT_NE(w.bledy.find("uwaga: plik stanu " + (home / ".korvana" / "config.json").string() +
                           " — plik uszkodzony, odłożono jako config.json.uszkodzony-"),
              std::string::npos)
        << w.bledy;
}

TEST(Start, NieliczbowyPortZatrzymujeStartZeZdaniem) {
    DomTestowy dom;
    auto w = _uruchom_na_chwile({"HOME=" + dom.sciezka().string(), "KORVANA_BEZ_PRZEGLADARKI=1", "KORVANA_PORT=abc"});
    // The program stops before the two seconds are up, so timeout passes its exit code 2 through.
    EXPECT_EQ(w.kod, 2);
    EXPECT_NE(w.bledy.find("KORVANA_PORT"), std::string::npos);
}

}  // namespace
}  // namespace korvana
