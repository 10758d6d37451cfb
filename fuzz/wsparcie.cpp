/*
 * Gives a fuzzing program its working folder, turns raw input bytes into an extension plus file
 * content, and writes the seed corpus on request. The folder is made on the first call of dom(),
 * which also points HOME at it and registers its removal. The start-up hook writes the seeds with
 * zapisz() and ends the process before an input runs. A folder or file that cannot be written
 * aborts the process.
 */
#include "fuzz/wsparcie.h"

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

namespace korvana::fuzz {

const fs::path& dom() {
    // Never destroyed: the clean-up at exit still needs it.
    static const fs::path* sciezka = [] {
        std::string wzor = (fs::temp_directory_path() / "korvana-fuzz-XXXXXX").string();
        if (!::mkdtemp(wzor.data())) {
            std::cerr << "nie można utworzyć folderu roboczego w " << fs::temp_directory_path() << '\n';
            std::abort();
        }
        ::setenv("HOME", wzor.c_str(), 1);
        // dom() is called again here, at exit, when the static is already set, so the lambda needs
        // no capture and atexit accepts it.
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(dom(), ec);
        });
        return new fs::path(wzor);
    }();
    return *sciezka;
}

void zapisz(const fs::path& plik, std::string_view tresc) {
    fs::create_directories(plik.parent_path());
    std::ofstream wy(plik, std::ios::binary | std::ios::trunc);
    wy.write(tresc.data(), static_cast<std::streamsize>(tresc.size()));
    if (!wy.flush()) {
        std::cerr << "nie można zapisać " << plik << '\n';
        std::abort();
    }
}

void oproznij(const fs::path& folder) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), koniec; !ec && it != koniec; it.increment(ec))
        fs::remove_all(it->path(), ec);
}

// Byte 10 gives 10 % 8 = 2, so .m4a; an empty input reads as an empty .mp3. The content is a view
// into `dane`, so it must not outlive the input.
PlikZWejscia plik_z_wejscia(const std::uint8_t* dane, std::size_t n) {
    constexpr std::size_t ILE = std::size(ROZSZERZENIA);
    if (n == 0) return {ROZSZERZENIA[0], {}};
    return {ROZSZERZENIA[dane[0] % ILE], tekst(dane + 1, n - 1)};
}

std::string z_rozszerzeniem(std::string_view rozszerzenie, std::string_view tresc) {
    std::size_t i = 0;
    while (ROZSZERZENIA[i] != rozszerzenie) ++i;  // only the program's own seeds call this
    return static_cast<char>(i) + std::string(tresc);
}

}  // namespace korvana::fuzz

// libFuzzer (and the standalone driver) call this before any input; here it
// only answers -ziarna=FOLDER.
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    constexpr std::string_view FLAGA = "-ziarna=";
    for (int i = 1; i < *argc; ++i) {
        const std::string_view arg = (*argv)[i];
        if (!arg.starts_with(FLAGA)) continue;
        const korvana::fuzz::fs::path folder(arg.substr(FLAGA.size()));
        for (const auto& ziarno : korvana::fuzz::ziarna()) korvana::fuzz::zapisz(folder / ziarno.nazwa, ziarno.tresc);
        std::exit(0);
    }
    return 0;
}
