/*
 * Keeps each set as a folder of audio copies with a JSON manifest beside them. `collect` makes the
 * folder, checks the disk space, then reuses or copies each source through `fast_copy` and carries
 * its analyses over; it does not write the manifest, so `save_manifest` has to be called
 * separately with the resulting files. The reading side (`load_manifest`, `audio_in`, `wszystkie`)
 * trusts only files that still exist. Helpers that copy data throw `fs::filesystem_error`, while
 * those that probe names or read folders mostly turn errors into "not there".
 */
#include "korvana/sety/playlists.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/slowa.h"
#include "korvana/powloka/config.h"
#include "korvana/sety/nazwa_setu.h"
#include "korvana/uzytkownik/reczna_siatka.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/platforma.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::playlists {
namespace {

// The default argument reads errno at the call itself, so this must directly follow the failed
// system call. Pass `kod` when no call has failed.
[[noreturn]] void _blad(const char* co, const fs::path& sciezka, int kod = errno) {
    throw fs::filesystem_error(co, sciezka, std::error_code(kod, std::generic_category()));
}

// Descriptor closed on every way out.
struct Deskryptor {
    // A negative value means the open failed and there is nothing to close.
    int fd;
    ~Deskryptor() {
        if (fd >= 0) ::close(fd);
    }
};

// In-kernel copy; false when the file systems cannot do it (nothing written yet).
bool _kopiuj_w_jadrze(int we, int wy, std::uintmax_t rozmiar, std::uintmax_t& zapisane, const fs::path& zrodlo) {
    // Null offsets make the kernel use and advance both descriptors' own positions, so a short
    // copy simply continues: of 10 MB, after a first 4 MB the next call asks for 6.
    while (zapisane < rozmiar) {
        const ssize_t n = ::copy_file_range(we, nullptr, wy, nullptr, rozmiar - zapisane, 0);
        if (n < 0 && errno == EINTR) continue;
        // Only a refusal before the first byte may return false, because the caller then starts
        // the plain loop from the beginning. The same errno after some progress throws.
        if (n < 0 && zapisane == 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP))
            return false;
        if (n < 0) _blad("copy_file_range", zrodlo);
        if (n == 0) break;  // the source shrank meanwhile
        zapisane += static_cast<std::uintmax_t>(n);
    }
    return true;
}

// Copies from the current positions to end of file, not to a known size. It runs only after a
// refused kernel copy, so both positions are still at the start.
void _kopiuj_petla(int we, int wy, std::uintmax_t& zapisane, const fs::path& zrodlo, const fs::path& cel) {
    std::vector<char> bufor(1 << 20);
    for (;;) {
        const ssize_t n = ::read(we, bufor.data(), bufor.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) _blad("read", zrodlo);
        if (n == 0) return;
        // `write` may take less than it is given: with 1048576 bytes read and 400000 accepted, the
        // next round writes the remaining 648576 from offset 400000.
        for (ssize_t pisane = 0; pisane < n;) {
            const ssize_t m = ::write(wy, bufor.data() + pisane, static_cast<std::size_t>(n - pisane));
            if (m < 0 && errno == EINTR) continue;
            if (m < 0) _blad("write", cel);
            pisane += m;
        }
        zapisane += static_cast<std::uintmax_t>(n);
    }
}

bool _ta_sama_tresc(const fs::path& a, const fs::path& b) {
    std::error_code ec;
    // Sizes are compared first because that needs no reading. A failed `file_size` returns the
    // largest value, so two failures would look equal; `ec` catches that case.
    if (fs::file_size(a, ec) != fs::file_size(b, ec) || ec) return false;
    try {
        return cache::key_for(a) == cache::key_for(b);
    } catch (const fs::filesystem_error&) {
        // A file whose key cannot be computed counts as different, which leads to a new numbered
        // copy instead of a doubtful reuse.
        return false;
    }
}

// "{stem}{ext}", then "{stem} (2){ext}", "{stem} (3){ext}" …
fs::path _nazwa_nr(const fs::path& folder, const fs::path& nazwa, int n) {
    if (n < 2) return folder / nazwa;
    return folder / (nazwa.stem().string() + " (" + std::to_string(n) + ")" + nazwa.extension().string());
}

// The copy of `zrodlo` already in the folder under its name or a numbered one.
std::optional<fs::path> _istniejaca_kopia(const fs::path& folder, const fs::path& zrodlo) {
    std::error_code ec;
    for (int n = 1;; ++n) {
        const fs::path cel = _nazwa_nr(folder, zrodlo.filename(), n);
        // `symlink_status` does not follow links, so a dangling link still occupies its name. The
        // first unused number ends the search.
        if (!fs::exists(fs::symlink_status(cel, ec))) return std::nullopt;
        if (fs::is_regular_file(cel, ec) && _ta_sama_tresc(zrodlo, cel)) return cel;
    }
}

