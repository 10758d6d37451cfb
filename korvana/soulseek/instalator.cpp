/*
 * Installs the slskd program from its newest GitHub release. `zainstaluj` works out the platform
 * suffix, finds the matching archive, downloads it through the host checks and hands the bytes to
 * `rozpakuj`. That step verifies the digest, then every entry, and only then unpacks into a hidden
 * sibling folder, which `_podmien` renames into place so a failed unpacking leaves the previous
 * installation alone. Expected failures come back as a `WynikInstalacji` with a message for the
 * user, while `wygeneruj_klucz` throws.
 */
#include "korvana/soulseek/instalator.h"

#include <unistd.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <zip.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <system_error>

#include "korvana/powloka/config.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/proces.h"
#include "korvana/wspolne/skrot.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::soulseek {
namespace fs = std::filesystem;
using playlisty::Usluga;

namespace {

struct Uname {
    std::string system, maszyna;
};

// On failure both fields stay empty, which `platforma` answers with nothing.
Uname _uname() {
    utsname u{};
    if (uname(&u) != 0) return {};
    return {u.sysname, u.machine};
}

#ifdef _WIN32
constexpr const char* PROGRAM = "slskd.exe";
#else
constexpr const char* PROGRAM = "slskd";
#endif

// The empty third field means there is no program path to use.
WynikInstalacji _blad(std::string komunikat) { return {false, std::move(komunikat), {}}; }

// An entry may only name a place inside the folder it is unpacked into: no
// absolute path, no drive, no climbing out.
bool _bezpieczna_nazwa(std::string_view nazwa) {
    if (nazwa.empty() || nazwa.front() == '/' || nazwa.front() == '\\') return false;
    // A name such as "C:x" has no leading separator yet selects a drive, so the second character
    // is checked on its own.
    if (nazwa.size() > 1 && nazwa[1] == ':') return false;
    std::size_t poczatek = 0;
    // Walks the parts between separators of either kind and compares them whole: "a/../b" is
    // refused, "a..b/c" passes. With `<=`, a trailing separator yields one last empty part, which
    // is harmless.
    while (poczatek <= nazwa.size()) {
        auto koniec = nazwa.find_first_of("/\\", poczatek);
        if (koniec == std::string_view::npos) koniec = nazwa.size();
        if (nazwa.substr(poczatek, koniec - poczatek) == "..") return false;
        poczatek = koniec + 1;
    }
    return true;
}

bool _dowiazanie(zip_t* zip, zip_uint64_t i) {
    zip_uint8_t system = 0;
    zip_uint32_t atrybuty = 0;
    if (zip_file_get_external_attributes(zip, i, 0, &system, &atrybuty) != 0) return false;
    // Unix archives keep the file mode in the upper 16 bits: 0xA1FF0000 shifted gives 0xA1FF,
    // octal 120777, whose type bits 120000 mean a symbolic link.
    return system == ZIP_OPSYS_UNIX && ((atrybuty >> 16) & S_IFMT) == S_IFLNK;
}

struct Zip {
    zip_t* z = nullptr;
    ~Zip() {
        // Discarding closes the archive without writing anything and releases its source too, on
        // every early return.
        if (z) zip_discard(z);
    }
};

// Writes every entry under `cel`; the entries were all checked before.
std::optional<std::string> _wypakuj(zip_t* zip, zip_int64_t ile, const fs::path& cel) {
    // Returns an error text, or nothing on success. Names are not tested for null here because
    // `rozpakuj` has already done so. Cleaning up a partial result is the caller's job.
    for (zip_int64_t i = 0; i < ile; ++i) {
        const std::string nazwa = zip_get_name(zip, static_cast<zip_uint64_t>(i), 0);
        // Joining an absolute path would replace `cel` altogether; `relative_path` drops any root
        // first.
        const fs::path sciezka = cel / fs::path(nazwa).relative_path();
        if (nazwa.ends_with('/')) {
            fs::create_directories(sciezka);
            continue;
        }
        // An archive need not list a folder before its files, so parents are made as needed.
        fs::create_directories(sciezka.parent_path());
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> plik(zip_fopen_index(zip, static_cast<zip_uint64_t>(i), 0),
                                                                  zip_fclose);
        if (!plik) return zip_strerror(zip);
        std::ofstream wyj(sciezka, std::ios::binary | std::ios::trunc);
        if (!wyj) return "nie można zapisać " + nazwa;
        char bufor[1 << 16];
        zip_int64_t n;
        while ((n = zip_fread(plik.get(), bufor, sizeof bufor)) > 0) wyj.write(bufor, n);
        // The read loop ends both at the end of data (0) and on an error (negative), so the two
        // are told apart here.
        if (n < 0) return zip_file_strerror(plik.get());
        // A failed write leaves the stream in a failed state, so this one check covers the whole
        // loop as well as data still buffered.
        if (!wyj.flush()) return "nie można zapisać " + nazwa;
    }
    return std::nullopt;
}

// The first file with the program's name, folder by folder from the top.
std::optional<fs::path> _znajdz_program(const fs::path& korzen) {
    // Searches level by level, so the shallowest match wins: "bin/slskd" is chosen over
    // "a/x/slskd" although "a" sorts first.
    std::vector<fs::path> poziom{korzen};
    while (!poziom.empty()) {
        std::vector<fs::path> nastepny;
        for (const auto& folder : poziom) {
            std::vector<fs::path> wpisy;
            for (const auto& w : fs::directory_iterator(folder)) wpisy.push_back(w.path());
            // Directory order is not defined; sorting makes the choice repeatable.
            std::sort(wpisy.begin(), wpisy.end());
            for (const auto& w : wpisy) {
                // Must come before the next two tests, which follow links and could lead out of
                // the folder or round in a circle.
                if (fs::is_symlink(w)) continue;
                if (fs::is_regular_file(w) && w.filename() == PROGRAM) return w;
                if (fs::is_directory(w)) nastepny.push_back(w);
            }
        }
        poziom = std::move(nastepny);
    }
    return std::nullopt;
}

// Puts the unpacked folder in place of `folder`; the old one goes only once the new one stands.
void _podmien(const fs::path& nowy, const fs::path& folder) {
    // The old folder is parked beside the new one, under the same parent, so moving it is a plain
    // rename.
    const fs::path stary = folder.parent_path() / ("." + folder.filename().string() + ".stary");
    // A leftover from an earlier run would make the rename below fail if it is not empty.
    fs::remove_all(stary);
    const bool byl = fs::exists(folder);
    if (byl) fs::rename(folder, stary);
    try {
        fs::rename(nowy, folder);
    } catch (...) {
        // If the new folder cannot take the name, the old one gets it back before the error goes
        // on to `rozpakuj`.
        if (byl) fs::rename(stary, folder);
        throw;
    }
    std::error_code ec;
    // The new installation already stands, so failing to delete the old one is not an error.
    fs::remove_all(stary, ec);
}

}  // namespace

