/*
 * Turns a list of files and folders into one record per file and prints the records in argument
 * order, while a pool of workers finishes them in whatever order they come. polecenie() parses the
 * options and expands folders; each worker then estimates a file's memory, waits for its share of
 * the budget, runs the four analyses and stores the record under a mutex. The calling thread
 * prints the next record in line once it is there. A failed analysis becomes a sentence inside its
 * record, so the other analyses and files still get their results.
 */
#include "korvana/analiza/analizuj.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <thread>

#include <unistd.h>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/loudness.h"
#include "korvana/analiza/na_zadanie.h"
#include "korvana/analiza/quality.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/rownolegle.h"

namespace korvana::analizuj {
namespace {

namespace fs = std::filesystem;

std::string _liczba(double x, const char* format) {
    char b[32];
    std::snprintf(b, sizeof b, format, x);
    return b;
}

std::string _opis_harmonic(const json& j) {
    const auto a = j.get<harmonic::TrackAnalysis>();
    if (!a.przeanalizowany()) return "za krótki albo cichy — bez tempa i tonacji";
    return _liczba(a.bpm, "%.1f") + " BPM (pewność " + _liczba(a.confidence_bpm, "%.2f") + "), " + a.key + " " +
           a.camelot + " (pewność " + _liczba(a.confidence_key, "%.2f") + ")";
}

std::string _opis_loudness(const json& j) {
    const auto l = j.get<loudness::Loudness>();
    if (!loudness::zmierzono(l)) return "cisza albo za krótki — bez korekty ReplayGain";
    return _liczba(l.integrated_lufs, "%.1f") + " LUFS, szczyt " + _liczba(l.true_peak_dbtp, "%.1f") + " dBTP, zakres " +
           _liczba(l.loudness_range_lu, "%.1f") + " LU, ReplayGain " + loudness::_tekst_gain(l.gain_db);
}

std::string _opis_quality(const json& j) {
    return j.value("grade", std::string("?")) + " — " + j.value("verdict", std::string());
}

// bpm_siatki decides the form: without it the line gives just the first beat. The optional fields
// beside it have fallbacks, so a partly filled record still prints.
std::string _opis_cues(const json& j) {
    const auto c = j.get<Cues>();
    std::string s;
    if (c.bpm_siatki)
        s = "siatka " + _liczba(*c.bpm_siatki, "%.3f") + " BPM od " + _liczba(c.first_beat_s, "%.3f") + " s, " +
            c.tryb_siatki.value_or("?") + " (pewność " + _liczba(c.pewnosc_siatki.value_or(0), "%.2f") +
            ", takt " + std::to_string(c.battito) + ", pewność taktu " + _liczba(c.pewnosc_taktu.value_or(0), "%.2f") +
            ")";
    else
        s = "bez siatki, pierwszy bit " + _liczba(c.first_beat_s, "%.3f") + " s";
    s += "; intro do " + _liczba(c.intro_end_s, "%.3f") + " s";
    if (c.drop_s) s += ", drop " + _liczba(*c.drop_s, "%.3f") + " s";
    s += ", outro od " + _liczba(c.outro_start_s, "%.3f") + " s";
    if (c.flaga_siatki) s += " — " + *c.flaga_siatki;
    return s;
}

// The more specific types come first, as the last line would accept them too. For a file error
// just the file name is shown, without its folders.
std::string _komunikat(const std::exception& e) {
    if (auto* b = dynamic_cast<const Blad*>(&e)) return b->detail;
    if (auto* f = dynamic_cast<const fs::filesystem_error*>(&e))
        return "nie można odczytać pliku „" + f->path1().filename().string() + "”: " + f->code().message();
    return e.what();
}

// Files in argument order; a folder contributes its audio files.
std::vector<fs::path> _pliki(const std::vector<std::string>& argumenty) {
    std::vector<fs::path> wynik;
    PamiecUkladu uklady;
    for (const auto& a : argumenty) {
        std::error_code ec;
        const auto p = fs::absolute(a, ec).lexically_normal();
        if (fs::is_directory(p, ec)) {
            try {
                for (auto& f : audio_files(uklady, p, true)) wynik.push_back(f);
            } catch (const std::exception&) {
                wynik.push_back(p);  // reported as its own record
            }
        } else {
            wynik.push_back(p);
        }
    }
    return wynik;
}

// Relies on analizuj_plik() storing a failure as an object with `blad`; plain members such as
// `path` are skipped by the is_object() test.
bool _ma_blad(const json& rekord) {
    for (const auto& [k, v] : rekord.items())
        if (v.is_object() && v.contains("blad")) return true;
    return false;
}

std::string _tekst(const json& rekord) {
    std::string s = rekord.value("path", std::string());
    for (const auto& r : rodzaje()) {
        if (!rekord.contains(r.nazwa)) continue;
        const auto& v = rekord[r.nazwa];
        s += "\n  " + r.nazwa + ": " + (v.contains("blad") ? "błąd — " + v["blad"].get<std::string>() : r.opis(v));
    }
    return s;
}

}  // namespace

const std::vector<Rodzaj>& rodzaje() {
    static const std::vector<Rodzaj> lista{
        {harmonic::RODZAJ, _opis_harmonic},
        {quality::RODZAJ, _opis_quality},
        {loudness::RODZAJ, _opis_loudness},
        {cues::RODZAJ, _opis_cues},
    };
    return lista;
}

json analizuj_plik(const fs::path& plik, bool sam) {
    json rekord{{"path", plik.string()}};
    std::error_code ec;
    if (!fs::is_regular_file(plik, ec)) {
        // Each kind gets the same sentence, so the record keeps its usual shape and _ma_blad()
        // counts it as a failure.
        for (const auto& r : rodzaje()) rekord[r.nazwa] = {{"blad", "nie ma takiego pliku: " + plik.string()}};
        return rekord;
    }
    const auto w = na_zadanie::wszystkie(plik, true, sam);
    // Must stay in the order of rodzaje(): entry i here is stored under the name of entry i there.
    // A null exception pointer means that the analysis succeeded.
    const std::pair<const json*, const std::exception_ptr*> wyniki[] = {{&w.harmonic, &w.blad_harmonic},
                                                                        {&w.quality, &w.blad_quality},
                                                                        {&w.loudness, &w.blad_loudness},
                                                                        {&w.cues, &w.blad_cues}};
    for (std::size_t i = 0; i < rodzaje().size(); ++i) {
        const auto& [wynik, blad] = wyniki[i];
        if (!*blad) {
            rekord[rodzaje()[i].nazwa] = *wynik;
            continue;
        }
        try {
            std::rethrow_exception(*blad);
        } catch (const std::exception& e) {
            rekord[rodzaje()[i].nazwa] = {{"blad", _komunikat(e)}};
        }
    }
    return rekord;
}

// An unknown or zero length counts as 360 s, giving 60 + 0.75 * 360 = 330 MB; from 1120 s on the
// estimate stays at 900 MB.
double szacunek_pamieci_mb(std::optional<double> dlugosc_s) {
    const double s = dlugosc_s && *dlugosc_s > 0 ? *dlugosc_s : 360.0;
    return std::min(900.0, 60.0 + 0.75 * s);
}

// Blocks until the estimate fits. With a budget of 1024 MB three files of 330 MB run together
// (990) and a fourth waits. Each call must be paired with an oddaj() of the same amount, or the
// sums drift.
void BudzetPamieci::wez(double mb) {
    std::unique_lock l(m_);
    zwolnione_.wait(l, [&] { return dzialajacych_ == 0 || uzyte_ + mb <= budzet_; });
    uzyte_ += mb;
    ++dzialajacych_;
}

void BudzetPamieci::oddaj(double mb) {
    {
        std::lock_guard l(m_);
        uzyte_ -= mb;
        --dzialajacych_;
    }
    // Waiters ask for different amounts, so all are woken: the one a single notify picked might
    // still not fit while another would.
    zwolnione_.notify_all();
}

int polecenie(const std::vector<std::string>& argumenty, std::ostream& wyjscie, std::ostream& bledy, bool postep,
              bool wyjscie_na_terminal) {
    bool jako_json = !wyjscie_na_terminal;
    std::vector<std::string> sciezki;
    bool koniec_opcji = false;
    for (const auto& a : argumenty) {
        // After -- an argument is a path even if it starts with a dash, and a lone - is a path
        // too.
        if (!koniec_opcji && a == "--json") {
            jako_json = true;
        } else if (!koniec_opcji && a == "--") {
            koniec_opcji = true;
        } else if (!koniec_opcji && a.size() > 1 && a[0] == '-') {
            bledy << "korvana analizuj: nieznana opcja „" << a << "”\n";
            return 2;
        } else {
            sciezki.push_back(a);
        }
    }
    if (sciezki.empty()) {
        bledy << "użycie: korvana analizuj [--json] PLIK_LUB_FOLDER…\n";
        return 2;
    }
    const auto pliki = _pliki(sciezki);

    // Workers take files in turn; records are printed in argument order as
    // soon as every earlier one is done.
    std::vector<std::optional<json>> wyniki(pliki.size());
    // Guards `wyniki` and `skonczone`. The vector already has its final size, so its elements stay
    // in place while the pool runs.
    std::mutex m;
    std::condition_variable gotowe;
    std::size_t skonczone = 0;
    // All cores, but not more memory than half the machine has: a folder of
    // two-hour mixes on a laptop with many cores must not run out of it.
    const double pamiec_mb = static_cast<double>(::sysconf(_SC_PHYS_PAGES)) *
                             static_cast<double>(::sysconf(_SC_PAGE_SIZE)) / (1024.0 * 1024.0);
    BudzetPamieci budzet(std::max(1024.0, pamiec_mb / 2));
    std::thread pula([&] {
        rownolegle(pliki.size(), rdzenie(), [&](std::size_t i) {
            const double mb = szacunek_pamieci_mb(dlugosc_pliku(pliki[i]));
            // Taken without holding `m`: a worker waiting for memory must not stop the others from
            // storing their records.
            budzet.wez(mb);
            // One file per core when there are several; a file alone spreads its analyses.
            auto rekord = analizuj_plik(pliki[i], pliki.size() == 1);
            budzet.oddaj(mb);
            std::lock_guard l(m);
            wyniki[i] = std::move(rekord);
            ++skonczone;
            gotowe.notify_one();
        });
    });

    int kod = 0;
    std::size_t wypisane = 0, pokazane = 0;
    std::unique_lock l(m);
    if (postep) bledy << "analizuję: 0/" << pliki.size() << std::flush;
    while (wypisane < pliki.size()) {
        // Wakes for the next record in line or for a changed count. If file 2 finishes before file
        // 0, nothing can be printed yet, but the progress line moves on.
        gotowe.wait(l, [&] { return wyniki[wypisane].has_value() || skonczone != pokazane; });
        pokazane = skonczone;
        // The progress line is wiped before records are printed, or they would run on from it when
        // both streams share a terminal.
        if (postep) bledy << "\r\033[K";
        while (wypisane < pliki.size() && wyniki[wypisane]) {
            json rekord = std::move(*wyniki[wypisane]);
            // The slot is emptied to free the record's memory early, and the lock is dropped so
            // that slow output does not hold up the workers.
            wyniki[wypisane++].reset();
            l.unlock();
            if (_ma_blad(rekord)) kod = 1;
            wyjscie << (jako_json ? zrzut(_clean(rekord)) : _tekst(rekord)) << '\n' << std::flush;
            l.lock();
        }
        if (postep && wypisane < pliki.size())
            bledy << "analizuję: " << pokazane << "/" << pliki.size() << std::flush;
    }
    l.unlock();
    pula.join();
    return kod;
}

}  // namespace korvana::analizuj
