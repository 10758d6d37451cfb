// The setup wizard: five steps derived afresh on every call from the file
// system, the settings and live calls to slskd; the wizard keeps no state.
#include <condition_variable>
#include <mutex>

#include "korvana/biblioteka/uklad.h"
#include "korvana/soulseek/slskd_config.h"
#include "korvana/soulseek/slskd_ctl.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/web/wybor.h"

namespace korvana::web {
namespace fs = std::filesystem;

namespace {

// Starting the job and asking for its result must use the same key, so both take it from here.
constexpr const char* KLUCZ_INSTALACJI = "slskd";

// A folder that is missing or cannot be examined counts as zero tracks instead of raising an
// error.
std::size_t _utworow(Kontekst& k, const fs::path& folder) {
    std::error_code ec;
    return fs::is_directory(folder, ec) ? audio_files(k.pamieci.uklady, folder).size() : 0;
}

// A null action becomes JSON null, meaning the step offers no button; building a JSON string from
// a null pointer would be undefined behaviour.
json _krok(const char* id, const char* tytul, bool gotowe, std::string opis, const char* akcja) {
    return json{{"id", id}, {"tytul", tytul}, {"gotowe", gotowe}, {"opis", std::move(opis)},
                {"akcja", akcja ? json(akcja) : json(nullptr)}};
}

// Gathers the facts first and then phrases them as steps. The API probe gives one of several
// words: "brak" when nothing answers, "klucz" when the key is refused and "ok" when it is
// accepted, and the flags below are derived from that single probe so they agree with each other.
json _zavu(Kontekst& k) {
    const fs::path folder = k.stan._folder();
    std::error_code ec;
    const bool jest_folder = fs::is_directory(folder, ec);
    const std::size_t utworow = jest_folder ? _utworow(k, folder) : 0;
    const std::string program = soulseek::find_binary();
    const bool jest_klucz = !config::tekst("slskd_api_key").empty();
    const std::string plik = soulseek::find_config();
    const bool konto = !plik.empty() && soulseek::konto_ustawione(plik);
    auto klient = k.slskd();
    const std::string api = klient.zavu_api();
    // A refused key still proves that a daemon answered, so only "brak" falls back to looking for
    // the process.
    const bool dziala = api != "brak" || soulseek::is_running();
    const bool zly_klucz = api == "klucz";
    // The login question is asked only after the key was accepted, because the short circuit skips
    // it otherwise.
    const bool zalogowany = api == "ok" && klient.logged_in();

    const bool folder_gotowy = jest_folder && utworow > 0;
    // A daemon that is running counts as installed even when its binary was not found in the known
    // folders.
    const bool slskd_gotowy = !program.empty() || dziala;
    const bool konf_gotowa = jest_klucz && !zly_klucz;
    // The order of the steps matters, since the first unfinished one is offered as the next.
    json kroki = json::array({
        _krok("folder", "Folder z muzyką", folder_gotowy,
              folder_gotowy ? std::to_string(utworow) + " utworów w " + folder.string()
                            : "wskaż katalog, w którym trzymasz muzykę",
              "wybierz-folder"),
        _krok("slskd", "Program do pobierania (slskd)", slskd_gotowy,
              !program.empty() ? "zainstalowany"
              : dziala         ? "działa (zainstalowany poza folderami, które znam)"
                               : "pobiorę go automatycznie, ok. 55 MB",
              slskd_gotowy ? nullptr : "instaluj-slskd"),
        _krok("konfiguracja", "Konfiguracja i klucz dostępu", konf_gotowa,
              jest_klucz && zly_klucz ? "slskd działa, ale odrzuca zapisany klucz — ustawię go ponownie"
              : jest_klucz            ? "gotowa"
                                      : "wygeneruję klucz i ustawię katalogi pobierania",
              konf_gotowa ? nullptr : "konfiguruj"),
        _krok("konto", "Konto Soulseek", zalogowany,
              zalogowany ? "połączony z siecią Soulseek"
              : konto    ? "zapisane, ale bez połączenia — sprawdź dane"
                         : "podaj swój login i hasło; nie ma rejestracji — konto powstaje przy pierwszym logowaniu",
              zalogowany ? nullptr : "podaj-konto"),
        _krok("uruchomiony", "Wszystko działa", zalogowany,
              zalogowany ? "slskd działa i jest połączony" : "uruchomię i sprawdzę połączenie",
              zalogowany ? nullptr : "uruchom-slskd"),
    });
    int zrobionych = 0;
    json nastepny = nullptr;
    // Counts finished steps anywhere in the list but remembers only the first open one. With the
    // folder, the program and the account done but the configuration open, the steps after it are
    // counted too, and "konfiguracja" is still the next step.
    for (const auto& krok : kroki) {
        if (krok["gotowe"].get<bool>())
            ++zrobionych;
        else if (nastepny.is_null())
            nastepny = krok["id"];
    }
    // The literal 5 has to match the number of steps built above; adding a step without changing
    // both uses would keep "gotowe" from ever matching a full count.
    return json{{"gotowe", zrobionych == 5}, {"krokow", 5},          {"zrobionych", zrobionych},
                {"nastepny", nastepny},      {"kroki", std::move(kroki)}, {"pominiety", config::jako_bool("kreator_pominiety")}};
}

// What every write of the wizard puts into slskd's configuration.
soulseek::KonfiguracjaSlskd _konfiguracja(Kontekst& k, const fs::path& plik, std::string klucz) {
    // Login, password and shared folders stay at their defaults here; the callers fill in what
    // their step is about. Unfinished downloads go beside the configuration file, completed ones
    // into the library folder.
    soulseek::KonfiguracjaSlskd c;
    c.api_key = std::move(klucz);
    c.downloads = k.stan._folder();
    c.incomplete = plik.parent_path() / "incomplete";
    return c;
}

// Writes the configuration; a refusal keeps its 409, a file-system error
// becomes the wizard's own sentence, an invalid value the caller's.
void _zapisz(const fs::path& plik, const soulseek::KonfiguracjaSlskd& c, RodzajBledu niepoprawne,
             const std::string& zdanie_niepoprawne) {
    try {
        soulseek::zapisz_konfiguracje(plik, c);
    } catch (const soulseek::NietypowyZapis&) {
        // Handlers are tried in order, so this one stands ahead of the general one to let the
        // refusal through untouched.
        throw;
    } catch (const Blad& b) {
        // Only an invalid value is reworded, with the kind the caller chose. Other errors pass
        // through, and an empty sentence keeps the original text.
        if (b.rodzaj != RodzajBledu::niepoprawne) throw;
        throw Blad(niepoprawne, zdanie_niepoprawne.empty() ? b.detail : zdanie_niepoprawne);
    } catch (const fs::filesystem_error& e) {
        throw Blad(RodzajBledu::wewnetrzny, std::string("nie udało się zapisać konfiguracji: ") + e.what());
    }
}

// Makes korvana and slskd agree on one API key. If the stored key is refused, the key already in
// slskd's own file is tried first, since adopting it needs no restart; otherwise the configuration
// is written with the stored key or a new one.
json _konfiguruj(Kontekst& k, const Zadanie& z) {
    const auto pole = z.cialo.find("udostepniaj");
    if (pole != z.cialo.end() && !pole->is_boolean())
        throw Blad(RodzajBledu::niepoprawne, "„udostepniaj” musi być true albo false");
    // Sharing has to be asked for: an absent field means false.
    const bool udostepniaj = pole != z.cialo.end() && pole->get<bool>();
    const fs::path plik = soulseek::config_write_path();
    const std::string zapisany = config::tekst("slskd_api_key");
    // With no stored key there is nothing to refuse, so slskd is not contacted at all.
    const bool odrzucony = !zapisany.empty() && k.slskd().zavu_api() == "klucz";
    if (odrzucony) {
        const std::string z_pliku = soulseek::api_key_from_slskd_config(plik);
        const soulseek::SlskdClient probny({.api_key = z_pliku, .pacing = k.tempo, .zegar = &k.zegar});
        // The cheap comparisons come first, so the network call is made only for a key that exists
        // and differs from the refused one. The key is adopted only after slskd has accepted it,
        // and the function then returns without rewriting the file.
        if (!z_pliku.empty() && z_pliku != zapisany && probny.zavu_api() == "ok") {
            config::save({{"slskd_api_key", z_pliku}});
            return json{{"ok", true}, {"plik", plik.string()}, {"udostepnianie", false},
                        {"message", "znalazłem działający klucz w konfiguracji slskd"}};
        }
    }
    // A stored key is kept even when the running daemon refuses it; once written to the file it
    // takes effect after a restart, as the reply says.
    const std::string klucz = zapisany.empty() ? soulseek::wygeneruj_klucz() : zapisany;
    auto c = _konfiguracja(k, plik, klucz);
    if (udostepniaj) c.udostepnione = {k.stan._folder()};
    // The file is written before the setting is saved. If the write throws, a freshly generated
    // key is not stored, so korvana does not end up holding a key that slskd was never given.
    _zapisz(plik, c, RodzajBledu::konflikt, "");
    config::save({{"slskd_api_key", klucz}});
    return json{{"ok", true},
                {"plik", plik.string()},
                {"udostepnianie", udostepniaj},
                {"message", odrzucony ? "konfiguracja zapisana — działający slskd przyjmie klucz po ponownym uruchomieniu"
                                      : "konfiguracja zapisana"}};
}

// Counts UTF-8 characters rather than bytes by skipping continuation bytes, whose top two bits are
// 10. "żółw" takes 7 bytes and counts as 4.
std::size_t _dlugosc(const std::string& t) {
    std::size_t n = 0;
    for (unsigned char c : t) n += (c & 0xC0) != 0x80;
    return n;
}

// Saves the account, then restarts the daemon so that it reads the new file. The credentials are
// on disk before the daemon is stopped, which is why the later replies and errors begin by saying
// that the data was saved.
json _konto(Kontekst& k, const Zadanie& z) {
    const std::string login = _field(z.cialo, "login");
    const auto h = z.cialo.find("haslo");
    // Taken exactly as sent, because blanks may belong to a password; a value that is not a string
    // is treated as missing.
    const std::string haslo = h != z.cialo.end() && h->is_string() ? h->get<std::string>() : "";
    if (login.empty() || haslo.empty()) throw Blad(RodzajBledu::niepoprawne, "podaj login i hasło do Soulseeka");
    // The limits count characters, so a 64-letter login passes even when its letters take two
    // bytes each.
    if (_dlugosc(login) > 64 || _dlugosc(haslo) > 256)
        throw Blad(RodzajBledu::niepoprawne, "login lub hasło są nieprawdopodobnie długie");
    const fs::path plik = soulseek::config_write_path();
    const std::string zapisany = config::tekst("slskd_api_key");
    const std::string klucz = zapisany.empty() ? soulseek::wygeneruj_klucz() : zapisany;
    auto c = _konfiguracja(k, plik, klucz);
    c.login = login;
    c.haslo = haslo;
    _zapisz(plik, c, RodzajBledu::niepoprawne, "login lub hasło zawiera niedozwolony znak");
    config::save({{"slskd_api_key", klucz}});

    const auto stop = soulseek::stop();
    // A daemon that could not be stopped is not a failure of the save: the reply stays ok and
    // "restart" false tells the client that the new data is not active yet.
    if (!stop.ok)
        return json{{"ok", true}, {"login", login}, {"restart", false},
                    {"message", "zapisano; " + stop.message + " — dane zadziałają po jego ponownym uruchomieniu"}};
    // The old daemon lets go of its port before the new one binds it.
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock blokada(m);
    // Nothing signals this local condition variable and the predicate is never true, so this is a
    // plain pause of 1.5 measured by the context's clock rather than a direct sleep.
    k.zegar.czekaj(blokada, cv, 1.5, [] { return false; });
    blokada.unlock();
    const auto start = soulseek::start();
    if (!start.ok) throw Blad(RodzajBledu::wewnetrzny, "zapisano, ale slskd nie wstał: " + start.message);
    return json{{"ok", true}, {"login", login}, {"message", "zapisano — sprawdzam połączenie"}};
}

// Returns early if a binary is already present, so repeating the request does not download it
// again.
json _instaluj(Kontekst& k) {
    if (const auto program = soulseek::find_binary(); !program.empty())
        return json{{"ok", true}, {"message", "slskd jest już zainstalowany"}, {"sciezka", program}};
    // Runs on the job so the dashboard can follow its phase; this request waits for the outcome.
    k.instalacja.zapomnij();
    // The earlier outcome is dropped before the start, and the result is read only after the wait.
    // The references captured by the job stay valid because this request does not return before
    // the job ends.
    k.instalacja.uruchom(KLUCZ_INSTALACJI, [&k](RdzenZadania& zadanie) {
        return std::optional(soulseek::zainstaluj(k.hosty, soulseek::folder_instalacji(),
                                                  [&zadanie](const std::string& f) { zadanie.faza(f); }));
    });
    k.instalacja.dokoncz();
    const auto w = k.instalacja.wynik(KLUCZ_INSTALACJI);
    // No result means the job ended without producing one, so its own error text is used if it has
    // any. A result that reports failure is handled separately on the next line.
    if (!w) throw Blad(RodzajBledu::wewnetrzny, k.instalacja.stan().blad.value_or("instalacja przerwana"));
    if (!w->ok) throw Blad(RodzajBledu::wewnetrzny, w->komunikat);
    // The path is remembered only after a successful installation, so a failed one leaves the
    // setting as it was.
    config::save({{"slskd_binary", w->sciezka.string()}});
    return json{{"ok", true}, {"message", w->komunikat}, {"sciezka", w->sciezka.string()}};
}

// Lets the user pick the library in a folder dialog. Any outcome other than a choice is answered
// straight away, before the settings or the running context have been touched.
json _folder(Kontekst& k) {
    const auto w = odkrywanie::wybierz_folder(k.wybieracz, odkrywanie::PROMPT_FOLDER);
    if (w.wynik != odkrywanie::WynikWyboru::wybrano) return odpowiedz_wyboru(w);
    const fs::path folder = sciezka_wyboru(w.sciezka);
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) throw Blad(RodzajBledu::niepoprawne, "to nie jest katalog");
    // The choice is saved first and then applied to the running context, and the track count in
    // the reply is taken from the new folder.
    config::save({{"library_folder", folder.string()}});
    k.zmien_folder(folder);
    return json{{"ok", true}, {"folder", folder.string()}, {"utworow", _utworow(k, folder)}};
}

json _polaczenie(Kontekst& k) {
    auto klient = k.slskd();
    const std::string api = klient.zavu_api();
    // Tested before the general check below, which would otherwise report a refused key as a
    // daemon that does not answer.
    if (api == "klucz")
        return json{{"zavu", "zly-klucz"},
                    {"opis", "slskd działa, ale odrzuca klucz API korvany — Ustawienia → Soulseek → „Wykryj automatycznie”"}};
    if (api != "ok") return json{{"zavu", "brak-slskd"}, {"opis", "slskd nie odpowiada"}};
    if (klient.logged_in()) return json{{"zavu", "polaczony"}, {"opis", "zalogowany do sieci Soulseek"}};
    return json{{"zavu", "niezalogowany"},
                {"opis", "slskd działa, ale nie jest zalogowany — sprawdź login i hasło (nazwa mogła być zajęta)"}};
}

}  // namespace

