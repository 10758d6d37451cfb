// The slskd daemon driven over HTTP: a stand-in executable at the install
// location is started, reported, restarted and stopped; failures answer 200
// with ok false, and the API key never appears in an answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "korvana/soulseek/slskd_ctl.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"

namespace korvana {
namespace {
namespace fs = std::filesystem;

// The stand-in's process id once it has written one other than `poprzedni`
// (a real process starts on its own time; capped so a fault fails, not hangs).
pid_t pid_zastepcy(const fs::path& folder, pid_t poprzedni = 0) {
    for (int i = 0; i < 1000; ++i) {
        const auto t = czytaj_plik(folder / "slskd.pid");
        const pid_t pid = t ? std::atoi(t->c_str()) : 0;
        if (pid != 0 && pid != poprzedni) return pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

TEST(SlskdCtlApi, StartStatusRestartStop) {
    if (soulseek::is_running()) GTEST_SKIP() << "another slskd runs on this machine";
    const std::string klucz = "klucz-korvany-0123456789";
    testy::UstawieniaSlskd u;
    u.api_key = klucz;
    testy::SlskdTestowy atrapa(u);
    testy::ZmiennaTestowa adres("KORVANA_SLSKD_URL", atrapa.url());
    testy::ZmiennaTestowa k("KORVANA_SLSKD_API_KEY", klucz);
    testy::ZmiennaTestowa sciezka("PATH", "/usr/bin:/bin");
    testy::SerwerTestowy s;
    std::string slyszane;
    auto post = [&](const std::string& sciezka) {
        const auto r = s.klient().Post(sciezka);
        EXPECT_TRUE(r && r->status == 200) << sciezka;
        if (!r) return json{};
        slyszane += r->body;
        return parsuj(r->body);
    };

    EXPECT_EQ(post("/api/slskd/start"),
              (json{{"ok", false}, {"message", "nie znalazłem slskd — zainstaluj go i wskaż ścieżkę w ustawieniach"}}));
    const auto program = soulseek::install_path();
    fs::create_directories(program.parent_path());
    fs::copy_file(KORVANA_SLSKD_ZASTEPCA, program);

    EXPECT_EQ(post("/api/slskd/start"), (json{{"ok", true}, {"message", "slskd uruchomiony"}}));
    const pid_t pierwszy = pid_zastepcy(program.parent_path());
    ASSERT_NE(pierwszy, 0);
    struct Sprzatanie {
        ~Sprzatanie() { soulseek::stop(); }
    } sprzatanie;
    const auto r = s.klient().Get("/api/slskd/status");
    ASSERT_TRUE(r);
    slyszane += r->body;
    EXPECT_EQ(parsuj(r->body), (json{{"binary", program.string()},
                                     {"running", true},
                                     {"reachable", true},
                                     {"authorized", true},
                                     {"logged_in", true},
                                     {"detail", "połączony z siecią Soulseek"}}));

    EXPECT_EQ(post("/api/slskd/restart"), (json{{"ok", true}, {"message", "slskd uruchomiony"}}));
    const pid_t drugi = pid_zastepcy(program.parent_path(), pierwszy);
    ASSERT_NE(drugi, 0);
    EXPECT_NE(::kill(pierwszy, 0), 0);
    EXPECT_EQ(post("/api/slskd/stop"), (json{{"ok", true}, {"message", "slskd zatrzymany"}}));
    EXPECT_EQ(slyszane.find(klucz), std::string::npos);
}

}  // namespace
}  // namespace korvana
