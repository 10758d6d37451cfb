/*
 * Prepares what the program needs before the panel is visible: a port on the loopback interface, a
 * library folder that exists, and a browser window. There are two ways to open the panel. The
 * splash page is written to disk, opened at once, and polls the server from inside the browser,
 * while the polling function waits within the process and opens the address afterwards. Both ask
 * the same status path, and the saved folder comes from the settings.
 */
#include "korvana/powloka/app.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "korvana/powloka/config.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/platforma.h"
#include "korvana/wspolne/pliki.h"

namespace korvana::app {
namespace {

// Probes a port by binding it on the loopback address and returns its number, or -1 on failure.
// The socket is closed before returning, so the port is not reserved and the caller has to bind it
// again.
int _zwiaz(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in adres{};
    adres.sin_family = AF_INET;
    adres.sin_port = htons(static_cast<uint16_t>(port));
    adres.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int wynik = -1;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&adres), sizeof adres) == 0) {
        // Asked for port 0, the system picks a free one, and only getsockname tells which.
        socklen_t dl = sizeof adres;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&adres), &dl) == 0) wynik = ntohs(adres.sin_port);
    }
    ::close(fd);
    return wynik;
}

std::string _base64(const std::string& dane) {
    // Four characters for each started group of three bytes, plus one for the NUL that
    // EVP_EncodeBlock writes: 5 bytes need 4 * 2 + 1 = 9. The returned length leaves the NUL out,
    // so the resize below drops it.
    std::string wynik(4 * ((dane.size() + 2) / 3) + 1, '\0');
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(wynik.data()),
                            reinterpret_cast<const unsigned char*>(dane.data()), static_cast<int>(dane.size()));
    wynik.resize(static_cast<size_t>(n));
    return wynik;
}

// logo.png in `packaging`: beside an installed executable's Resources, or in
// the source tree the program was built from.
std::string _logo_b64() {
    std::vector<std::filesystem::path> miejsca;
    auto program = sciezka_programu();
    if (!program.empty()) miejsca.push_back(program.parent_path().parent_path() / "Resources" / "packaging" / "logo.png");
#ifdef KORVANA_ZRODLA_POWLOKI
    miejsca.push_back(std::filesystem::path(KORVANA_ZRODLA_POWLOKI) / "packaging" / "logo.png");
#endif
    // The first readable file wins. An empty result is valid and makes the splash page show the
    // name as text.
    for (const auto& m : miejsca)
        if (auto tresc = czytaj_plik(m)) return _base64(*tresc);
    return {};
}

std::string _js_tekst(const std::string& s) {
    std::string wynik = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\')
            wynik += '\\', wynik += c;
        else if (c == '<')
            wynik += "\\u003c";
        else
            wynik += c;
    }
    return wynik + "\"";
}

// The library folder the settings ask for, "~" expanded; nothing when none is set.
std::optional<std::filesystem::path> _zapisany_folder() {
    const std::string zapisany = config::tekst("library_folder");
    if (zapisany.empty()) return std::nullopt;
    return rozwin_tylde(zapisany);
}

}  // namespace

// Port 0 in the second attempt leaves the choice to the system. If that fails too, the preferred
// number is returned although it could not be bound.
int _wolny_port(int preferowany) {
    if (int p = _zwiaz(preferowany); p > 0) return p;
    if (int p = _zwiaz(0); p > 0) return p;
    return preferowany;
}

std::optional<int> port_ze_srodowiska() {
    const char* env = std::getenv("KORVANA_PORT");
    if (!env || !*env) return std::nullopt;
    std::string tekst = env;
    // The limit of five digits keeps std::stoi from overflowing; what still passes, up to 99999,
    // meets the range check below. Signs and spaces are refused as well, since only digits are
    // accepted.
    bool cyfry = tekst.find_first_not_of("0123456789") == std::string::npos && tekst.size() <= 5;
    int port = cyfry ? std::stoi(tekst) : 0;
    if (!cyfry || port < 1 || port > 65535)
        throw std::invalid_argument("KORVANA_PORT musi być numerem portu od 1 do 65535, a jest „" + tekst + "”");
    return port;
}

// The error_code overloads turn a missing or unreadable folder into a plain "no", so the search
// goes on to the next candidate instead of throwing. The home directory is the last resort,
// returned without a check.
std::filesystem::path _folder_biblioteki() {
    std::error_code ec;
    if (auto zapisany = _zapisany_folder(); zapisany && std::filesystem::is_directory(*zapisany, ec)) return *zapisany;
    for (const char* kandydat : {"~/Music", "~/Muzyka", "~"}) {
        auto p = rozwin_tylde(kandydat);
        if (std::filesystem::is_directory(p, ec)) return p;
    }
    return katalog_domowy();
}