void rejestruj_kreator(Trasy& trasy, Kontekst& k) {
    trasy.get("/api/setup/zavu", [&k](const Zadanie&) { return _zavu(k); });
    trasy.post("/api/setup/pomin", [](const Zadanie& z) {
        const auto pole = z.cialo.find("pominiety");
        if (pole != z.cialo.end() && !pole->is_boolean())
            throw Blad(RodzajBledu::niepoprawne, "„pominiety” musi być true albo false");
        // An absent field means true, so a bare request dismisses the wizard; sending false brings
        // it back.
        const bool pominiety = pole == z.cialo.end() || pole->get<bool>();
        config::save({{"kreator_pominiety", pominiety}});
        return json{{"ok", true}, {"pominiety", pominiety}};
    });
    trasy.post("/api/setup/instaluj", [&k](const Zadanie&) { return _instaluj(k); });
    // The phase of an installation under way, for the dashboard's progress line.
    trasy.get("/api/setup/instaluj", [&k](const Zadanie&) {
        // One snapshot feeds all three fields, so the phase and the error belong to the same
        // moment.
        const auto s = k.instalacja.stan();
        return json{{"w_toku", s.w_toku}, {"faza", s.faza}, {"blad", s.blad ? json(*s.blad) : json(nullptr)}};
    });
    trasy.post("/api/setup/konfiguruj", [&k](const Zadanie& z) { return _konfiguruj(k, z); });
    trasy.post("/api/setup/konto", [&k](const Zadanie& z) { return _konto(k, z); });
    trasy.get("/api/setup/polaczenie", [&k](const Zadanie&) { return _polaczenie(k); });
    trasy.post("/api/setup/folder", [&k](const Zadanie&) { return _folder(k); });
}

}  // namespace korvana::web
