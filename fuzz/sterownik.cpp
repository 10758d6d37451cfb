// Runs a fuzzing program's input function where libFuzzer is not available
// (compilers other than clang). It runs every input file given (and every
// file in the folders given), then random inputs and mutations of those
// (bit flips, byte insertions and deletions, interesting values, splices),
// with no coverage feedback. An input that kills the process under the
// sanitizers is saved first as PREFIX crash-N.
//
//   fuzz_<name> [-runs=N] [-max_total_time=S] [-seed=N] [-max_len=N] [-artifact_prefix=P] [FOLDER|FILE]...
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#if __has_include(<sanitizer/common_interface_defs.h>)
#include <sanitizer/common_interface_defs.h>
#define KORVANA_SANITIZER_CALLBACK 1
#endif

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using Wejscie = std::vector<std::uint8_t>;

struct Opcje {
    std::uint64_t przebiegi = 0;  // after parsing: 10000 when neither limit is given, else unlimited unless given
    std::uint64_t sekundy = 0;    // 0: no time limit
    std::uint64_t ziarno = 0;
    std::size_t maks_dlugosc = 4096;
    std::string prefiks;
    std::vector<std::filesystem::path> wejscia;
};

// The input under test, saved by the death callback; plain memory so the
// callback allocates nothing.
Wejscie biezace;
char plik_awarii[4096];

void zapisz_awarie() {
    const int fd = ::open(plik_awarii, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0) return;
    std::size_t zapisane = 0;
    while (zapisane < biezace.size()) {
        const auto n = ::write(fd, biezace.data() + zapisane, biezace.size() - zapisane);
        if (n <= 0) break;
        zapisane += static_cast<std::size_t>(n);
    }
    ::close(fd);
    const char komunikat[] = "\nsterownik: wejście, które zakończyło proces, zapisano w ";
    (void)!::write(2, komunikat, sizeof komunikat - 1);
    (void)!::write(2, plik_awarii, std::strlen(plik_awarii));
    (void)!::write(2, "\n", 1);
}

void uruchom(const Wejscie& wejscie, std::uint64_t numer, const std::string& prefiks) {
    biezace = wejscie;
    std::snprintf(plik_awarii, sizeof plik_awarii, "%scrash-%llu", prefiks.c_str(),
                  static_cast<unsigned long long>(numer));
    // A copy of exactly the input's size, so reads past its end are caught.
    std::unique_ptr<std::uint8_t[]> kopia(new std::uint8_t[std::max<std::size_t>(wejscie.size(), 1)]);
    std::copy(wejscie.begin(), wejscie.end(), kopia.get());
    LLVMFuzzerTestOneInput(kopia.get(), wejscie.size());
}

Opcje czytaj_opcje(int argc, char** argv) {
    Opcje o;
    bool sa_przebiegi = false;
    auto liczba = [](std::string_view arg, std::string_view flaga, auto& cel) {
        if (!arg.starts_with(flaga)) return false;
        cel = static_cast<std::remove_reference_t<decltype(cel)>>(std::strtoull(arg.data() + flaga.size(), nullptr, 10));
        return true;
    };
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (liczba(arg, "-runs=", o.przebiegi)) {
            sa_przebiegi = true;
            continue;
        }
        if (liczba(arg, "-max_total_time=", o.sekundy) ||
            liczba(arg, "-seed=", o.ziarno) || liczba(arg, "-max_len=", o.maks_dlugosc))
            continue;
        if (arg.starts_with("-artifact_prefix=")) {
            o.prefiks = arg.substr(std::strlen("-artifact_prefix="));
        } else if (arg.starts_with("-")) {
            std::cerr << "sterownik: pomijam nieznaną opcję " << arg << '\n';
        } else {
            o.wejscia.emplace_back(arg);
        }
    }
    if (!sa_przebiegi) o.przebiegi = o.sekundy > 0 ? UINT64_MAX : 10000;
    return o;
}

Wejscie czytaj(const std::filesystem::path& plik) {
    std::ifstream we(plik, std::ios::binary);
    return Wejscie(std::istreambuf_iterator<char>(we), {});
}

std::vector<Wejscie> czytaj_wejscia(const std::vector<std::filesystem::path>& sciezki) {
    std::vector<Wejscie> wynik;
    for (const auto& sciezka : sciezki) {
        std::error_code ec;
        if (std::filesystem::is_directory(sciezka, ec)) {
            std::vector<std::filesystem::path> pliki;
            for (const auto& wpis : std::filesystem::directory_iterator(sciezka, ec))
                if (wpis.is_regular_file(ec)) pliki.push_back(wpis.path());
            std::sort(pliki.begin(), pliki.end());  // the same order, so a seed repeats a run
            for (const auto& plik : pliki) wynik.push_back(czytaj(plik));
        } else {
            wynik.push_back(czytaj(sciezka));
        }
    }
    return wynik;
}

class Mutator {
public:
    Mutator(std::uint64_t ziarno, std::size_t maks) : los_(ziarno), maks_(std::max<std::size_t>(maks, 1)) {}