// Examples: "Linux" with "aarch64" gives "linux-arm64", "Darwin" with "x86_64" gives "osx-x64".
// Any machine name other than the two ARM ones gets "-x64"; an unknown system gives nothing.
std::optional<std::string> platforma(std::string_view system, std::string_view maszyna) {
    const std::string m = male_litery(maszyna);
    const bool arm = m == "arm64" || m == "aarch64";
    const std::string s = male_litery(system);
    std::string przedrostek;
    if (s == "darwin")
        przedrostek = "osx";
    else if (s == "linux")
        przedrostek = "linux";
    else if (s == "windows" || s.starts_with("mingw") || s.starts_with("cygwin") || s.starts_with("msys"))
        przedrostek = "win";
    else
        return std::nullopt;
    return przedrostek + (arm ? "-arm64" : "-x64");
}

std::optional<std::string> platforma() {
    const auto u = _uname();
    return platforma(u.system, u.maszyna);
}

std::optional<Wydanie> najnowsze_wydanie(const playlisty::Hosty& hosty, std::string_view suffix) {
    if (suffix.empty()) return std::nullopt;
    HttpZadanie z;
    z.adres = hosty.adres(Usluga::github_api, "/repos/slskd/slskd/releases/latest");
    z.naglowki = {{"Accept", "application/vnd.github+json"}};
    z.limit_s = 20.0;
    const auto odp = hosty.zapytaj(z);
    if (!odp.ok()) return std::nullopt;
    // With exceptions off, broken JSON yields a discarded value, which fails the `is_object` test
    // below.
    const auto wydanie = nlohmann::json::parse(odp.cialo, nullptr, false);
    if (!wydanie.is_object() || !wydanie.contains("assets") || !wydanie["assets"].is_array()) return std::nullopt;
    // The leading hyphen and full ending matter: "linux-x64" matches "…-linux-x64.zip" but not
    // "…-linux-musl-x64.zip".
    const std::string koncowka = "-" + std::string(suffix) + ".zip";
    for (const auto& a : wydanie["assets"]) {
        // Asking `value` for a json instead of a string avoids an exception when the field has
        // another type.
        if (!a.is_object() || !a.value("name", nlohmann::json()).is_string()) continue;
        if (!a["name"].get<std::string>().ends_with(koncowka)) continue;
        Wydanie w;
        const auto tag = wydanie.value("tag_name", nlohmann::json());
        w.wersja = tag.is_string() ? tag.get<std::string>() : "?";
        const auto adres = a.value("browser_download_url", nlohmann::json());
        // The first archive with the right ending decides; without an address no later one is
        // tried.
        if (!adres.is_string()) return std::nullopt;
        w.adres = adres.get<std::string>();
        // The release record publishes each asset's digest as "sha256:<hex>".
        const auto skrot = a.value("digest", nlohmann::json());
        if (skrot.is_string() && skrot.get<std::string>().starts_with("sha256:"))
            w.skrot = male_litery(skrot.get<std::string>().substr(7));
        return w;
    }
    return std::nullopt;
}

