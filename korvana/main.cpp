/*
 * Dispatches on the first argument: "analizuj" passes the remaining arguments to the analysis
 * command, another word is refused with status 2, and no argument starts the local web
 * application. That path settles the port first, because the browser address is built from it,
 * then arranges the browser or splash page, and last enters the server, whose result becomes the
 * exit status.
 */
#include <iostream>
#include <stdexcept>
#include <string>
#include <thread>

#include <unistd.h>

#include "korvana/analiza/analizuj.h"
#include "korvana/powloka/app.h"
#include "korvana/web/serwer.h"

namespace {

bool _ustawiona(const char* nazwa) {
    const char* v = std::getenv(nazwa);
    return v && *v;
}

int _uruchom_aplikacje() {
    using namespace korvana;
    int port = 0;
    try {
        port = app::port_ze_srodowiska().value_or(0);
    } catch (const std::invalid_argument& e) {
        std::cerr << "korvana: " << e.what() << '\n';
        return 2;
    }
    // No value and a value of 0 both end here with a free port.
    if (port == 0) port = app::_wolny_port();
    const std::string url = "http://127.0.0.1:" + std::to_string(port);
    if (_ustawiona("KORVANA_BEZ_PRZEGLADARKI")) {
        // no browser, no splash
    } else if (_ustawiona("KORVANA_BEZ_SPLASH")) {
        // Detached so that serve below can start meanwhile; url is copied because the thread may
        // outlive this scope.
        std::thread([url] { app::_otworz_gdy_odpowie(url); }).detach();
    } else {
        try {
            app::_otworz_splash(url);
        } catch (const std::exception& e) {
            std::cerr << "uwaga: nie udało się pokazać strony startowej (" << e.what() << ")\n";
        }
    }
    return web::serve(app::_folder_biblioteki(), "127.0.0.1", port);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::string(argv[1]) == "analizuj")
        return korvana::analizuj::polecenie({argv + 2, argv + argc}, std::cout, std::cerr, ::isatty(2), ::isatty(1));
    if (argc > 1) {
        std::cerr << "korvana: nieznane polecenie „" << argv[1] << "”\n";
        return 2;
    }
    return _uruchom_aplikacje();
}
