/*
 * Works through a wish list in the background, searching Soulseek for entries that are due,
 * ordering sure hits itself and storing doubtful ones for the user to confirm. start launches
 * _petla, which waits for the next deadline and runs cykl, and najlepszy picks among the hits by
 * the grades of ocena. obudz brings the next cycle forward, and zavu reports progress. The
 * deadlines, the note and the counters are shared between the worker and its callers under mutex_.
 */
#include "korvana/soulseek/poszukiwacz.h"

#include "korvana/soulseek/kolejka.h"

#include <algorithm>
#include <cmath>

namespace korvana::poszukiwacz {
namespace {

using soulseek::OFFLINE_BACKOFF_S;
using soulseek::PUSTKI_BACKOFF_S;

// The pause for this step of a back-off table (the last step repeats); the step counter grows.
template <std::size_t N>
double _krok(const double (&tabela)[N], int& licznik) {
    // With a table of three steps and the counter at 5, index 2 is used and the counter becomes 6.
    const double s = tabela[std::min<std::size_t>(licznik, N - 1)];
    ++licznik;
    return s;
}

// The stored fields of a hit back as a hit to download (free slot assumed).
soulseek::SearchHit _hit(const json& zapis) {
    soulseek::SearchHit h;
    h.username = tekst_pola(zapis, "username").value_or("");
    h.filename = tekst_pola(zapis, "filename").value_or("");
    h.size = static_cast<long long>(liczba_pola(zapis, "size").value_or(0));
    // Bitrate and length stay unset when the record holds no number, so unknown is not mistaken
    // for 0.
    if (auto b = liczba_pola(zapis, "bitrate")) h.bitrate = static_cast<int>(*b);
    if (auto l = liczba_pola(zapis, "length_s")) h.length_s = static_cast<int>(*l);
    h.is_lossless = logiczne_pola(zapis, "is_lossless").value_or(false);
    h.free_slot = true;
    return h;
}

}  // namespace

// Accepts both separators, since a shared path may use either: "Music\A\b.mp3" gives "b.mp3".
std::string nazwa_pliku(const std::string& sciezka) {
    const auto koniec = sciezka.find_last_of("\\/");
    return koniec == std::string::npos ? sciezka : sciezka.substr(koniec + 1);
}

// Writes the fields that _hit reads back; an unknown bitrate or length is stored as null.
json zapis_trafienia(const soulseek::SearchHit& hit) {
    return json{{"username", hit.username},
                {"filename", hit.filename},
                {"size", hit.size},
                {"bitrate", hit.bitrate ? json(*hit.bitrate) : json(nullptr)},
                {"length_s", hit.length_s ? json(*hit.length_s) : json(nullptr)},
                {"is_lossless", hit.is_lossless}};
}

// Weighs the first ILE_KANDYDATOW hits in the order given. PEWNE comes out only when the client's
// own choice and ocena agree.
std::optional<Wybor> najlepszy(const std::vector<soulseek::SearchHit>& hits, const wishlist::Pozycja& p) {
    std::vector<soulseek::SearchHit> pierwsze;
    for (const auto& h : hits) {
        // Rejected files are passed over before counting, so they use up none of the places.
        if (std::find(p.odrzucone.begin(), p.odrzucone.end(), h.filename) != p.odrzucone.end()) continue;
        pierwsze.push_back(h);
        if (pierwsze.size() == ILE_KANDYDATOW) break;
    }
    const auto stopien = [&](const soulseek::SearchHit& h) {
        return ocena(json(soulseek::SlskdClient::describe(h, p.artist, p.title, p.duration_s)), p.artist, p.title,
                     p.duration_s);
    };
    if (auto pewny = soulseek::SlskdClient::pewny_wynik(pierwsze, p.artist, p.title, p.duration_s)) {
        const auto s = stopien(*pewny);
        // The client was sure but ocena refused the hit, so the user is asked instead of the hit
        // being dropped.
        return Wybor{*pewny, s.empty() ? DO_POTWIERDZENIA : s};
    }
    // Without a sure choice from the client, the first hit that ocena does not refuse is offered,
    // and even a PEWNE grade is lowered to a question.
    for (const auto& h : pierwsze)
        if (!stopien(h).empty()) return Wybor{h, DO_POTWIERDZENIA};
    return std::nullopt;
}

Poszukiwacz::Poszukiwacz(Uslugi uslugi, Zegar& zegar)
    : uslugi_(std::move(uslugi)), zegar_(zegar), zadanie_("lista-zyczen", zegar) {}

void Poszukiwacz::start() {
    {
        std::lock_guard l(mutex_);
        // A repeated start must not push back the deadline of a loop already running.
        if (!zadanie_.stan().w_toku) nastepny_ = zegar_.teraz() + START_PO_S;
    }
    zadanie_.uruchom("lista-zyczen", [this](RdzenZadania& praca) -> std::optional<bool> {
        _petla(praca);
        return std::nullopt;
    });
}

// The flag covers a call made in the middle of a cycle: _petla sets nastepny_ anew afterwards and
// would otherwise lose the request. A pause in pauza_do_ still holds, because _petla waits for the
// later of the two.
void Poszukiwacz::obudz() {
    {
        std::lock_guard l(mutex_);
        nastepny_ = zegar_.teraz();
        budzenie_ = true;
    }
    zadanie_.obudz();
}

json Poszukiwacz::zavu() const {
    std::lock_guard l(mutex_);
    const double teraz = zegar_.teraz();
    json ostatni = nullptr, nastepny = nullptr;
    if (ostatni_) ostatni = std::round(teraz - *ostatni_);
    // The later deadline counts, as in _petla, and one already past shows as 0.
    if (nastepny_ || pauza_do_)
        nastepny = std::max(0.0, std::round(std::max(nastepny_.value_or(0.0), pauza_do_.value_or(0.0)) - teraz));
    return json{{"dziala", zadanie_.stan().w_toku},
                {"w_toku", w_toku_},
                {"notka", notka_},
                {"ostatni_cykl_s_temu", ostatni},
                {"nastepny_za_s", nastepny},
                {"sprawdzonych", sprawdzonych_},
                {"zleconych", zleconych_}};
}

// Takes mutex_ itself, so blocks that already hold it assign notka_ directly.
void Poszukiwacz::_notka(std::string tekst) {
    std::lock_guard l(mutex_);
    notka_ = std::move(tekst);
}

bool Poszukiwacz::_czekaj(double sekundy) {
    // A wake-up must not shorten a wait the client relies on (pace, polling).
    const double koniec = zegar_.teraz() + sekundy;
    // The remaining time is worked out again after each wait, so an early return from czekaj leads
    // to another wait for the rest.
    for (double zostalo = sekundy; zostalo > 0; zostalo = koniec - zegar_.teraz())
        if (!zadanie_.czekaj(zostalo)) return false;
    return true;
}

void Poszukiwacz::_petla(RdzenZadania& praca) {
    while (!praca.zatrzymane()) {
        double termin;
        {
            std::lock_guard l(mutex_);
            // An unset deadline counts as 0, which is to say already due.
            termin = std::max(nastepny_.value_or(0.0), pauza_do_.value_or(0.0));
        }
        const double teraz = zegar_.teraz();
        if (termin > teraz) {
            // The wait is capped and the deadline read again afterwards, since obudz may have
            // moved it meanwhile.
            praca.czekaj(std::min(termin - teraz, NAJDLUZSZE_CZEKANIE_S));
            continue;
        }
        {
            std::lock_guard l(mutex_);
            // Cleared before the cycle, so that a wake-up arriving while it runs is still seen
            // when the next deadline is set.
            budzenie_ = false;
        }
        // A stopped search ends the loop, while other errors become a note and the next cycle is
        // scheduled as usual.
        try {
            cykl();
        } catch (const soulseek::SearchStopped&) {
            return;
        } catch (const Blad& b) {
            _notka("błąd: " + b.detail);
        } catch (const std::exception&) {
            _notka("błąd: wewnętrzny");
        }
        std::lock_guard l(mutex_);
        w_toku_.clear();
        nastepny_ = zegar_.teraz() + (budzenie_ ? 0.0 : ODSTEP_CYKLU_S);
    }
}

// Passes a series of gates (pause, busy download queue, nothing due, no connection) and names the
// one that stopped it in pominiety. After that it handles up to NA_CYKL entries one by one.
WynikCyklu Poszukiwacz::cykl() {
    WynikCyklu wynik;
    {
        std::lock_guard l(mutex_);
        ostatni_ = zegar_.teraz();
        if (pauza_do_ && *pauza_do_ > *ostatni_) return {.pominiety = "przerwa"};
    }
    // The callback is optional; without it the queue counts as free.
    if (uslugi_.kolejka_zajeta && uslugi_.kolejka_zajeta()) {
        _notka("czekam, aż kolejka pobierania skończy");
        return {.pominiety = "kolejka"};
    }
    // Search times on entries are wall-clock times, so they are compared with czas_sciany, while
    // pauses run on teraz.
    const double sciana = zegar_.czas_sciany();
    std::vector<wishlist::Pozycja> due;
    for (auto& p : wishlist::items())
        if (!p.found && !p.ma_kandydata() && (!p.artist.empty() || !p.title.empty()) &&
            sciana - p.szukano_ts.value_or(0.0) >= PONOW_PO_S)
            due.push_back(std::move(p));
    if (due.empty()) {
        _notka("");
        return {.pominiety = "nic"};
    }
    // The longest waiting go first, so entries beyond NA_CYKL get their turn in later cycles.
    std::stable_sort(due.begin(), due.end(), [](const auto& a, const auto& b) {
        return a.szukano_ts.value_or(0.0) < b.szukano_ts.value_or(0.0);
    });

    // The client does its waiting through _czekaj, which a wake-up does not cut short.
    auto klient = uslugi_.klient([this](double s) { return _czekaj(s); });
    if (klient.zavu_api() != "ok" || !klient.logged_in()) {
        _notka("czekam na połączenie z Soulseekiem");
        return {.pominiety = "offline"};
    }
    _notka("");

    for (std::size_t i = 0; i < due.size() && i < NA_CYKL && !zadanie_.zatrzymane(); ++i) {
        const auto& p = due[i];
        if (klient.network_down()) {
            // The streak is cleared so that the first check after the pause does not trigger
            // another pause straight away.
            klient.reset_empty_streak();
            std::lock_guard l(mutex_);
            pauza_do_ = zegar_.teraz() + _krok(PUSTKI_BACKOFF_S, pustki_);
            notka_ = "Soulseek nie oddaje wyników — odpoczywam";
            return wynik;
        }
        {
            std::lock_guard l(mutex_);
            w_toku_ = p.artist + " — " + p.title;
        }
        std::vector<soulseek::SearchHit> hits;
        try {
            hits = klient.search_track(p.artist, p.title, p.duration_s);
        } catch (const soulseek::SoulseekOffline&) {
            std::lock_guard l(mutex_);
            // Being cut off ends the whole cycle and lengthens the next pause, whereas another
            // client error skips this one entry.
            pauza_do_ = zegar_.teraz() + _krok(OFFLINE_BACKOFF_S, offline_);
            notka_ = "Soulseek odciął połączenie — zwalniam";
            return wynik;
        } catch (const soulseek::SlskdError&) {
            // The entry gets no search time and so stays due, though it has used one of the
            // NA_CYKL places.
            continue;
        }
        {
            std::lock_guard l(mutex_);
            // A completed search shows that the connection works, but only one with hits ends the
            // run of empty answers.
            offline_ = 0;
            if (!hits.empty()) pustki_ = 0;
            ++sprawdzonych_;
        }
        ++wynik.sprawdzone;
        const double teraz_s = zegar_.czas_sciany();
        // Shared by the outcomes below, so that a completed search is stamped whatever it found;
        // the stamp holds the entry back for PONOW_PO_S.
        const auto szukano = [&](wishlist::Pozycja& e) {
            e.szukano_at = wishlist::czas_lokalny(teraz_s);
            e.szukano_ts = teraz_s;
            ++e.proby;
        };

        const auto wybor = najlepszy(hits, p);
        if (wybor && wybor->decyzja == PEWNE) {
            try {
                // Ordered before the entry is marked, so a refused download leaves it unfound and
                // it is searched again later.
                klient.download(wybor->hit);
            } catch (const soulseek::SlskdError&) {
                wishlist::aktualizuj(p.id, [&](wishlist::Pozycja& e) {
                    szukano(e);
                    e.zavu = "szukam";
                    e.opis = "znalezione, ale slskd nie przyjął pobrania — spróbuję później";
                });
                continue;
            }
            wishlist::aktualizuj(p.id, [&](wishlist::Pozycja& e) {
                szukano(e);
                e.found = true;
                // Copies the time that szukano has just set, so that call has to come first.
                e.found_at = e.szukano_at;
                e.found_hit = zapis_trafienia(wybor->hit);
                e.kandydat = json(nullptr);
                e.zavu = "zlecone";
                e.opis = "pobieranie zlecone: " + nazwa_pliku(wybor->hit.filename);
            });
            ++wynik.zlecone;
            std::lock_guard l(mutex_);
            ++zleconych_;
        } else if (wybor) {
            const auto opis = soulseek::SlskdClient::describe(wybor->hit, p.artist, p.title, p.duration_s);
            std::string jakosc = opis.format;
            if (opis.bitrate) jakosc += " " + std::to_string(*opis.bitrate);
            wishlist::aktualizuj(p.id, [&](wishlist::Pozycja& e) {
                szukano(e);
                // A stored candidate keeps the entry out of later cycles.
                e.kandydat = zapis_trafienia(wybor->hit);
                e.zavu = "do-potwierdzenia";
                e.opis = "jest „" + opis.filename + "” (" + jakosc + ") — sprawdź i kliknij Pobierz";
            });
            ++wynik.do_potwierdzenia;
        } else {
            wishlist::aktualizuj(p.id, [&](wishlist::Pozycja& e) {
                szukano(e);
                e.zavu = "szukam";
                e.opis = hits.empty() ? "jeszcze nie ma na Soulseeku"
                                      : "jeszcze nie ma — " + std::to_string(hits.size()) + " wyników, żaden pewny";
            });
        }
    }
    return wynik;
}

// Orders the stored candidate once the user has agreed; absent when the id is unknown or the entry
// has no candidate.
std::optional<wishlist::Pozycja> Poszukiwacz::pobierz_kandydata(const std::string& id,
                                                                soulseek::SlskdClient& klient) {
    // Holds a copy, because the record is needed after the loop over the entries has ended.
    std::optional<json> kandydat;
    for (const auto& p : wishlist::items())
        if (p.id == id && p.ma_kandydata()) kandydat = *p.kandydat;
    if (!kandydat) return std::nullopt;
    // If this throws, the entry is not touched and keeps its candidate for another try.
    klient.download(_hit(*kandydat));
    const double teraz_s = zegar_.czas_sciany();
    return wishlist::aktualizuj(id, [&](wishlist::Pozycja& e) {
        e.found = true;
        e.found_at = wishlist::czas_lokalny(teraz_s);
        e.found_hit = *kandydat;
        e.kandydat = json(nullptr);
        e.zavu = "zlecone";
        e.opis = "pobranie zlecone po Twoim potwierdzeniu";
    });
}

}  // namespace korvana::poszukiwacz
