// The fake slskd as a program of its own, for browser tests that run it beside
// the real server: `slskd_atrapa SCENARIOS.json [PORT]` prints the port it
// listens on and serves until SIGTERM or SIGINT.
#include <csignal>
#include <fstream>
#include <iostream>

#include "tests/wsparcie/slskd_testowy.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::cerr << "użycie: slskd_atrapa SCENARIUSZE.json [PORT]\n";
        return 2;
    }
    // Blocked before the server's threads start, so only sigwait sees them.
    sigset_t sygnaly;
    sigemptyset(&sygnaly);
    sigaddset(&sygnaly, SIGTERM);
    sigaddset(&sygnaly, SIGINT);
    pthread_sigmask(SIG_BLOCK, &sygnaly, nullptr);

    std::ifstream plik(argv[1]);
    const auto j = korvana::json::parse(plik, nullptr, false);
    if (j.is_discarded() || !j.is_object()) {
        std::cerr << "scenariusze nie są obiektem JSON\n";
        return 2;
    }
    korvana::testy::SlskdTestowy atrapa(j.get<korvana::testy::UstawieniaSlskd>(), korvana::zegar_systemowy(),
                                        argc == 3 ? std::stoi(argv[2]) : 0);
    std::cout << atrapa.port() << std::endl;
    int sygnal = 0;
    sigwait(&sygnaly, &sygnal);
    return 0;
}