    Wejscie losowe() {
        Wejscie w(ponizej(std::min<std::size_t>(maks_, 256) + 1));
        for (auto& b : w) b = static_cast<std::uint8_t>(ponizej(256));
        return w;
    }

    // One to eight changes to a copy of `w`; `inne` gives material to splice in.
    Wejscie zmien(Wejscie w, const std::vector<Wejscie>& inne) {
        const std::size_t zmian = 1 + ponizej(8);
        for (std::size_t i = 0; i < zmian; ++i) zmien_raz(w, inne);
        if (w.size() > maks_) w.resize(maks_);
        return w;
    }

private:
    std::size_t ponizej(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(los_() % n); }

    void zmien_raz(Wejscie& w, const std::vector<Wejscie>& inne) {
        static constexpr std::uint32_t CIEKAWE[] = {0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF,
                                                    0x80000000, 0xFFFFFFFF};
        const std::size_t poz = ponizej(w.size() + 1);
        switch (ponizej(w.empty() ? 2 : 7)) {
            case 0:  // insert random bytes
                w.insert(w.begin() + static_cast<std::ptrdiff_t>(poz), 1 + ponizej(4),
                         static_cast<std::uint8_t>(ponizej(256)));
                break;
            case 1: {  // splice a piece of another input in
                if (inne.empty()) break;
                const auto& zrodlo = inne[ponizej(inne.size())];
                const std::size_t od = ponizej(zrodlo.size() + 1);
                const std::size_t ile = ponizej(std::min<std::size_t>(zrodlo.size() - od, 64) + 1);
                w.insert(w.begin() + static_cast<std::ptrdiff_t>(poz), zrodlo.begin() + static_cast<std::ptrdiff_t>(od),
                         zrodlo.begin() + static_cast<std::ptrdiff_t>(od + ile));
                break;
            }
            case 2:  // flip a bit
                w[ponizej(w.size())] ^= static_cast<std::uint8_t>(1u << ponizej(8));
                break;
            case 3:  // set a random byte
                w[ponizej(w.size())] = static_cast<std::uint8_t>(ponizej(256));
                break;
            case 4: {  // delete a range
                const std::size_t od = ponizej(w.size());
                const std::size_t ile = 1 + ponizej(std::min<std::size_t>(w.size() - od, 16));
                w.erase(w.begin() + static_cast<std::ptrdiff_t>(od), w.begin() + static_cast<std::ptrdiff_t>(od + ile));
                break;
            }
            case 5: {  // an interesting value, 1, 2 or 4 bytes, either byte order
                const std::uint32_t v = CIEKAWE[ponizej(std::size(CIEKAWE))];
                const std::size_t bajtow = std::size_t{1} << ponizej(3);
                const bool duzy = ponizej(2) == 1;
                for (std::size_t i = 0; i < bajtow && poz + i < w.size(); ++i) {
                    const std::size_t przesuniecie = 8 * (duzy ? bajtow - 1 - i : i);
                    w[poz + i] = static_cast<std::uint8_t>((v >> przesuniecie) & 0xFF);
                }
                break;
            }
            case 6: {  // copy a piece of the input over another place
                const std::size_t od = ponizej(w.size());
                const std::size_t ile = 1 + ponizej(std::min<std::size_t>(w.size() - od, 32));
                const Wejscie kawalek(w.begin() + static_cast<std::ptrdiff_t>(od),
                                      w.begin() + static_cast<std::ptrdiff_t>(od + ile));
                w.insert(w.begin() + static_cast<std::ptrdiff_t>(poz), kawalek.begin(), kawalek.end());
                break;
            }
        }
    }

    std::mt19937_64 los_;
    std::size_t maks_;
};

}  // namespace

int main(int argc, char** argv) {
    LLVMFuzzerInitialize(&argc, &argv);
    const Opcje o = czytaj_opcje(argc, argv);
#ifdef KORVANA_SANITIZER_CALLBACK
    __sanitizer_set_death_callback(zapisz_awarie);
#endif
    std::set_terminate([] {
        zapisz_awarie();  // an exception escaped the reader
        std::abort();
    });

    const std::vector<Wejscie> ziarna = czytaj_wejscia(o.wejscia);
    std::uint64_t numer = 0;
    for (const auto& ziarno : ziarna) uruchom(ziarno, numer++, o.prefiks);

    Mutator mutator(o.ziarno, o.maks_dlugosc);
    const auto start = std::chrono::steady_clock::now();
    const auto koniec_czasu = [&] {
        return o.sekundy > 0 && std::chrono::steady_clock::now() - start >= std::chrono::seconds(o.sekundy);
    };
    std::uint64_t przebiegi = 0;
    for (; przebiegi < o.przebiegi && !koniec_czasu(); ++przebiegi) {
        const bool losowe = ziarna.empty() || przebiegi % 8 == 0;
        uruchom(losowe ? mutator.losowe() : mutator.zmien(ziarna[przebiegi % ziarna.size()], ziarna), numer++,
                o.prefiks);
    }
    std::cerr << "sterownik: " << ziarna.size() << " wejść z plików, " << przebiegi << " losowych i zmienionych\n";
    return 0;
}
