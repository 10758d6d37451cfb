/*
 * Keeps a background thread that scans the music folder, finds files whose analysis records are
 * missing and computes them one file at a time. A file must keep its size for a while before it is
 * analysed, and one that failed is left alone until its size or modification time changes. mutex_
 * guards the shared state but is released during the analysis itself, so a pass remembers the
 * pokolenie_ it began with and drops its outcome when przenies has raised it. zavu copies the
 * counters under the same mutex.
 */
#include "korvana/odkrywanie/obserwator.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <iostream>
#include <vector>

#include "korvana/analiza/na_zadanie.h"

namespace korvana::obserwator {

Obserwator::Obserwator(PamieciBiblioteki& pamieci, Zegar& zegar)
    : pamieci_(pamieci), zegar_(zegar), zadanie_("korvana-obserw", zegar) {}

// Shut down explicitly because members are destroyed in reverse order of declaration: mutex_, the
// maps and status_ would go before zadanie_, whose thread uses them.
Obserwator::~Obserwator() { zadanie_.zamknij(); }

void Obserwator::start(const fs::path& folder) {
    {
        // The folder is set before the task is started, since the first scan reads it straight
        // away.
        std::lock_guard l(mutex_);
        folder_ = folder;
    }
    zadanie_.uruchom("obserwator", [this](RdzenZadania& praca) -> std::optional<bool> {
        // Nice is per thread on Linux; decoders started from here and threads
        // it creates inherit it, so analysis never outbids a request.
        ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), UPRZEJMOSC);
        while (!praca.zatrzymane()) {
            try {
                skan();
            } catch (const std::exception& e) {
                // Caught inside the loop, so a scan that throws costs one round and not the whole
                // thread.
                std::cerr << "uwaga: obserwator folderu: " << e.what() << '\n';
            }
            praca.czekaj(ODSTEP_S);
        }
        return std::nullopt;
    });
}

void Obserwator::przenies(const fs::path& folder) {
    {
        std::lock_guard l(mutex_);
        // Raised under the same lock that clears the maps and counters, so a running pass cannot
        // write old results in between. The totals since start are kept, and w_toku is left for
        // the running pass to clear.
        ++pokolenie_;
        widziane_.clear();
        nieudane_.clear();
        status_.w_przebiegu = status_.pozycja = status_.czeka = status_.pominiete_uszkodzone = 0;
    }
    start(folder);
    // A thread already running may be in its wait between scans; waking it makes the new folder's
    // scan start now.
    zadanie_.obudz();
}

void Obserwator::stop() { zadanie_.zatrzymaj(); }

void Obserwator::zamknij() { zadanie_.zamknij(); }

void Obserwator::wlacz(bool wlaczony) {
    {
        std::lock_guard l(mutex_);
        wlaczony_ = wlaczony;
    }
    if (wlaczony) zadanie_.obudz();
}

Status Obserwator::zavu() const {
    std::lock_guard l(mutex_);
    Status s = status_;
    s.wlaczony = wlaczony_;
    s.dziala = zadanie_.stan().w_toku;
    s.folder = folder_.string();
    if (ostatni_skan_) s.ostatni_skan_s_temu = std::round(zegar_.teraz() - *ostatni_skan_);
    return s;
}

