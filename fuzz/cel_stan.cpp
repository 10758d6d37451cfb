// State files read back from disk: the one state-file reader (for an object
// and for a list), the settings and a trash folder's note, all given the
// input as their file's content. The settings are then saved over it.
#include "fuzz/wsparcie.h"
#include "korvana/biblioteka/kosz.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/plik_stanu.h"

namespace korvana::fuzz {

std::vector<Ziarno> ziarna() {
    return {
        {"ustawienia", R"({"slskd_url": "http://localhost:5030", "slskd_api_key": "zażółć-gęślą-jaźń-klucz",
            "library_folder": "~/Muzyka", "slskd_binary": "", "downloads_root": "~/Music/korvana",
            "kreator_pominiety": "tak"})"},
        {"ustawienia_typy", R"({"slskd_api_key": 12345678901, "kreator_pominiety": 0.5, "library_folder": null,
            "downloads_root": ["~"], "nieznany": {}})"},
        {"notka_kosza", R"({"Artysta - Tytuł.mp3": "/muzyka/Artysta - Tytuł.mp3", "b (2).flac": ""})"},
        {"lista", R"([{"id": 1, "stan": "czeka"}, "x", null])"},
    };
}

}  // namespace korvana::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* dane, std::size_t n) {
    using namespace korvana;
    namespace fuzz = korvana::fuzz;
    const fuzz::fs::path stan = config::STATE_DIR();
    const fuzz::fs::path kosz = fuzz::dom() / "muzyka" / std::string(kosz::KOSZ);
    fuzz::oproznij(stan);
    fuzz::oproznij(kosz);
    const auto tresc = fuzz::tekst(dane, n);
    for (const auto& plik : {stan / "obiekt.json", stan / "lista.json", config::CONFIG_PATH(), kosz / std::string(kosz::NOTKA)})
        fuzz::zapisz(plik, tresc);

    (void)PlikStanu(stan / "obiekt.json").czytaj();
    (void)PlikStanu(stan / "lista.json", json::array()).czytaj();

    (void)config::load();
    (void)config::masked();
    for (const auto& [klucz, _] : config::DEFAULTS().items()) (void)config::tekst(klucz);
    (void)config::jako_bool("kreator_pominiety");
    (void)config::save(json{{"library_folder", "~/Muzyka"}});

    (void)kosz::skad(kosz / "Artysta - Tytuł.mp3");
    (void)kosz::skad(kosz / "b (2).flac");
    return 0;
}