// Stays silent both when no folder is set and when the set one exists, so a fresh installation
// gets no warning.
std::optional<std::string> uwaga_o_folderze(const std::filesystem::path& uzywany) {
    std::error_code ec;
    const auto zapisany = _zapisany_folder();
    if (!zapisany || std::filesystem::is_directory(*zapisany, ec)) return std::nullopt;
    return "ustawiony folder biblioteki " + zapisany->string() + " nie istnieje — używam folderu " + uzywany.string();
}

// The page's first request goes out after 400 ms and each failure waits another 300 ms, so the
// "not answering" text appears after more than 200 failures, at least a minute. Polling continues
// after that. With "no-cors" the page, opened from a file, cannot read the response, but the
// promise still resolves, and this is all the script needs to move to the panel.
std::string splash_html(const std::string& url) {
    const std::string logo = _logo_b64();
    const std::string naglowek =
        logo.empty() ? R"(<div class="slowo">KORVANA</div>)"
                     : R"(<img class="logo" alt="Korvana DJ" src="data:image/png;base64,)" + logo + R"(">)";
    return R"(<!doctype html>
<html lang="pl"><head><meta charset="utf-8"><title>Korvana</title>
<style>
html,body{height:100%;margin:0}
body{background:#f4f5f7;color:#5a646e;font-family:system-ui,-apple-system,"Segoe UI",sans-serif;
display:flex;flex-direction:column;align-items:center;justify-content:center;gap:28px}
.logo{width:min(62vw,560px);opacity:0;transform:scale(.96);animation:wejscie 1.1s ease forwards}
.slowo{font-size:64px;font-weight:800;color:#1b2128;letter-spacing:.08em}
.status{font-size:14px;text-transform:uppercase;letter-spacing:.14em;opacity:.75}
.pasek{width:220px;height:3px;background:#dfe3e8;border-radius:2px;overflow:hidden;position:relative}
.pasek::after{content:"";position:absolute;left:-40%;width:40%;height:100%;background:#ff7a1a;border-radius:2px;
animation:jazda 1.2s linear infinite}
@keyframes wejscie{to{opacity:1;transform:scale(1)}}
@keyframes jazda{to{left:100%}}
@media (prefers-reduced-motion:reduce){.logo{animation:none;opacity:1;transform:none}.pasek::after{animation:none}}
</style></head><body>
)" + naglowek + R"(
<div class="status" id="status">uruchamiam</div>
<div class="pasek"></div>
<script>
const URL_PANELU = )" + _js_tekst(url) + R"(;
let nieudane = 0;
function sprawdz() {
  fetch(URL_PANELU + "/api/status", {mode: "no-cors", cache: "no-store"})
    .then(() => location.replace(URL_PANELU))
    .catch(() => {
      nieudane += 1;
      if (nieudane > 200) document.getElementById("status").textContent = "serwer nie odpowiada — zamknij i uruchom ponownie";
      setTimeout(sprawdz, 300);
    });
}
setTimeout(sprawdz, 400);
</script>
</body></html>
)";
}

void _otworz_splash(const std::string& url) {
    // In the user's own state folder, never a shared temporary one; the
    // atomic rename replaces a planted symlink instead of writing through it.
    const auto folder = config::STATE_DIR();
    std::filesystem::create_directories(folder);
    const auto plik = folder / "start.html";
    // Has to be complete before the browser is told to open it; mode 0600 leaves it readable by
    // its owner alone.
    zapisz_atomowo(plik, splash_html(url), 0600);
    otworz_adres("file://" + plik.string());
}

void _otworz_gdy_odpowie(const std::string& url, double limit_s) {
    const auto start = std::chrono::steady_clock::now();
    // The limit is checked between attempts, each bounded by its own one-second timeouts, so the
    // wait can run slightly over. The steady clock keeps a change of the system time from
    // stretching or cutting it.
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < limit_s) {
        HttpZadanie z;
        z.adres = url + "/api/status";
        z.limit_s = 1.0;
        z.limit_polaczenia_s = 1.0;
        // Getting through to the server is enough; the response's status is not examined.
        if (http(z).polaczono) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    // Runs after a timeout as well, so the user gets a browser window in either case.
    otworz_adres(url);
}

}  // namespace korvana::app
