#pragma once
// Analysis results kept on disk, keyed by a fingerprint of the file's content
// rather than its path, so copies of a track in set folders share them and a
// changed file drops them by itself. One store file per kind in CACHE_DIR,
// shared by every thread and every process of the system.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::cache {

namespace fs = std::filesystem;

inline constexpr int FORMAT = 2;
inline constexpr std::size_t _BLOK = 65536;
inline constexpr int _PROBKI = 8;
inline constexpr std::size_t _PROBKA = 4096;
// Bytes a fingerprint reads at most: head and tail blocks plus the samples.
inline constexpr std::size_t MAKS_CZYTANYCH = 2 * _BLOK + _PROBKI * _PROBKA;
inline constexpr std::size_t MAKS_SCIEZEK = 20;
inline constexpr std::size_t MAKS_PAMIECI_ODCISKOW = 50000;

// ~/.korvana/cache, from $HOME at the time of the call.
fs::path CACHE_DIR();

// The store file of a kind: "{kind}.json", or "k_{md5 of kind}.json" for
// names outside [A-Za-z0-9_-].
fs::path plik_magazynu(const std::string& kind);

// 32 lower-case hex digits. Throws fs::filesystem_error when the file cannot
// be read or does not exist.
std::string key_for(const fs::path& sciezka);

// A kind of stored result, declared beside the analysis that makes it: the
// store's name, the algorithm's version (results of another version are
// invisible), and what a stored record must satisfy to stand for the file —
// its shape and, for kinds computed from an input such as a tempo hint, that
// input. `wejscie` is null for kinds without one.
struct Rodzaj {
    const char* nazwa;
    int wersja;
    bool (*pasuje)(const json& rekord, const json& wejscie);
};

// The version of a kind known only by name (readers that carry or count
// whatever is stored); it agrees with the kind's record.
int wersja(const std::string& kind);

// The stored result of the kind for the file's current content when it is
// valid for `wejscie`, or nothing. Never throws for an unreadable file.
std::optional<json> wez(const fs::path& sciezka, const Rodzaj& rodzaj, const json& wejscie = nullptr);
// Stores a result of the kind; throws like `put`.
void put(const fs::path& sciezka, const Rodzaj& rodzaj, const json& data);
// The same, but a result stands when the cache cannot take it (full disk,
// file gone meanwhile): nothing is thrown.
void zachowaj(const fs::path& sciezka, const Rodzaj& rodzaj, const json& data);

// The one way every reader gets a result: the stored one when `wez` finds it,
// else `licz()` stored and returned. What `licz` raises passes through and
// nothing is stored.
template <typename Licz>
auto wez_albo_licz(const fs::path& sciezka, const Rodzaj& rodzaj, Licz&& licz, const json& wejscie = nullptr)
    -> decltype(licz()) {
    using Wynik = decltype(licz());
    if (auto zapisany = wez(sciezka, rodzaj, wejscie)) return zapisany->template get<Wynik>();
    Wynik wynik = licz();
    zachowaj(sciezka, rodzaj, wynik);
    return wynik;
}

// The stored result for the file's current content, or nothing.
std::optional<json> get(const fs::path& sciezka, const std::string& kind);
// The stored results of several kinds for the file, fingerprinting it once.
std::map<std::string, json> get_wiele(const fs::path& sciezka, const std::vector<std::string>& kinds);

// The stores of some kinds as they are at its making, for reading the results
// of many files with one look at each store (a whole-library listing).
class Migawka {
public:
    explicit Migawka(const std::vector<std::string>& kinds);
    ~Migawka();
    // As get_wiele, from these stores.
    std::map<std::string, json> wez(const fs::path& sciezka) const;
    // Differs whenever one of the stores was written since, by this process or
    // another: readers that keep what they derived from stored results compare it.
    const std::string& stempel() const { return stempel_; }

    struct Magazyny;

private:
    std::unique_ptr<Magazyny> m_;
    std::string stempel_;
};

// Stores `data` for the file's content. Throws fs::filesystem_error when the
// file cannot be read and std::invalid_argument when `data` cannot be written
// as JSON (checked before anything is locked or written).
void put(const fs::path& sciezka, const std::string& kind, const json& data);

// Entries removed; no kind clears every kind.
std::size_t clear(const std::optional<std::string>& kind = std::nullopt);

// Kind name -> entry count, plus `_total_entries` and `_total_bytes`.
json stats();

// Every kind that has a store on disk.
std::vector<std::string> rodzaje();

// Every valid cached result of the file, by kind.
std::map<std::string, json> analizy_pliku(const fs::path& sciezka);
// Stores the results for the file's current content.
void zapisz_analizy(const fs::path& sciezka, const std::map<std::string, json>& analizy);

// Runs `zapis` (anything that rewrites the file's bytes, such as a tag
// write) and carries the file's cached results over to its new content.
// Results are carried only when `zapis` returns normally.
void zachowaj_analizy(const fs::path& sciezka, const std::function<void()>& zapis);

// Drops the in-memory fingerprint memo and parsed stores (tests, benchmarks).
void zapomnij();

}  // namespace korvana::cache
