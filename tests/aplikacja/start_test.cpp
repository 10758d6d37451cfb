#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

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
    int fd = -1;
    explicit ZajetyPort(int port) {
        fd = ::socket(AF_INET, SOCK_STREAM, 0);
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
    EXPECT_EQ(app::_folder_biblioteki(), home / "Music");
    config::save({{"library_folder", "~/Sety"}});  // saved but missing: falls back
    EXPECT_EQ(app::_folder_biblioteki(), home / "Music");
    std::filesystem::create_directories(home / "Sety");
    EXPECT_EQ(app::_folder_biblioteki(), home / "Sety");  // "~" expanded
    ZmiennaTestowa env("KORVANA_LIBRARY_FOLDER", (home / "Muzyka").string());
    EXPECT_EQ(app::_folder_biblioteki(), home / "Muzyka");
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
    for (const char* zly : {"abc", "80x", "70000", "0", "-5"}) {
        ZmiennaTestowa env("KORVANA_PORT", zly);
        EXPECT_THROW(app::port_ze_srodowiska(), std::invalid_argument) << zly;
    }
}

TEST(Start, StronaStartowaPrzechodziNaPanel) {
    auto html = app::splash_html("http://127.0.0.1:9999");
    EXPECT_NE(html.find("lang=\"pl\""), std::string::npos);
    EXPECT_NE(html.find("\"http://127.0.0.1:9999\""), std::string::npos);
    EXPECT_NE(html.find("uruchamiam"), std::string::npos);
    EXPECT_NE(html.find("serwer nie odpowiada — zamknij i uruchom ponownie"), std::string::npos);
}

// The program as a user starts it: the start line names the port and folder.
WynikProcesu _uruchom_na_chwile(const std::vector<std::string>& zmienne) {
    std::vector<std::string> argv = {"env"};
    argv.insert(argv.end(), zmienne.begin(), zmienne.end());
    argv.push_back("timeout");
    argv.push_back("--preserve-status");
    argv.push_back("-s");
    argv.push_back("INT");
    argv.push_back("2");
    argv.push_back(KORVANA_BIN);
    OpcjeProcesu opcje;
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
    if (zajety.fd >= 0) {
        EXPECT_NE(m[1], "8756");
    }
    EXPECT_EQ(m[2], (dom.sciezka() / "Muzyka").string());
    EXPECT_FALSE(std::filesystem::exists(dom.sciezka() / ".korvana" / "start.html"));
}

TEST(Start, NieliczbowyPortZatrzymujeStartZeZdaniem) {
    DomTestowy dom;
    auto w = _uruchom_na_chwile({"HOME=" + dom.sciezka().string(), "KORVANA_BEZ_PRZEGLADARKI=1", "KORVANA_PORT=abc"});
    EXPECT_EQ(w.kod, 2);
    EXPECT_NE(w.bledy.find("KORVANA_PORT"), std::string::npos);
}

}  // namespace
}  // namespace korvana