fs::path folder_instalacji() { return config::STATE_DIR() / "slskd"; }

WynikInstalacji rozpakuj(std::string_view archiwum, std::string_view skrot, const std::string& wersja,
                         const fs::path& folder) {
    // Runs before the bytes reach the zip library or the disk. An empty digest counts as a
    // mismatch, so nothing is installed unverified.
    if (skrot.empty() || sha256_hex(archiwum) != male_litery(skrot))
        return _blad("pobrany plik nie przeszedł weryfikacji (suma kontrolna się nie zgadza) — nic nie zainstalowano");

    zip_error_t blad;
    zip_error_init(&blad);
    // The 0 means the library borrows the buffer and does not free it; `archiwum` must outlive
    // `zip`.
    zip_source_t* zrodlo = zip_source_buffer_create(archiwum.data(), archiwum.size(), 0, &blad);
    Zip zip;
    if (zrodlo) {
        zip.z = zip_open_from_source(zrodlo, ZIP_RDONLY | ZIP_CHECKCONS, &blad);
        // A successful open takes over the source, so it is freed by hand only when opening
        // failed.
        if (!zip.z) zip_source_free(zrodlo);
    }
    if (!zip.z) {
        // The text is copied first because `zip_error_fini` releases the string behind it.
        std::string tekst = zip_error_strerror(&blad);
        zip_error_fini(&blad);
        return _blad("nie udało się rozpakować: " + tekst);
    }
    zip_error_fini(&blad);

    const zip_int64_t ile = zip_get_num_entries(zip.z, 0);
    // All entries are checked before any is written, so a refused last entry leaves the disk
    // untouched.
    for (zip_int64_t i = 0; i < ile; ++i) {
        const char* nazwa = zip_get_name(zip.z, static_cast<zip_uint64_t>(i), 0);
        if (!nazwa) return _blad(std::string("nie udało się rozpakować: ") + zip_strerror(zip.z));
        if (!_bezpieczna_nazwa(nazwa)) return _blad(std::string("archiwum próbuje pisać poza katalogiem: ") + nazwa);
        if (_dowiazanie(zip.z, static_cast<zip_uint64_t>(i)))
            return _blad(std::string("archiwum zawiera dowiązanie symboliczne: ") + nazwa);
    }

    const fs::path docelowy = fs::absolute(folder).lexically_normal();
    // For "/s/slskd" this is "/s/.slskd.nowy": the same parent lets `_podmien` swap folders by
    // renaming.
    const fs::path tymczasowy = docelowy.parent_path() / ("." + docelowy.filename().string() + ".nowy");
    std::error_code ec;
    try {
        fs::create_directories(docelowy.parent_path());
        // Files left by an interrupted run must not mix with the new ones.
        fs::remove_all(tymczasowy);
        fs::create_directories(tymczasowy);
        if (auto b = _wypakuj(zip.z, ile, tymczasowy)) {
            fs::remove_all(tymczasowy, ec);
            return _blad("nie udało się rozpakować: " + *b);
        }
        const auto program = _znajdz_program(tymczasowy);
        if (!program) {
            fs::remove_all(tymczasowy, ec);
            return _blad("w archiwum nie ma pliku slskd");
        }
        // Taken before the swap, since `program` points into the temporary folder:
        // "/s/.slskd.nowy/bin/slskd" gives "bin/slskd", later joined to the final folder.
        const fs::path wzgledna = program->lexically_relative(tymczasowy);
#ifndef _WIN32
        // `_wypakuj` writes plain files without the archive's modes, so the execute bits are added
        // here.
        fs::permissions(*program, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add);
#endif
        _podmien(tymczasowy, docelowy);
        const fs::path sciezka = docelowy / wzgledna;
#ifdef __APPLE__
        OpcjeProcesu o;
        o.limit_s = 15.0;
        // The outcome is not checked; the installation counts as done either way.
        uruchom_proces({"xattr", "-d", "com.apple.quarantine", sciezka.string()}, o);
#endif
        return {true, "zainstalowano slskd " + wersja, sciezka};
    } catch (const fs::filesystem_error& e) {
        // The error code overload keeps a failing cleanup from throwing over the message being
        // returned.
        fs::remove_all(tymczasowy, ec);
        return _blad(std::string("nie udało się rozpakować: ") + e.what());
    }
}

