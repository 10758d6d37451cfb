/*
 * Keeps the list of wanted tracks in wishlist.json. Each change goes through _zmien, which parses
 * the stored array, lets a callback edit the entries and writes the whole list back, while items
 * only reads. Entries are found by id, or in add by normalized artist and title. Callers receive
 * copies, so editing a returned entry does not change the file; aktualizuj is the way to do that.
 */
#include "korvana/soulseek/wishlist.h"

#include <ctime>
#include <random>

#include "korvana/powloka/config.h"
#include "korvana/wspolne/plik_stanu.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::wishlist {
namespace {

PlikStanu _plik() { return PlikStanu(config::STATE_DIR() / "wishlist.json", json::array()); }

// Anything but an array reads as an empty list. Entries z_json refuses are left out, and so
// disappear from the file at the next change.
std::vector<Pozycja> _z_pliku(const json& tablica) {
    std::vector<Pozycja> wynik;
    if (!tablica.is_array()) return wynik;
    for (const auto& j : tablica)
        if (auto p = z_json(j)) wynik.push_back(std::move(*p));
    return wynik;
}

// The seeker and the request threads all pass here: read, change, write under one lock.
template <class F>
auto _zmien(F&& zmiana) {
    // The result takes the callback's return type and is created empty first, so that type must be
    // default-constructible and assignable.
    decltype(zmiana(std::declval<std::vector<Pozycja>&>())) wynik{};
    _plik().zmien([&](json& plik) {
        auto pozycje = _z_pliku(plik);
        wynik = zmiana(pozycje);
        // Written back even when the callback found nothing to change.
        plik = pozycje;
    });
    return wynik;
}

std::string _nowe_id(const std::vector<Pozycja>& pozycje) {
    // One generator per thread, so threads never share its state.
    static thread_local std::mt19937 los{std::random_device{}()};
    for (;;) {
        // Eight hex digits and the closing zero.
        char tekst[9];
        std::snprintf(tekst, sizeof tekst, "%08x", static_cast<unsigned>(los()));
        bool zajete = false;
        for (const auto& p : pozycje) zajete |= p.id == tekst;
        if (!zajete) return tekst;
    }
}

// Lower case, runs of white space as one space, trimmed.
std::string _klucz(const std::string& tekst) {
    std::string wynik;
    bool przerwa = false;
    for (char c : male_litery(przytnij(tekst))) {
        const bool bialy = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
        if (bialy) {
            przerwa = true;
            continue;
        }
        // The space is written only once another visible character follows, so a run of any length
        // becomes one space: "Foo \t Bar" gives "foo bar".
        if (przerwa && !wynik.empty()) wynik += ' ';
        przerwa = false;
        wynik += c;
    }
    return wynik;
}

}  // namespace

// Most empty fields are left out, but duration_s is always written, as null when unknown. A new
// field must be added both here and in z_json, or the next change to the list loses it.
void to_json(json& j, const Pozycja& p) {
    j = json{{"id", p.id},       {"artist", p.artist}, {"title", p.title}, {"added_at", p.added_at},
             {"found", p.found}, {"proby", p.proby}};
    j["duration_s"] = p.duration_s ? json(*p.duration_s) : json(nullptr);
    if (!p.found_at.empty()) j["found_at"] = p.found_at;
    if (p.found_hit) j["found_hit"] = *p.found_hit;
    if (p.kandydat) j["kandydat"] = *p.kandydat;
    if (!p.zavu.empty()) j["zavu"] = p.zavu;
    if (!p.opis.empty()) j["opis"] = p.opis;
    if (!p.szukano_at.empty()) j["szukano_at"] = p.szukano_at;
    if (p.szukano_ts) j["szukano_ts"] = *p.szukano_ts;
    if (!p.odrzucone.empty()) j["odrzucone"] = p.odrzucone;
}

