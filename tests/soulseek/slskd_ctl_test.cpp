/*
 * Runs the slskd control functions against real processes and local HTTP servers. The process
 * tests copy a small test daemon into place, start it through start(), and learn its pid from the
 * slskd.pid file it writes beside itself. From there they check the messages as well as which
 * processes are still alive. Waiting is done by polling, because a started or signalled process
 * reacts in its own time. The other tests cover how the executable, the config file and the API
 * key are found, and how status() climbs from unreachable to logged in.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "korvana/soulseek/instalator.h"
#include "korvana/soulseek/slskd_config.h"
#include "korvana/soulseek/slskd_ctl.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"
#include "tests/wsparcie/strony_testowe.h"
#include "tests/wsparcie/zegar_testowy.h"

// POSIX leaves this variable to be declared by the program itself. Obcy passes it on so that the
// child gets the environment of the test process.
extern char** environ;

namespace korvana::soulseek {
namespace {
namespace fs = std::filesystem;

// Signal 0 sends nothing and only asks whether the pid exists. A process that has ended but was
// not yet waited for still answers, so the state letter in /proc decides: "42 (slskd) Z 1" counts
// as ended. The search runs from the right because a program name may itself contain a bracket;
// two characters on from the last one stands the state.
bool zyje(pid_t pid) {
    if (::kill(pid, 0) != 0) return false;
    const auto stat = czytaj_plik("/proc/" + std::to_string(pid) + "/stat");
    return stat && (*stat)[stat->rfind(')') + 2] != 'Z';
}

// A real process starts and ends on its own time: the test waits for what it
// needs to see, with a generous cap so a fault fails instead of hanging.
template <class F>
bool az(F warunek) {
    // 1000 rounds of 10 ms give a cap of about ten seconds, plus the time the condition itself
    // takes.
    for (int i = 0; i < 1000; ++i) {
        if (warunek()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look after the last sleep, so a condition that came true during it still counts.
    return warunek();
}

// The pid the stand-in wrote into its folder, once it has written a new one.
pid_t pid_zastepcy(const fs::path& folder, pid_t poprzedni = 0) {
    // The result of az() is dropped on purpose: after a timeout the last value read is returned,
    // which is 0 when the file is missing or holds no number. Callers therefore compare the result
    // with 0 before using it.
    pid_t pid = 0;
    az([&] {
        const auto t = czytaj_plik(folder / "slskd.pid");
        // atoi stops at the newline and gives 0 for a file that was created but not filled yet, so
        // the polling goes on in that case.
        pid = t ? std::atoi(t->c_str()) : 0;
        return pid != 0 && pid != poprzedni;
    });
    return pid;
}

// A program of ours started directly (not through the code under test), ended at the end.
struct Obcy {
    pid_t pid = 0;
    Obcy(const fs::path& program, std::vector<std::string> argv) {
        // posix_spawn wants a null-terminated array of writable pointers. They point into the
        // strings of the by-value parameter, which stay alive until the constructor returns.
        std::vector<char*> a;
        for (auto& s : argv) a.push_back(s.data());
        a.push_back(nullptr);
        posix_spawn(&pid, program.c_str(), nullptr, nullptr, a.data(), environ);
    }
    // SIGKILL cannot be ignored, so the waitpid after it does not block for long, and it also
    // removes the ended child from the process table.
    ~Obcy() {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }
};

// Replaces the file if it exists and sets its mode to read, write and execute for the owner alone,
// so the copy can be started whatever the mode of the source was.
void kopiuj_program(const fs::path& z, const fs::path& do_) {
    fs::create_directories(do_.parent_path());
    fs::copy_file(z, do_, fs::copy_options::overwrite_existing);
    fs::permissions(do_, fs::perms::owner_all);
}

TEST(SlskdCtl, StartsStopsAndRestartsOnlyItsOwnDaemon) {
    // is_running() sees the whole machine, not just this test's folder. A real slskd would change
    // the expected messages, so the test steps aside.
    if (is_running()) GTEST_SKIP() << "another slskd runs on this machine";
    testy::DomTestowy dom;
    // With PATH cut down to the system folders, an slskd in one of the developer's own folders is
    // not picked up before the test installs its copy.
    testy::ZmiennaTestowa sciezka("PATH", "/usr/bin:/bin");
    EXPECT_EQ(stop().message, "slskd nie działa");
    EXPECT_EQ(start().message, "nie znalazłem slskd — zainstaluj go i wskaż ścieżkę w ustawieniach");

    const auto nasz = install_path();
    kopiuj_program(KORVANA_SLSKD_ZASTEPCA, nasz);
    EXPECT_EQ(find_binary(), nasz.string());
    const auto s = start();
    EXPECT_TRUE(s.ok);
    EXPECT_EQ(s.message, "slskd uruchomiony");
    // It runs in its own folder: the pid file lands beside the executable.
    const pid_t pierwszy = pid_zastepcy(nasz.parent_path());
    // Stops here if no pid came, since the checks further down ask about this very process.
    ASSERT_NE(pierwszy, 0);
    ASSERT_TRUE(az([] { return is_running(); }));
    EXPECT_EQ(start().message, "slskd już działa");

    // Another program that is named slskd but runs from elsewhere.
    const auto inny_program = dom.sciezka() / "inny" / "slskd";
    // The copy of sleep gets the right file name and, through argv[0], the right process name.
    // Only its path tells it apart from the installed daemon, which is the property under test.
    // 600 seconds outlast the test by far.
    kopiuj_program("/bin/sleep", inny_program);
    Obcy inny(inny_program, {"slskd", "600"});
    ASSERT_TRUE(az([&] { return zyje(inny.pid); }));

    // Restart: the old daemon has ended before the new one starts.
    const auto r = restart();
    EXPECT_TRUE(r.ok) << r.message;
    // The pid file still holds the first pid until the new daemon overwrites it, so the old value
    // is passed in to be waited past.
    const pid_t drugi = pid_zastepcy(nasz.parent_path(), pierwszy);
    EXPECT_NE(drugi, 0);
    // No polling here: once a second daemon has written its pid, the first one must already be
    // gone.
    EXPECT_FALSE(zyje(pierwszy));
    EXPECT_TRUE(zyje(inny.pid));

    const auto z = stop();
    EXPECT_TRUE(z.ok);
    EXPECT_EQ(z.message, "slskd zatrzymany");
    // The message is checked at once, while the process gets the usual ten seconds to disappear.
    EXPECT_TRUE(az([&] { return !zyje(drugi); }));
    EXPECT_TRUE(zyje(inny.pid));

    // Only the other program is left: it is refused, not stopped.
    const auto odmowa = stop();
    EXPECT_FALSE(odmowa.ok);
    EXPECT_EQ(odmowa.message,
              "działający slskd nie pochodzi z instalacji, którą zna korvana — zatrzymaj go tam, gdzie go uruchomiłeś");
    EXPECT_TRUE(zyje(inny.pid));
    // Nor is it ours when found only on PATH.
    testy::ZmiennaTestowa z_path("PATH", inny_program.parent_path().string() + ":/usr/bin:/bin");
    // With the installed copy gone, the lookup falls back to PATH and finds the foreign program.
    // Finding it there must not make it one that stop() may end.
    fs::remove(nasz);
    EXPECT_EQ(find_binary(), inny_program.string());
    EXPECT_FALSE(stop().ok);
    EXPECT_TRUE(zyje(inny.pid));
}

TEST(SlskdCtl, RestartReportsADaemonThatWouldNotEnd) {
    if (is_running()) GTEST_SKIP() << "another slskd runs on this machine";
    testy::DomTestowy dom;
    // The configured executable, away from the install location.
    const auto program = dom.sciezka() / "wlasny" / "slskd";
    kopiuj_program(KORVANA_SLSKD_ZASTEPCA, program);
    // Written before start(), so the daemon has it from its first moment. The rest of the test
    // needs a process that outlives the request to end.
    testy::zapisz_tekst(program.parent_path() / "ignoruj_term", "");
    testy::ZmiennaTestowa ustawienie("KORVANA_SLSKD_BINARY", program.string());
    ASSERT_TRUE(start().ok);
    const pid_t pid = pid_zastepcy(program.parent_path());
    ASSERT_NE(pid, 0);
    // The daemon is not expected to leave when asked, so it is killed on every way out of the
    // test, failed assertions included. The guard is made only after the pid proved non-zero,
    // because kill with pid 0 signals the whole process group of the test.
    struct Sprzatanie {
        pid_t pid;
        ~Sprzatanie() { ::kill(pid, SIGKILL); }
    } sprzatanie{pid};

    // restart() takes its clock as an argument, so the wait for the old daemon can run on test
    // time.
    testy::ZegarTestowy zegar;
    zegar.plyn_sam();
    const auto r = restart(zegar);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find("nie uruchamiam drugiego"), std::string::npos) << r.message;
    EXPECT_TRUE(zyje(pid));
    // A second daemon would have overwritten this file with its own pid, so the unchanged content
    // shows that none was started.
    EXPECT_EQ(*czytaj_plik(program.parent_path() / "slskd.pid"), std::to_string(pid) + "\n");
}

TEST(SlskdCtl, FindsTheExecutableAndTheKey) {
    testy::DomTestowy dom;
    testy::ZmiennaTestowa sciezka("PATH", "/usr/bin:/bin");
    // A setting pointing at a deleted file falls through to the install location.
    testy::ZmiennaTestowa ustawienie("KORVANA_SLSKD_BINARY", (dom.sciezka() / "usuniety").string());
    // Neither the configured path nor the install location exists yet. The answer is an empty
    // string, not the dead path from the setting.
    EXPECT_EQ(find_binary(), "");
    // Any executable will do here, because it is only looked up and never started.
    kopiuj_program("/bin/true", install_path());
    EXPECT_EQ(find_binary(), install_path().string());

    // No config file exists at this point, so the default place is named. Once one exists under
    // .config, the write path follows it, as checked below.
    EXPECT_EQ(config_write_path(), dom.sciezka() / "Library/Application Support/slskd/slskd.yml");
    const auto plik = dom.sciezka() / ".config/slskd/slskd.yml";
    const std::string hex48(48, 'a');
    fs::create_directories(plik.parent_path());
    // Surrounds the one usable key with near misses: a key outside api_keys, one that is too
    // short, one with blanks, one commented out, and one in a later section. The usable key is
    // unquoted and followed by a remark, which must not end up in the value.
    testy::zapisz_tekst(plik, "key: \"outsideoutsideoutside\"\nweb:\n  authentication:\n    api_keys:\n"
                              "      my:\n        key: " + hex48 + "  # mine\n"
                              "      short:\n        key: abc\n      blank:\n        key: \"with a blank inside\"\n"
                              "#     old:\n#       key: commentedoutcommentedout\n"
                              "directories:\n  key: afterafterafterafterafter\n");
    EXPECT_EQ(find_config(), plik.string());
    EXPECT_EQ(config_write_path(), plik);
    EXPECT_EQ(api_key_from_slskd_config(), hex48);

    // What the writer writes, the reader finds.
    const auto nowy = wygeneruj_klucz();
    zapisz_konfiguracje(plik, {nowy, "/m"});
    EXPECT_EQ(api_key_from_slskd_config(plik), nowy);
}

TEST(SlskdCtl, StatusWalksTheChain) {
    testy::DomTestowy dom;
    testy::ZmiennaTestowa sciezka("PATH", "/usr/bin:/bin");
    testy::UstawieniaSlskd u;
    u.api_key = "dobrydobrydobrydobry";
    u.zalogowany = false;
    testy::SlskdTestowy atrapa(u);
    // The trailing slash is deliberate: joining it with the API paths must still reach the server.
    testy::ZmiennaTestowa adres("KORVANA_SLSKD_URL", atrapa.url() + "/");
    struct Przypadek {
        const char* klucz;
        bool zalogowany, reachable, authorized, logged_in;
        std::string detail;
    };
    // The rows climb one step at a time: no key, a wrong key, the right key without a login, then
    // everything in place. The server answers throughout, so reachable stays true while the later
    // flags follow one by one.
    for (const auto& p : std::vector<Przypadek>{
             {"", false, true, false, false, "brak klucza API"},
             {"zly", false, true, false, false, "klucz API nie działa — wygeneruj go ponownie"},
             {"dobrydobrydobrydobry", false, true, true, false, "slskd działa, ale nie jest zalogowany do Soulseeka"},
             {"dobrydobrydobrydobry", true, true, true, true, "połączony z siecią Soulseek"},
         }) {
        SCOPED_TRACE(p.detail);
        testy::ZmiennaTestowa klucz("KORVANA_SLSKD_API_KEY", p.klucz);
        atrapa.zalogowany(p.zalogowany);
        const auto s = status();
        EXPECT_EQ(s.reachable, p.reachable);
        EXPECT_EQ(s.authorized, p.authorized);
        EXPECT_EQ(s.logged_in, p.logged_in);
        EXPECT_EQ(s.detail, p.detail);
    }
    {
        // A daemon whose network state cannot be read.
        testy::StronyTestowe strony;
        // The session answer is JSON and counts as authorized, while the HTML for the server state
        // cannot be parsed. That has to give a message of its own and not "not logged in", which
        // nobody has established. The base address also carries a path, which must be kept in
        // front of /api.
        strony.ustaw("/slskd/api/v0/session", "{}", "application/json");
        strony.ustaw("/slskd/api/v0/server", "<html>", "text/html");
        testy::ZmiennaTestowa inny("KORVANA_SLSKD_URL", "http://127.0.0.1:" + std::to_string(strony.port()) + "/slskd");
        const auto s = status();
        EXPECT_TRUE(s.authorized);
        EXPECT_FALSE(s.logged_in);
        EXPECT_EQ(s.detail, "slskd działa; nie udało się odczytać stanu sieci");
    }
    // Nothing is expected to listen on port 1, so the connection fails at once.
    testy::ZmiennaTestowa nikt("KORVANA_SLSKD_URL", "http://127.0.0.1:1");
    // With a real slskd running the detail text would differ, so these checks apply only without
    // one.
    if (!is_running()) {
        const auto s = status();
        EXPECT_FALSE(s.reachable);
        EXPECT_EQ(s.binary, "");
        EXPECT_EQ(s.detail, "slskd nie jest zainstalowany");
    }
}

}  // namespace
}  // namespace korvana::soulseek