// Probes numbers in the same order as `_istniejaca_kopia`, so a copy stored here is found again on
// the next run.
fs::path _wolna_nazwa(const fs::path& folder, const fs::path& nazwa) {
    std::error_code ec;
    for (int n = 1;; ++n)
        if (const fs::path cel = _nazwa_nr(folder, nazwa, n); !fs::exists(fs::symlink_status(cel, ec))) return cel;
}

bool _plik(const fs::path& sciezka) {
    std::error_code ec;
    return !sciezka.empty() && fs::is_regular_file(sciezka, ec);
}

// A manifest without a "files" array gives an empty list, and entries whose file is gone are
// dropped, so the result can be shorter than what was saved.
std::vector<fs::path> _manifest_w(const fs::path& folder) {
    std::vector<fs::path> wynik;
    const json dane = parsuj(czytaj_plik(folder / MANIFEST).value_or(""));
    if (!dane.is_object() || !dane.contains("files") || !dane["files"].is_array()) return wynik;
    for (const auto& wpis : dane["files"]) {
        if (!wpis.is_string()) continue;
        // Names that are not UTF-8 are stored the way answers write them.
        const std::string tekst = wpis.get<std::string>();
        // The text is tried as a plain path first, then decoded; stopping at the first hit keeps
        // one entry from adding two files.
        for (const auto& sciezka : {fs::path(tekst), fs::path(nazwa_z_api(tekst))})
            if (_plik(sciezka)) {
                wynik.push_back(sciezka);
                break;
            }
    }
    return wynik;
}

std::vector<fs::path> _audio_w(const fs::path& folder) {
    std::vector<fs::path> wynik;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return wynik;
    // An error while advancing ends the walk, and the files found so far are still returned.
    for (auto it = fs::recursive_directory_iterator(folder, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string nazwa = it->path().filename().string();
        if (nazwa.starts_with('.') || !jest_audio(nazwa) || !it->is_regular_file(ec)) continue;
        wynik.push_back(it->path());
    }
    // Directory iteration has no defined order; sorting makes the list repeatable.
    std::sort(wynik.begin(), wynik.end());
    return wynik;
}

std::string _teraz() { return czas_lokalny("%Y-%m-%dT%H:%M:%S"); }

// The manifest's keys in the order people read them.
std::string _zrzut_manifestu(const json& m) {
    // A plain `json` object would sort its keys as created, files, name; `ordered_json` keeps the
    // order of insertion.
    ordered_json o;
    o["name"] = m["name"];
    o["created"] = m["created"];
    o["files"] = m["files"];
    return zrzut(o, 2) + "\n";
}

// Rounds up to whole mebibytes: 1048576 bytes give "1", 1048577 give "2".
std::string _mb(std::uintmax_t bajty) { return std::to_string((bajty + (1u << 20) - 1) >> 20); }

}  // namespace

fs::path root() {
    const fs::path korzen = config::downloads_root();
    fs::create_directories(korzen);
    return korzen;
}

std::string safe_name(const std::string& nazwa) { return korvana::safe_name(nazwa); }

// With `create` false nothing is made on disk, so looking up an unknown set leaves no empty
// folder. Names that differ only in removed characters share a folder: "A/B" and "AB" both give
// "AB".
fs::path folder_for(const std::string& nazwa, bool create) {
    const fs::path folder = (create ? root() : config::downloads_root()) / safe_name(nazwa);
    if (create) fs::create_directories(folder);
    return folder;
}

std::uintmax_t fast_copy(const fs::path& zrodlo, const fs::path& cel) {
    Deskryptor we{::open(zrodlo.c_str(), O_RDONLY | O_CLOEXEC)};
    if (we.fd < 0) _blad("open", zrodlo);
    struct stat st {};
    if (::fstat(we.fd, &st) != 0) _blad("fstat", zrodlo);
    // A directory can be opened read-only without an error, so the type is checked here. errno
    // holds nothing useful at this point, hence the explicit EINVAL.
    if (!S_ISREG(st.st_mode)) _blad("open", zrodlo, EINVAL);
    std::uintmax_t zapisane = 0;
    try {
        zapisz_atomowo(
            cel,
            [&](int wy) {
                if (klonuj_plik(we.fd, wy)) {
                    zapisane = 0;
                } else if (!_kopiuj_w_jadrze(we.fd, wy, static_cast<std::uintmax_t>(st.st_size), zapisane, zrodlo)) {
                    _kopiuj_petla(we.fd, wy, zapisane, zrodlo, cel);
                }
                // Times are set after the content, since writing would move the modification time
                // again.
                const timespec czasy[2] = {st.st_atim, st.st_mtim};
                if (::futimens(wy, czasy) != 0) _blad("futimens", cel);
            },
            st.st_mode & 07777);
    } catch (const fs::filesystem_error&) {
        // `filesystem_error` derives from `system_error`, so it must be caught first to keep its
        // own paths; other system errors are wrapped to name both files.
        throw;
    } catch (const std::system_error& e) {
        throw fs::filesystem_error(e.what(), zrodlo, cel, e.code());
    }
    return zapisane;
}

