#pragma once
// The background seeker: a few wishlist entries per cycle, each at most every
// few hours, always after the download queue and under the process-wide
// search pace. It fetches on its own only a file proven to be the wanted track
// in the wanted version; a good candidate without that proof waits for the user.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvana/soulseek/ocena.h"
#include "korvana/soulseek/slskd.h"
#include "korvana/soulseek/wishlist.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/zadanie_tla.h"

namespace korvana::poszukiwacz {

inline constexpr double ODSTEP_CYKLU_S = 600;
inline constexpr double START_PO_S = 90;
inline constexpr double PONOW_PO_S = 21600;
inline constexpr int NA_CYKL = 4;
inline constexpr int ILE_KANDYDATOW = 25;
inline constexpr double NAJDLUZSZE_CZEKANIE_S = 60;

struct WynikCyklu {
    int sprawdzone = 0, zlecone = 0, do_potwierdzenia = 0;
    std::string pominiety;  // "przerwa", "kolejka", "nic", "offline" or empty
};

// The chosen hit and its decision (PEWNE or DO_POTWIERDZENIA).
struct Wybor {
    soulseek::SearchHit hit;
    std::string decyzja;
};
// Over the first ILE_KANDYDATOW hits in ranking order; files in `odrzucone` are skipped.
std::optional<Wybor> najlepszy(const std::vector<soulseek::SearchHit>& hits, const wishlist::Pozycja& p);

// The hit fields an entry keeps.
json zapis_trafienia(const soulseek::SearchHit& hit);
// The last component of a remote path ("\" or "/" separated).
std::string nazwa_pliku(const std::string& sciezka);

class Poszukiwacz {
public:
    struct Uslugi {
        // A client for one cycle (cheap; it keeps the cycle's empty streak).
        std::function<soulseek::SlskdClient(const std::function<bool(double)>& czekaj)> klient;
        // The download queue has work waiting or under way: the seeker yields.
        std::function<bool()> kolejka_zajeta;
    };

    Poszukiwacz(Uslugi uslugi, Zegar& zegar);
    ~Poszukiwacz() { zadanie_.zamknij(); }

    void start();
    void stop() { zadanie_.zatrzymaj(); }
    void zamknij() { zadanie_.zamknij(); }
    // The next cycle is due now (pace and back-off still hold).
    void obudz();
    json zavu() const;

    WynikCyklu cykl();
    // Fetches the entry's waiting candidate; absent when there is no such entry or candidate.
    std::optional<wishlist::Pozycja> pobierz_kandydata(const std::string& id, soulseek::SlskdClient& klient);

private:
    void _petla(RdzenZadania& praca);
    void _notka(std::string tekst);
    bool _czekaj(double sekundy);  // on the job's clock, whole; false on stop

    Uslugi uslugi_;
    Zegar& zegar_;
    ZadanieTla<bool> zadanie_;
    mutable std::mutex mutex_;
    std::optional<double> ostatni_, nastepny_, pauza_do_;
    std::string notka_, w_toku_;
    int sprawdzonych_ = 0, zleconych_ = 0;
    int pustki_ = 0, offline_ = 0;
    bool budzenie_ = false;
};

}  // namespace korvana::poszukiwacz
