#include "korvana/biblioteka/wiersze_biblioteki.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>

#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/rownolegle.h"

namespace korvana {

namespace {

// Removals remembered for clients that poll; one older than these reloads.
constexpr std::size_t MAKS_USUNIETYCH = 10000;

std::uint64_t _poczatek_wersji() {
    using namespace std::chrono;
    return static_cast<std::uint64_t>(duration_cast<microseconds>(system_clock::now().time_since_epoch()).count());
}

struct Pozycja {
    std::shared_ptr<const WpisWiersza> wpis;
    std::int64_t rozmiar = -1, mtime_ns = 0;
};

}  // namespace

struct PamiecWierszy::Stan {
    std::mutex mutex;  // one check of the library at a time
    std::uint64_t wersja = _poczatek_wersji();
    std::string stempel;  // of the analysis stores the rows were read from
    std::shared_ptr<const Uklad> uklad;
    std::unordered_map<std::string, Pozycja> pozycje;        // track path -> its row
    std::vector<std::shared_ptr<const WpisWiersza>> wiersze;  // in listing order
    std::unordered_map<std::string, std::uint64_t> usuniete;  // rel of a row gone -> the version it went
    // Versions below this cannot be answered: another run, another folder, forgotten removals.
    std::uint64_t usuniete_od = wersja;

    void usun(const std::string& rel, std::uint64_t w) {
        usuniete[rel] = w;
        if (usuniete.size() <= MAKS_USUNIETYCH) return;
        usuniete_od = std::min_element(usuniete.begin(), usuniete.end(), [](const auto& a, const auto& b) {
                          return a.second < b.second;
                      })->second + 1;
        std::erase_if(usuniete, [&](const auto& u) { return u.second < usuniete_od; });
    }

    // Brings the rows up to date with the library under `folder`.
    void odswiez(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder,
                 const PiszWiersz& pisz);
};

PamiecWierszy::PamiecWierszy() : stan_(std::make_shared<Stan>()) {}

void PamiecWierszy::Stan::odswiez(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder,
                                  const PiszWiersz& pisz) {
    auto nowy = uklady.wczytaj(folder);
    // Any store written since the last check may hold a new result for any row.
    const cache::Migawka analizy(RODZAJE_WIERSZA());
    const auto& nowy_stempel = analizy.stempel();
    if (!uklad || nowy->root != uklad->root) {
        // Another library: nothing a client holds applies to it.
        pozycje.clear();
        usuniete.clear();
        usuniete_od = ++wersja;
    }
    // The layout is rebuilt whenever a file's size or mtime changed, so the
    // same layout and the same stores mean the same rows.
    if (nowy == uklad && nowy_stempel == stempel) return;
    uklad = std::move(nowy);
    const bool analizy_te_same = nowy_stempel == stempel;
    stempel = nowy_stempel;
    const std::uint64_t ta = wersja + 1;
    const auto& sciezki = uklad->utwory;
    std::vector<Pozycja> nowe(sciezki.size());
    std::vector<char> zmieniony(sciezki.size(), 0);
    rownolegle(sciezki.size(), WATKI_WIERSZY(), [&](std::size_t i) {
        const auto& sciezka = sciezki[i];
        struct stat st {};
        Pozycja& p = nowe[i];
        const bool jest = ::stat(sciezka.c_str(), &st) == 0;
        if (jest) {
            p.rozmiar = st.st_size;
            p.mtime_ns = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
        }
        auto it = pozycje.find(sciezka);
        const Pozycja* stara = it == pozycje.end() ? nullptr : &it->second;
        if (stara && analizy_te_same && stara->rozmiar == p.rozmiar && stara->mtime_ns == p.mtime_ns &&
            stara->wpis->wiersz.w_setach == uklad->sety_utworu(sciezka)) {
            p.wpis = stara->wpis;
            return;
        }
        auto wpis = std::make_shared<WpisWiersza>();
        wpis->wiersz = wiersz_utworu(opisy, sciezka, jest ? &st : nullptr, uklad.get(), analizy);
        pisz(wpis->tekst, wpis->wiersz);
        if (stara && stara->wpis->tekst == wpis->tekst) {
            p.wpis = stara->wpis;
            return;
        }
        wpis->wersja = ta;
        p.wpis = std::move(wpis);
        zmieniony[i] = 1;
    });

    std::unordered_map<std::string, Pozycja> nastepne;
    nastepne.reserve(sciezki.size());
    wiersze.clear();
    wiersze.reserve(sciezki.size());
    bool cos = false;
    for (std::size_t i = 0; i < sciezki.size(); ++i) {
        if (zmieniony[i]) {
            usuniete.erase(nowe[i].wpis->wiersz.rel);
            cos = true;
        }
        wiersze.push_back(nowe[i].wpis);
        nastepne.emplace(sciezki[i], std::move(nowe[i]));
    }
    for (const auto& [sciezka, p] : pozycje)
        if (!nastepne.contains(sciezka)) {
            usun(p.wpis->wiersz.rel, ta);
            cos = true;
        }
    if (cos) wersja = ta;
    pozycje = std::move(nastepne);
}

ListaWierszy PamiecWierszy::lista(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder,
                                  const PiszWiersz& pisz) {
    std::lock_guard blokada(stan_->mutex);
    stan_->odswiez(uklady, opisy, folder, pisz);
    return {stan_->wersja, stan_->uklad, stan_->wiersze};
}

ZmianyWierszy PamiecWierszy::od(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder,
                                const PiszWiersz& pisz, std::uint64_t od) {
    std::lock_guard blokada(stan_->mutex);
    stan_->odswiez(uklady, opisy, folder, pisz);
    ZmianyWierszy wynik{.wersja = stan_->wersja};
    if (od < stan_->usuniete_od || od > stan_->wersja) {
        wynik.pelne = true;
        return wynik;
    }
    for (const auto& wpis : stan_->wiersze)
        if (wpis->wersja > od) wynik.wiersze.push_back(wpis);
    for (const auto& [rel, w] : stan_->usuniete)
        if (w > od) wynik.usuniete.push_back(rel);
    std::sort(wynik.usuniete.begin(), wynik.usuniete.end());
    return wynik;
}

}  // namespace korvana