std::optional<Pozycja> z_json(const json& j) {
    if (!j.is_object()) return std::nullopt;
    Pozycja p;
    p.id = tekst_pola(j, "id").value_or("");
    if (p.id.empty()) return std::nullopt;
    p.artist = tekst_pola(j, "artist").value_or("");
    p.title = tekst_pola(j, "title").value_or("");
    p.duration_s = liczba_pola(j, "duration_s");
    p.added_at = tekst_pola(j, "added_at").value_or("");
    p.found = logiczne_pola(j, "found").value_or(false);
    p.found_at = tekst_pola(j, "found_at").value_or("");
    if (auto it = j.find("found_hit"); it != j.end() && it->is_object()) p.found_hit = *it;
    // A stored null is kept as a present value: it means a search was made without a candidate,
    // unlike a missing key. ma_kandydata is false for both.
    if (auto it = j.find("kandydat"); it != j.end() && (it->is_object() || it->is_null())) p.kandydat = *it;
    p.zavu = tekst_pola(j, "zavu").value_or("");
    p.opis = tekst_pola(j, "opis").value_or("");
    p.szukano_at = tekst_pola(j, "szukano_at").value_or("");
    p.szukano_ts = liczba_pola(j, "szukano_ts");
    p.proby = static_cast<long>(liczba_pola(j, "proby").value_or(0));
    if (auto it = j.find("odrzucone"); it != j.end() && it->is_array())
        for (const auto& s : *it)
            if (s.is_string()) p.odrzucone.push_back(s.get<std::string>());
    return p;
}

std::string czas_lokalny(double epoka) {
    const auto t = static_cast<std::time_t>(epoka);
    std::tm lokalny{};
    // localtime_r fills the caller's own struct, where plain localtime would share one between
    // threads. Fractions of a second are already cut off by the cast.
    localtime_r(&t, &lokalny);
    char tekst[32];
    std::strftime(tekst, sizeof tekst, "%Y-%m-%dT%H:%M:%S", &lokalny);
    return tekst;
}

std::vector<Pozycja> items() { return _z_pliku(_plik().czytaj()); }

// Leaves id, artist, title, length, added_at, the proby count and the rejected paths in place, so
// files turned down earlier stay excluded.
void od_nowa(Pozycja& p) {
    p.found = false;
    p.found_at.clear();
    p.found_hit.reset();
    p.kandydat.reset();
    p.zavu.clear();
    p.opis.clear();
    p.szukano_at.clear();
    p.szukano_ts.reset();
}

Pozycja add(const std::string& artist, const std::string& title, std::optional<double> duration_s,
            const Zegar& zegar) {
    Pozycja nowa{.artist = przytnij(artist), .title = przytnij(title), .duration_s = duration_s};
    const auto klucz = std::pair(_klucz(nowa.artist), _klucz(nowa.title));
    return _zmien([&](std::vector<Pozycja>& pozycje) {
        for (auto& p : pozycje) {
            if (std::pair(_klucz(p.artist), _klucz(p.title)) != klucz) continue;
            // A length already stored wins over the new one.
            if (!p.duration_s) p.duration_s = duration_s;
            if (p.found) {
                // Wanted again: back to searching.
                p.found = false;
                p.found_at.clear();
                p.found_hit.reset();
            }
            return p;
        }
        // Drawn inside the callback, because it must be unique among the entries as they are now
        // in the file.
        nowa.id = _nowe_id(pozycje);
        nowa.added_at = czas_lokalny(zegar.czas_sciany());
        pozycje.push_back(nowa);
        return nowa;
    });
}

// The callback edits the stored entry in place while the lock is held, so keep it short. The
// returned copy shows the entry after the change.
std::optional<Pozycja> aktualizuj(const std::string& id, const std::function<void(Pozycja&)>& zmiana) {
    return _zmien([&](std::vector<Pozycja>& pozycje) -> std::optional<Pozycja> {
        for (auto& p : pozycje)
            if (p.id == id) {
                zmiana(p);
                return p;
            }
        return std::nullopt;
    });
}

bool usun(const std::string& id) {
    return _zmien([&](std::vector<Pozycja>& pozycje) {
        // False means no entry had this id.
        return std::erase_if(pozycje, [&](const Pozycja& p) { return p.id == id; }) > 0;
    });
}

std::optional<Pozycja> odrzuc(const std::string& id) {
    return _zmien([&](std::vector<Pozycja>& pozycje) -> std::optional<Pozycja> {
        for (auto& p : pozycje) {
            // Needs a waiting candidate, so a second call for the same entry changes nothing and
            // returns absent.
            if (p.id != id || !p.ma_kandydata()) continue;
            // Must come before od_nowa, which clears the candidate the path is read from. A
            // candidate without a file name is still cleared, but nothing is added to the rejected
            // list.
            if (auto sciezka = tekst_pola(*p.kandydat, "filename")) p.odrzucone.push_back(*sciezka);
            od_nowa(p);
            return p;
        }
        return std::nullopt;
    });
}

}  // namespace korvana::wishlist
