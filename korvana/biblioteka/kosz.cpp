#include "korvana/biblioteka/kosz.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include "korvana/biblioteka/sciezki.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"

namespace korvana::kosz {
namespace {

// Serialises every move into or out of a trash folder with its note update.
std::mutex& _blokada() {
    static auto* m = new std::mutex();
    return *m;
}

[[noreturn]] void _blad(const char* co, const fs::path& a, const fs::path& b, int kod) {
    throw fs::filesystem_error(co, a, b, std::error_code(kod, std::generic_category()));
}

// Copy for moves across file systems: the target is created exclusively, the
// modification time kept, the source removed only after a complete copy.
bool _przenies_kopia(const fs::path& z, const fs::path& do_) {
    std::error_code ec;
    if (!fs::copy_file(z, do_, fs::copy_options::none, ec)) {
        if (ec == std::errc::file_exists) return false;
        _blad("kopiowanie", z, do_, ec.value());
    }
    struct stat st {};
    if (::stat(z.c_str(), &st) == 0) {
        const struct timespec czasy[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, do_.c_str(), czasy, 0);
    }
    if (::unlink(z.c_str()) != 0) {
        const int kod = errno;
        ::unlink(do_.c_str());
        _blad("usuwanie", z, do_, kod);
    }
    return true;
}

// Moves `z` to `do_` unless something already lies there (false then). The
// rename itself refuses to replace, so even another process racing for the
// same name cannot make us destroy a file.
bool _przenies_bez_nadpisania(const fs::path& z, const fs::path& do_) {
#ifdef RENAME_NOREPLACE
    if (::renameat2(AT_FDCWD, z.c_str(), AT_FDCWD, do_.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) return false;
    if (errno == EXDEV) return _przenies_kopia(z, do_);
    if (errno != EINVAL && errno != ENOSYS) _blad("przenoszenie", z, do_, errno);
#endif
    // No exclusive rename on this file system: a hard link also refuses to replace.
    if (::link(z.c_str(), do_.c_str()) == 0) {
        ::unlink(z.c_str());
        return true;
    }
    if (errno == EEXIST) return false;
    if (errno == EXDEV) return _przenies_kopia(z, do_);
    std::error_code ec;
    if (fs::exists(fs::symlink_status(do_, ec))) return false;
    if (::rename(z.c_str(), do_.c_str()) != 0) _blad("przenoszenie", z, do_, errno);
    return true;
}

json _czytaj_notke(const fs::path& kosz) {
    const fs::path plik = kosz / NOTKA;
    auto tresc = czytaj_plik(plik);
    if (!tresc) return json::object();
    json notka = parsuj(*tresc);
    if (!notka.is_discarded() && notka.is_object()) return notka;
    // The origins written in a damaged note may still be read by a person.
    odloz_uszkodzony(plik, "notka kosza");
    return json::object();
}

void _zapisz_notke(const fs::path& kosz, const json& notka) {
    const fs::path plik = kosz / NOTKA;
    if (notka.empty()) {
        std::error_code ec;
        fs::remove(plik, ec);
        return;
    }
    zapisz_atomowo(plik, zrzut(notka, 1));
}

fs::path _bezwzgledna(const fs::path& sciezka) { return fs::absolute(sciezka).lexically_normal(); }

fs::path _skad(const fs::path& plik, const json& notka) {
    auto it = notka.find(plik.filename().string());
    if (it != notka.end() && it->is_string() && !it->get<std::string>().empty()) return it->get<std::string>();
    return plik.parent_path().parent_path() / plik.filename();
}

bool _ukryta(const fs::path& sciezka) { return sciezka.filename().string().starts_with('.'); }

}  // namespace

fs::path katalog_kosza(const fs::path& sciezka) { return _bezwzgledna(sciezka).parent_path() / KOSZ; }

bool w_koszu(const fs::path& sciezka) { return _bezwzgledna(sciezka).parent_path().filename() == KOSZ; }

fs::path do_kosza(const fs::path& sciezka, const std::optional<fs::path>& kosz) {
    const fs::path zrodlo = _bezwzgledna(sciezka);
    const fs::path folder = kosz ? _bezwzgledna(*kosz) : katalog_kosza(zrodlo);
    std::lock_guard blokada(_blokada());
    struct stat st {};
    if (::lstat(zrodlo.c_str(), &st) != 0) _blad("przenoszenie do kosza", zrodlo, folder, errno);  // leave no empty trash
    // A trash that is a link (or any non-folder) would carry the file out of the library.
    if (::lstat(folder.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
        _blad("przenoszenie do kosza", zrodlo, folder, S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR);
    fs::create_directories(folder);
    const std::string rdzen = zrodlo.stem().string(), rozszerzenie = zrodlo.extension().string();
    fs::path cel = folder / zrodlo.filename();
    for (int n = 2; !_przenies_bez_nadpisania(zrodlo, cel); ++n) {
        if (n > NAJWIECEJ_PROB_NAZWY) _blad("przenoszenie do kosza", zrodlo, folder, EEXIST);
        cel = folder / (rdzen + " (" + std::to_string(n) + ")" + rozszerzenie);
    }
    try {
        json notka = _czytaj_notke(folder);
        notka[cel.filename().string()] = zrodlo.string();
        _zapisz_notke(folder, notka);
    } catch (const std::exception& e) {
        // The file is safe in the trash; without the note it returns beside the trash.
        std::cerr << "uwaga: nie zapisano notki kosza " << folder.string() << ": " << e.what() << '\n';
    }
    return cel;
}

fs::path skad(const fs::path& w_koszu) {
    const fs::path plik = _bezwzgledna(w_koszu);
    return _skad(plik, _czytaj_notke(plik.parent_path()));
}

fs::path przywroc(const fs::path& sciezka, const std::optional<fs::path>& korzen) {
    const fs::path zrodlo = _bezwzgledna(sciezka);
    // The note and other hidden files belong to the trash itself.
    if (!w_koszu(zrodlo) || _ukryta(zrodlo)) throw Blad(RodzajBledu::niepoprawne, "to nie jest plik z kosza korvany");
    // Checking and moving under one lock: two restores to one place cannot both pass the check.
    std::lock_guard blokada(_blokada());
    std::error_code ec;
    if (!fs::is_regular_file(zrodlo, ec)) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiego pliku w koszu");
    const fs::path cel = _bezwzgledna(skad(zrodlo));
    if (korzen && (!lezy_wewnatrz(cel, *korzen) || !lezy_wewnatrz(zrodlo, *korzen)))
        throw Blad(RodzajBledu::niepoprawne, "ścieżka poza biblioteką");
    const Blad zajete(RodzajBledu::konflikt, "plik o tej nazwie już wrócił na miejsce");
    if (fs::exists(fs::symlink_status(cel, ec))) throw zajete;
    fs::create_directories(cel.parent_path());
    if (!_przenies_bez_nadpisania(zrodlo, cel)) throw zajete;

    const fs::path folder = zrodlo.parent_path();
    json notka = _czytaj_notke(folder);
    notka.erase(zrodlo.filename().string());
    try {
        _zapisz_notke(folder, notka);
    } catch (const std::exception& e) {
        std::cerr << "uwaga: nie zapisano notki kosza " << folder.string() << ": " << e.what() << '\n';
    }
    bool pusty = true;
    for (fs::directory_iterator it(folder, ec), koniec; !ec && it != koniec; it.increment(ec))
        if (!_ukryta(it->path())) pusty = false;
    if (pusty) fs::remove(folder, ec);  // a hidden file left inside keeps it; that is fine
    return cel;
}

std::vector<WpisKosza> zawartosc(const fs::path& korzen) {
    std::vector<WpisKosza> wynik;
    std::error_code ec;
    auto opcje = fs::directory_options::skip_permission_denied;
    for (fs::recursive_directory_iterator it(korzen, opcje, ec), koniec; !ec && it != koniec; it.increment(ec)) {
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        if (_ukryta(it->path())) {
            it.disable_recursion_pending();
            continue;
        }
        if (it->path().filename() != KOSZ) continue;
        it.disable_recursion_pending();
        std::vector<fs::path> pliki;
        for (fs::directory_iterator p(it->path(), ec), k; !ec && p != k; p.increment(ec))
            if (!_ukryta(p->path())) pliki.push_back(p->path());
        ec.clear();
        std::sort(pliki.begin(), pliki.end());
        const json notka = _czytaj_notke(it->path());
        for (const auto& plik : pliki) {
            struct stat st {};
            if (::stat(plik.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            wynik.push_back({plik, _skad(plik, notka), std::round(static_cast<double>(st.st_size) / 1e5) / 10.0,
                             static_cast<double>(st.st_ctim.tv_sec) + st.st_ctim.tv_nsec / 1e9});
        }
    }
    std::stable_sort(wynik.begin(), wynik.end(), [](const auto& a, const auto& b) { return a.kiedy > b.kiedy; });
    return wynik;
}

}  // namespace korvana::kosz
