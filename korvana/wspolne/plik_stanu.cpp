/*
 * Keeps JSON state files that several objects and threads of one process may use together. A
 * process-wide register holds one mutex per path and the list of warnings. Reading, saving and
 * changing take the path's mutex first and then call the helpers that expect it to be held. What
 * is read passes through parsing and a type check before a caller sees it, and what is written
 * goes through zapisz_atomowo. Failures met on the way become sentences in the register, which
 * ostrzezenia_plikow filters by folder.
 */
#include "korvana/wspolne/plik_stanu.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <iostream>
#include <map>
#include <memory>

#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/pliki.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;

struct Ostrzezenie {
    fs::path plik;
    std::string zdanie;
    bool nieczytelny;  // withdrawn once the file reads again; a damaged file's note stays
};

// One lock per state file, and what went wrong with state files, for every
// object of this process.
struct Rejestr {
    std::mutex mutex;
    // Entries are never erased, because every PlikStanu keeps a raw pointer to its mutex.
    std::map<std::string, std::unique_ptr<std::mutex>> blokady;
    std::vector<Ostrzezenie> ostrzezenia;
};

Rejestr& _rejestr() {
    static auto* rejestr = new Rejestr();  // lives past exit
    return *rejestr;
}

std::mutex& _mutex_dla(const fs::path& sciezka) {
    auto& r = _rejestr();
    std::lock_guard blokada(r.mutex);
    // The key is the absolute, normalised path, so "a/../b.json" and "b.json" share one mutex.
    // Symbolic links are not resolved: two names for one file through a link get two.
    auto& wpis = r.blokady[fs::absolute(sciezka).lexically_normal().string()];
    if (!wpis) wpis = std::make_unique<std::mutex>();
    return *wpis;
}

// Logged once per file and sentence, however often the file is read.
void _ostrzez(const fs::path& plik, std::string zdanie, bool nieczytelny) {
    auto& r = _rejestr();
    {
        std::lock_guard blokada(r.mutex);
        for (const auto& o : r.ostrzezenia)
            if (o.plik == plik && o.zdanie == zdanie) return;
        r.ostrzezenia.push_back({plik, zdanie, nieczytelny});
    }
    std::cerr << "uwaga: " << zdanie << '\n';
}

void _czytelny(const fs::path& plik) {
    auto& r = _rejestr();
    std::lock_guard blokada(r.mutex);
    std::erase_if(r.ostrzezenia, [&](const Ostrzezenie& o) { return o.nieczytelny && o.plik == plik; });
}

std::string _powod(const std::error_code& ec) {
    if (ec == std::errc::permission_denied || ec == std::errc::operation_not_permitted) return "brak uprawnień";
    if (ec == std::errc::io_error) return "błąd odczytu dysku";
    if (ec == std::errc::is_a_directory) return "w tym miejscu jest folder";
    return ec.message();
}

std::string _nieczytelny(const fs::path& plik, const std::error_code& ec) {
    return "nie można odczytać pliku " + plik.string() + " (" + _powod(ec) +
           ") — korvana go nie nadpisze; sprawdź jego uprawnienia";
}