// Storing is best effort: a kind that cannot be stored is skipped without stopping the rest. The
// returned count covers cached kinds only, not the manual grid.
int przenies_analizy(const fs::path& zrodlo, const fs::path& cel) {
    int przeniesione = 0;
    // Results are keyed by content, so an exact copy shares them already;
    // only kinds the copy lacks are stored, never over what it has.
    const auto obecne = cache::analizy_pliku(cel);
    for (const auto& [kind, dane] : cache::analizy_pliku(zrodlo)) {
        if (obecne.contains(kind)) continue;
        try {
            cache::put(cel, kind, dane);
            ++przeniesione;
        } catch (const std::exception&) {
        }
    }
    try {
        // Manual grids are kept per path, so the copy needs its own.
        if (auto siatka = reczna::wczytaj_siatke(zrodlo); siatka && !reczna::wczytaj_siatke(cel))
            reczna::zapisz_siatke(cel, siatka->first_beat_s, siatka->bpm, siatka->battito, siatka->znaczniki);
    } catch (const std::exception&) {
    }
    return przeniesione;
}

Zebrane collect(const std::string& nazwa, const std::vector<fs::path>& zrodla,
                const std::function<void(std::size_t, std::size_t)>& postep) {
    Zebrane z;
    z.folder = folder_for(nazwa);

    // Full sizes are summed, even for files that may turn out to be cloned, so this is an upper
    // estimate. A new source listed twice counts twice.
    std::uintmax_t potrzeba = 0;
    std::error_code ec;
    for (const auto& zrodlo : zrodla)
        if (_plik(zrodlo) && !_istniejaca_kopia(z.folder, zrodlo)) potrzeba += fs::file_size(zrodlo, ec);
    // When the free space is unknown the check is skipped. Needing 700 MB with 500 free throws
    // before the first copy.
    if (const auto wolne = wolne_miejsce(z.folder); wolne && *wolne < potrzeba)
        throw Blad(RodzajBledu::wewnetrzny, "za mało miejsca na dysku na kopie setu: potrzeba " + _mb(potrzeba) +
                                                " MB, wolne " + _mb(*wolne) + " MB");

    for (std::size_t i = 0; i < zrodla.size(); ++i) {
        const fs::path& zrodlo = zrodla[i];
        if (!_plik(zrodlo)) {
            z.missing.push_back(zrodlo);
        } else if (auto kopia = _istniejaca_kopia(z.folder, zrodlo)) {
            // A source repeated in `zrodla` lands here the second time, matched to the copy just
            // made, and so appears twice in `files`.
            z.reused.push_back(*kopia);
            z.files.push_back(*kopia);
            przenies_analizy(zrodlo, *kopia);
        } else {
            const fs::path cel = _wolna_nazwa(z.folder, zrodlo.filename());
            try {
                z.skopiowane_bajty += fast_copy(zrodlo, cel);
                z.copied.push_back(cel);
                z.files.push_back(cel);
                przenies_analizy(zrodlo, cel);
            } catch (const std::system_error&) {
                // One failed copy does not stop the set: the source is reported as missing and the
                // loop goes on.
                z.missing.push_back(zrodlo);
            }
        }
        if (postep) postep(i + 1, zrodla.size());
    }
    return z;
}

// The manifest keeps `nazwa` as given, though the folder uses the cleaned form. Paths are made
// absolute so that loading does not depend on the working directory.
fs::path save_manifest(const std::string& nazwa, const std::vector<fs::path>& pliki) {
    const fs::path plik = folder_for(nazwa) / MANIFEST;
    json pliki_json = json::array();
    for (const auto& p : pliki) pliki_json.push_back(nazwa_do_api(fs::absolute(p).string()));
    PlikStanu(plik, json::object(), 0644, 2, _zrzut_manifestu)
        .zapisz({{"name", nazwa}, {"created", _teraz()}, {"files", std::move(pliki_json)}});
    return plik;
}

std::vector<fs::path> load_manifest(const std::string& nazwa) { return _manifest_w(folder_for(nazwa, false)); }

std::vector<fs::path> audio_in(const std::string& nazwa) { return _audio_w(folder_for(nazwa, false)); }

std::vector<Set> wszystkie() {
    std::vector<Set> sety;
    std::error_code ec;
    for (const auto& wpis : fs::directory_iterator(root(), ec)) {
        const std::string nazwa = wpis.path().filename().string();
        if (nazwa.starts_with('.') || !wpis.is_directory(ec)) continue;
        auto pliki = _manifest_w(wpis.path()).size();
        // The folder is walked only when the manifest yields no existing file, so a set without a
        // usable manifest still shows a count.
        if (pliki == 0) pliki = _audio_w(wpis.path()).size();
        sety.push_back({nazwa, static_cast<int>(pliki), wpis.path()});
    }
    // Names equal apart from letter case have no guaranteed order between them.
    std::sort(sety.begin(), sety.end(), [](const Set& a, const Set& b) { return male_litery(a.name) < male_litery(b.name); });
    return sety;
}

}  // namespace korvana::playlists
