#pragma once
// Tracks still wanted, kept in the state folder: what the background seeker
// searches for and what the user confirms. Every change re-reads the file
// under its lock, because a search takes a minute and the user may add
// entries meanwhile.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::wishlist {

struct Pozycja {
    std::string id;  // 8 lower-case hex digits
    std::string artist, title;
    std::optional<double> duration_s;
    std::string added_at;
    bool found = false;
    std::string found_at;           // empty: not written
    std::optional<json> found_hit;  // the hit handed to the daemon
    std::optional<json> kandydat;   // a hit waiting for the user, or null once the seeker looked
    std::string zavu, opis, szukano_at;  // empty: not written
    std::optional<double> szukano_ts;
    long proby = 0;
    std::vector<std::string> odrzucone;  // remote paths the user turned down, never offered again

    bool ma_kandydata() const { return kandydat && kandydat->is_object(); }
};

void to_json(json& j, const Pozycja& p);
// A damaged entry reads as far as its fields allow; one without an id is dropped.
std::optional<Pozycja> z_json(const json& j);

// Local time in the file's form, from seconds since the epoch.
std::string czas_lokalny(double epoka);

std::vector<Pozycja> items();
// The same artist and title (case and spacing aside) keep one entry: its
// missing length is filled in and a found one goes back to searching.
Pozycja add(const std::string& artist, const std::string& title, std::optional<double> duration_s,
            const Zegar& zegar = zegar_systemowy());
// Changes the entry with this id under the lock; absent when there is none.
std::optional<Pozycja> aktualizuj(const std::string& id, const std::function<void(Pozycja&)>& zmiana);
bool usun(const std::string& id);
// The waiting candidate is turned down: the entry searches again, skipping that file.
std::optional<Pozycja> odrzuc(const std::string& id);
// Back to a fresh entry, due for the next search.
void od_nowa(Pozycja& p);

}  // namespace korvana::wishlist
