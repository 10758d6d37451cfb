// The settings screen: the stored settings (the key masked) with the live
// state of slskd and of the DJ program, and the one place they are changed.
#include <unistd.h>

#include "korvana/powloka/config.h"
#include "korvana/soulseek/slskd_ctl.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/pliki.h"

namespace korvana::web {
namespace {

json _stan_slskd() {
    json s = soulseek::status();
    const auto plik = soulseek::find_config();
    s["config_file"] = plik.empty() ? json(nullptr) : json(plik);
    s["url"] = config::tekst("slskd_url");
    return s;
}

json _ustawienia(Kontekst& k) {
    return {{"config", config::masked()},
            {"folder", k.stan._folder().string()},
            {"slskd", _stan_slskd()},
            {"rekordbox", stan_rekordboxa(k)}};
}

void _odmow(std::string zdanie) { throw Blad(RodzajBledu::niepoprawne, std::move(zdanie)); }

// Every field is checked before anything is stored, so a refused request changes nothing.
json _zbierz(const json& cialo, std::optional<fs::path>& folder) {
    json zmiany = json::object();
    if (auto url = _field(cialo, "slskd_url"); !url.empty()) {
        if (!url.starts_with("http://") && !url.starts_with("https://"))
            _odmow("adres slskd musi zaczynać się od http:// albo https://: " + url);
        zmiany["slskd_url"] = url;
    }
    if (auto klucz = _field(cialo, "slskd_api_key"); !klucz.empty()) zmiany["slskd_api_key"] = klucz;
    if (auto program = _field(cialo, "slskd_binary"); !program.empty()) {
        const auto sciezka = rozwin_tylde(program);
        std::error_code ec;
        if (!fs::is_regular_file(sciezka, ec) || ::access(sciezka.c_str(), X_OK) != 0)
            _odmow("nie ma takiego pliku wykonywalnego: " + sciezka.string());
        zmiany["slskd_binary"] = program;
    }
    if (auto f = _field(cialo, "folder"); !f.empty()) {
        auto sciezka = fs::absolute(rozwin_tylde(f)).lexically_normal();
        if (!sciezka.has_filename()) sciezka = sciezka.parent_path();  // "~/Muzyka/" is stored as "~/Muzyka"
        std::error_code ec;
        if (!fs::is_directory(sciezka, ec)) _odmow("nie ma takiego folderu: " + sciezka.string());
        zmiany["library_folder"] = sciezka.string();
        folder = sciezka;
    }
    return zmiany;
}

}  // namespace

void rejestruj_config(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/config", [&k](const Zadanie&) { return _ustawienia(k); });
    trasy.post("/api/config", [&k](const Zadanie& z) {
        std::optional<fs::path> folder;
        const auto zmiany = _zbierz(z.cialo, folder);
        // Stored first: a failed save leaves the library where it was.
        config::save(zmiany);
        if (folder) k.zmien_folder(*folder);
        return _ustawienia(k);
    });
    trasy.post("/api/config/autodetect", [&k](const Zadanie&) {
        const auto klucz = soulseek::api_key_from_slskd_config();
        if (klucz.empty())
            throw Blad(RodzajBledu::nie_znaleziono,
                       "nie znalazłem klucza API w konfiguracji slskd — dodaj go tam albo wklej ręcznie");
        config::save({{"slskd_api_key", klucz}});
        return _ustawienia(k);
    });
}

}  // namespace korvana::web