bool _brak(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace

fs::path odloz_uszkodzony(const fs::path& plik, const char* co) {
    const std::string baza = plik.string() + ".uszkodzony-" + std::to_string(std::time(nullptr));
    fs::path obok = baza;
    std::error_code ec;
    // symlink_status does not follow links, so even a dangling link counts as a taken name and is
    // not replaced by the rename.
    for (int n = 2; fs::exists(fs::symlink_status(obok, ec)); ++n) {
        if (n > 1000) return {};
        obok = baza + "-" + std::to_string(n);
    }
    fs::rename(plik, obok, ec);
    if (ec) return {};
    _ostrzez(fs::absolute(plik).lexically_normal(),
             std::string(co) + " " + plik.string() + " — plik uszkodzony, odłożono jako " + obok.filename().string() +
                 " (jego zawartość nie została użyta)",
             false);
    return obok;
}

std::vector<std::string> ostrzezenia_plikow(const std::vector<fs::path>& foldery) {
    auto& r = _rejestr();
    std::lock_guard blokada(r.mutex);
    std::vector<std::string> wynik;
    for (const auto& o : r.ostrzezenia) {
        const bool wewnatrz = std::any_of(foldery.begin(), foldery.end(), [&](const fs::path& f) {
            auto korzen = fs::absolute(f).lexically_normal();
            // "/dane/" ends in an empty component that no file path would match, so it is cut to
            // "/dane". The root "/" has no relative part and stays whole.
            if (korzen.has_relative_path() && korzen.filename().empty()) korzen = korzen.parent_path();
            // Compares whole components, not characters: "/dane" covers "/dane/x.json" but not
            // "/dane2/x.json".
            return std::mismatch(korzen.begin(), korzen.end(), o.plik.begin(), o.plik.end()).first == korzen.end();
        });
        if (wewnatrz) wynik.push_back(o.zdanie);
    }
    return wynik;
}

PlikStanu::PlikStanu(fs::path sciezka, json pusty, mode_t tryb, int wciecie, Zrzut zrzut)
    : sciezka_(std::move(sciezka)),
      pusty_(std::move(pusty)),
      tryb_(tryb),
      wciecie_(wciecie),
      zrzut_(zrzut),
      mutex_(&_mutex_dla(sciezka_)) {}

// The caller must hold mutex_. With do_zmiany an unreadable file throws, because the value
// returned would soon be written over it.
json PlikStanu::_czytaj_bez_blokady(bool do_zmiany) const {
    const auto pelna = fs::absolute(sciezka_).lexically_normal();
    std::error_code ec;
    auto tresc = czytaj_plik(sciezka_, ec);
    if (!tresc && !_brak(ec)) {
        const auto zdanie = _nieczytelny(sciezka_, ec);
        if (do_zmiany) throw Blad(RodzajBledu::wewnetrzny, zdanie);
        _ostrzez(pelna, zdanie, true);
        return pusty_;
    }
    // A missing file also withdraws the earlier note, since nothing unreadable is left there.
    _czytelny(pelna);
    if (!tresc) return pusty_;
    json wartosc = parsuj(*tresc);
    // Valid JSON of another type counts as damaged too: with an object as pusty_, a file holding
    // [1, 2] is set aside.
    if (!wartosc.is_discarded() && wartosc.type() == pusty_.type()) return wartosc;
    odloz_uszkodzony(sciezka_, "plik stanu");
    return pusty_;
}

json PlikStanu::czytaj() const {
    std::lock_guard blokada(*mutex_);
    return _czytaj_bez_blokady(false);
}

void PlikStanu::_zapisz_bez_blokady(const json& wartosc) const {
    fs::create_directories(sciezka_.parent_path());
    zapisz_atomowo(sciezka_, zrzut_ ? zrzut_(wartosc) : zrzut(wartosc, wciecie_), tryb_);
}

void PlikStanu::zapisz(const json& wartosc) const {
    std::lock_guard blokada(*mutex_);
    std::error_code ec;
    // The content is read only to learn whether the file is readable, then dropped; a missing file
    // may be created.
    if (!czytaj_plik(sciezka_, ec) && !_brak(ec)) throw Blad(RodzajBledu::wewnetrzny, _nieczytelny(sciezka_, ec));
    _zapisz_bez_blokady(wartosc);
}

json PlikStanu::zmien(const std::function<void(json&)>& zmiana) const {
    std::lock_guard blokada(*mutex_);
    json wartosc = _czytaj_bez_blokady(true);
    // If zmiana throws, nothing is saved. It runs with the mutex held, and the mutex is not
    // recursive, so it must not use a PlikStanu for the same path.
    zmiana(wartosc);
    _zapisz_bez_blokady(wartosc);
    return wartosc;
}

}  // namespace korvana