WynikInstalacji zainstaluj(const playlisty::Hosty& hosty, const fs::path& folder, const PostepInstalacji& postep) {
    auto faza = [&](const std::string& f) {
        if (postep) postep(f);
    };
    faza("szukam wersji");
    const auto suffix = platforma();
    // An unsupported system skips the request and ends in the same message as a release without a
    // matching archive.
    const auto wydanie = suffix ? najnowsze_wydanie(hosty, *suffix) : std::nullopt;
    if (!wydanie) {
        const auto u = _uname();
        return _blad("nie znalazłem wersji slskd dla tego systemu (" + u.system + " " + u.maszyna + ")");
    }

    faza("pobieram");
    auto adres = hosty.z_strony(Usluga::github, wydanie->adres);
    if (!adres) return _blad("nie udało się pobrać: nieoczekiwany adres " + wydanie->adres);
    HttpZadanie z;
    z.limit_s = 300.0;
    // 512 << 20 is 536870912 bytes, a cap of 512 MiB on the download.
    z.max_bajtow = 512u << 20;
    HttpOdpowiedz odp;
    // Release downloads redirect from the site to its file host.
    for (int skok = 0; skok < 2; ++skok) {
        // At most two requests: the release address, then one redirect target accepted for the
        // file host. A second redirect is not followed.
        z.adres = *adres;
        odp = hosty.zapytaj(z);
        auto cel = odp.naglowki.find("location");
        if (odp.ok() || !odp.polaczono || odp.status / 100 != 3 || cel == odp.naglowki.end()) break;
        adres = hosty.z_strony(Usluga::github_pliki, cel->second);
        // `odp` still holds the redirect response here, so a refused target is reported as, say,
        // "HTTP 302".
        if (!adres) break;
    }
    if (!odp.ok())
        return _blad("nie udało się pobrać: " + (odp.polaczono ? "HTTP " + std::to_string(odp.status) : odp.blad));

    faza("sprawdzam i rozpakowuję");
    return rozpakuj(odp.cialo, wydanie->skrot, wydanie->wersja, folder);
}

// 24 random bytes written as 48 hex digits; when the system cannot supply them, this throws and no
// key is returned.
std::string wygeneruj_klucz() {
    std::array<char, 24> bajty{};
    if (::getentropy(bajty.data(), bajty.size()) != 0)
        throw Blad(RodzajBledu::wewnetrzny, "nie udało się wylosować klucza API");
    return hex({bajty.data(), bajty.size()});
}

}  // namespace korvana::soulseek