std::optional<Obserwator::Podpis> Obserwator::_podpis(const fs::path& plik) {
    struct stat st {};
    if (::stat(plik.c_str(), &st) != 0) return std::nullopt;
    // Seconds and nanoseconds become one number: 2 s and 5 ns give 2000000005.
    return Podpis{static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

bool Obserwator::_ustabilizowany(const std::string& plik) {
    const auto podpis = _podpis(plik);
    if (!podpis) return false;
    const double teraz = zegar_.teraz();
    std::lock_guard l(mutex_);
    // try_emplace leaves an existing entry alone, so od keeps the time this size was first seen. A
    // new file is refused on first sight and needs a later scan: seen at 0 s, it is refused at 12
    // s and accepted at 24 s if its size holds.
    auto [it, nowy] = widziane_.try_emplace(plik, Widziany{podpis->rozmiar, teraz});
    if (nowy) return false;
    if (it->second.rozmiar != podpis->rozmiar) {
        // A changed size restarts the quiet period from now.
        it->second = {podpis->rozmiar, teraz};
        return false;
    }
    return teraz - it->second.od >= SPOKOJ_S;
}

bool Obserwator::_przerwac(unsigned pokolenie) const {
    std::lock_guard l(mutex_);
    return zadanie_.zatrzymane() || !wlaczony_ || pokolenie != pokolenie_;
}

std::string Obserwator::_opis_utworu(const fs::path& plik) {
    const auto opis = pamieci_.opisy.opis(plik);
    if (!opis.artist.empty() && !opis.title.empty()) return opis.artist + " - " + opis.title;
    if (!opis.title.empty()) return opis.title;
    return plik.stem().string();
}

bool Obserwator::przeanalizuj(const fs::path& plik) {
    // One file at a time; its analyses spread over the cores at the thread's
    // lowered priority, so a request or a preview still goes first.
    const auto w = na_zadanie::biblioteczne(plik, true);
    return !w.blad_harmonic && !w.blad_quality && !w.blad_cues;
}

void Obserwator::skan() {
    fs::path folder;
    unsigned pokolenie = 0;
    {
        std::lock_guard l(mutex_);
        if (!wlaczony_ || folder_.empty()) return;
        folder = folder_;
        pokolenie = pokolenie_;
    }
    std::error_code ec;
    // A folder that is absent, such as an unmounted drive, ends the scan with the status and the
    // failure list untouched.
    if (!fs::is_directory(folder, ec)) return;
    {
        std::lock_guard l(mutex_);
        ostatni_skan_ = zegar_.teraz();
    }

    std::vector<std::string> do_zrobienia;
    int pominiete = 0;
    for (const auto& p : audio_files(pamieci_.uklady, folder)) {
        if (!na_zadanie::brakuje_bibliotecznych(p)) continue;
        const auto podpis = _podpis(p);
        std::lock_guard l(mutex_);
        // The entry holds only while size and modification time both match, so a replaced or
        // repaired file is tried again.
        if (auto it = nieudane_.find(p.string()); it != nieudane_.end() && podpis == it->second) {
            ++pominiete;
            continue;
        }
        do_zrobienia.push_back(p.string());
    }
    {
        std::lock_guard l(mutex_);
        // Walking the library takes time without the lock held; if the folder moved meanwhile,
        // these counts would overwrite the ones przenies reset.
        if (pokolenie != pokolenie_) return;
        status_.w_przebiegu = status_.czeka = static_cast<int>(do_zrobienia.size());
        status_.pozycja = 0;
        status_.pominiete_uszkodzone = pominiete;
    }

    for (std::size_t i = 0; i < do_zrobienia.size(); ++i) {
        if (_przerwac(pokolenie)) break;
        const auto& plik = do_zrobienia[i];
        // A file not yet settled stays counted in czeka and is picked up again by a later scan.
        if (!_ustabilizowany(plik)) continue;
        const auto nazwa = fs::path(plik).filename().string();
        const auto utwor = _opis_utworu(plik);
        // Taken before the analysis, so a file altered while it is being read no longer matches
        // the stored signature and gets another try.
        const auto podpis = _podpis(plik);
        {
            std::lock_guard l(mutex_);
            status_.w_toku = nazwa;
            status_.w_toku_utwor = utwor;
            status_.pozycja = static_cast<int>(i) + 1;
        }
        const bool ok = przeanalizuj(plik);
        {
            std::lock_guard l(mutex_);
            status_.w_toku.clear();
            status_.w_toku_utwor.clear();
            if (pokolenie != pokolenie_) break;  // the library moved meanwhile: the old file's outcome is moot
            if (ok) {
                ++status_.przeanalizowane;
                status_.ostatni = nazwa;
                nieudane_.erase(plik);
                --status_.czeka;
            } else {
                ++status_.nieudane;
                // Without a signature there is nothing to compare later, so the file is not put on
                // the skip list and still counts as waiting.
                if (podpis) {
                    nieudane_[plik] = *podpis;
                    ++status_.pominiete_uszkodzone;
                    --status_.czeka;
                }
            }
        }
    }
}

}  // namespace korvana::obserwator
