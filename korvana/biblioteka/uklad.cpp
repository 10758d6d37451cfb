/*
 * Walks a library folder, decides which audio files are tracks and which are copies inside set
 * folders, and answers questions from the result. wczytaj runs the walk, compares the file list
 * with the remembered one and calls _zbuduj only when they differ. _zbuduj ties copies to tracks
 * first by size and content sample, then by name and duration, and reads samples and durations
 * through memos kept in PamiecUkladu. The finished Uklad is shared as const, so callers can go on
 * using an older layout while a newer one replaces it. The free functions at the end derive their
 * lists and lookups from such a layout.
 */
#include "korvana/biblioteka/uklad.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numeric>
#include <set>
#include <tuple>
#include <unordered_map>

#include "korvana/biblioteka/slowa.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/skrot.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana {
namespace {

// Two files with the same name key whose lengths differ by at most this are
// taken for the same recording (tags never change the length of the sound).
constexpr double TA_SAMA_DLUGOSC_S = 0.05;

using KluczPliku = std::tuple<std::string, std::uint64_t, std::int64_t>;  // path, size, mtime_ns

}  // namespace

// Lock order: wczytaj holds blokada while _zbuduj takes blokada_probek for short moments. Code
// holding blokada_probek must not ask for blokada, or two threads could wait for each other. The
// memo keys contain size and mtime, so a changed file simply gets a new entry.
struct PamiecUkladu::Wnetrze {
    std::mutex blokada;  // layouts and building
    std::map<std::string, std::pair<std::vector<PlikUkladu>, std::shared_ptr<const Uklad>>> uklady;

    std::mutex blokada_probek;  // the two per-file memos, also used outside building
    std::map<KluczPliku, std::string> probki;
    std::map<KluczPliku, std::optional<double>> dlugosci;
};

namespace {

using Pamiec = PamiecUkladu::Wnetrze;

// Gives paths one spelling, because they serve as map keys and are compared as plain text:
// "/m/a/../b/" becomes "/m/b". The trailing slash goes, except for "/" itself. When the path
// cannot be made absolute it is normalised as given.
std::string _abs(const fs::path& sciezka) {
    std::error_code blad;
    auto a = fs::absolute(sciezka, blad);
    if (blad) a = sciezka;
    std::string s = a.lexically_normal().string();
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::string_view _nazwa_bazowa(std::string_view s) {
    auto poz = s.rfind('/');
    return poz == std::string_view::npos ? s : s.substr(poz + 1);
}

// ---- walk ----

struct Wpis {
    std::string nazwa;
    bool folder;
};

// Depth-first walk relative to open folder descriptors. One path buffer is shared by all levels:
// each level appends a name, uses the path and cuts the buffer back to its own length, so a
// missing resize would corrupt the paths that follow.
class Spacer {
public:
    explicit Spacer(std::vector<PlikUkladu>& wynik) : wynik_(wynik) {}

    // Takes ownership of `fd`.
    void folder(int fd, std::string& sciezka, std::string set, bool korzen) {
        // From here the descriptor belongs to the DIR and closedir releases it. Only when
        // fdopendir fails does it have to be closed by hand.
        DIR* dir = ::fdopendir(fd);
        if (!dir) {
            ::close(fd);
            return;
        }
        // Names are collected first and recorded after the loop, since readdir has no set order:
        // the marker file may turn up after audio files that it also applies to.
        std::vector<std::string> pliki, foldery;
        bool znacznik = false;
        while (auto* e = ::readdir(dir)) {
            std::string_view nazwa = e->d_name;
            if (nazwa.empty() || nazwa[0] == '.') continue;  // hidden entries, "." and ".."
            bool jest_folderem = e->d_type == DT_DIR;
            // Some file systems do not report the entry type, so it is looked up here, without
            // following links, to match what d_type would say.
            if (e->d_type == DT_UNKNOWN) {
                struct stat st {};
                if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
                jest_folderem = S_ISDIR(st.st_mode);
            }
            // Symbolic links (to folders too) land with the files; a file
            // stat follows them, and a linked folder is then dropped there.
            if (jest_folderem) {
                if (!SKIP_DIRS.contains(nazwa)) foldery.emplace_back(nazwa);
            } else if (nazwa == MANIFEST) {
                znacznik = true;
            } else if (jest_audio(nazwa)) {
                pliki.emplace_back(nazwa);
            }
        }
        // The outermost set folder wins: inside "/m/set" a marker in "/m/set/cd1" changes nothing.
        // The root never counts as a set. The parameter is a copy, so sibling folders are not
        // affected.
        if (set.empty() && !korzen && znacznik) set = sciezka;

        // Sorting makes the walk repeatable. wczytaj compares whole lists in order, so an unsorted
        // walk could look like a change and cause a needless rebuild.
        std::sort(pliki.begin(), pliki.end());
        const auto dlugosc = sciezka.size();
        for (const auto& nazwa : pliki) {
            struct stat st {};
            // This stat follows links, so a link to an audio file is listed with the size and time
            // of its target, while broken links and links to folders are skipped.
            if (::fstatat(fd, nazwa.c_str(), &st, 0) != 0 || !S_ISREG(st.st_mode)) continue;
            sciezka.append(1, '/').append(nazwa);
            wynik_.push_back({sciezka, static_cast<std::uint64_t>(st.st_size),
                              std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, set});
            sciezka.resize(dlugosc);
        }

        std::sort(foldery.begin(), foldery.end());
        for (const auto& nazwa : foldery) {
            // O_NOFOLLOW: a folder swapped for a link meanwhile is not entered.
            int pod = ::openat(fd, nazwa.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (pod < 0) continue;
            sciezka.append(1, '/').append(nazwa);
            // The call takes over pod and closes it. The set found at this level is handed down,
            // so files in deeper folders belong to it as well.
            folder(pod, sciezka, set, false);
            sciezka.resize(dlugosc);
        }
        ::closedir(dir);
    }

private:
    std::vector<PlikUkladu>& wynik_;
};

std::vector<PlikUkladu> _przejdz(const std::string& root) {
    std::vector<PlikUkladu> wynik;
    int fd = ::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return wynik;
    // With "/" as the root the buffer starts empty, otherwise the appended slash would give
    // "//a.mp3".
    std::string sciezka = root == "/" ? "" : root;
    Spacer(wynik).folder(fd, sciezka, "", true);
    return wynik;
}

// ---- content sample and duration ----

std::string _odcisk(const std::string& sciezka, std::uint64_t rozmiar) {
    std::string dane;
    // O_NONBLOCK keeps the open from waiting for a writer should the path be a FIFO by now.
    int fd = ::open(sciezka.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    bool czytelny = fd >= 0;
    // pread may return fewer bytes than asked, so it is repeated until n bytes are in. Zero means
    // the end of the file and keeps what was read; an error marks the whole file unreadable.
    auto czytaj = [&](std::uint64_t od, std::size_t n) {
        std::size_t start = dane.size();
        dane.resize(start + n);
        std::size_t jest = 0;
        while (jest < n) {
            auto r = ::pread(fd, dane.data() + start + jest, n - jest, static_cast<off_t>(od + jest));
            if (r < 0) czytelny = false;
            if (r <= 0) break;
            jest += static_cast<std::size_t>(r);
        }
        dane.resize(start + jest);
    };
    if (czytelny) {
        czytaj(0, _PROBKA);
        // The tail is read only above 131072 bytes, so head and tail never overlap. Smaller files
        // are represented by their head and their size.
        if (rozmiar > 2 * _PROBKA) czytaj(rozmiar - _PROBKA, _PROBKA);
        ::close(fd);
    }
    // Hashing the path instead keeps two unreadable files of equal size from looking like the same
    // recording.
    if (!czytelny) dane = sciezka;
    return std::to_string(rozmiar) + ":" + sha1_hex(dane);
}

// The lock is not held during the disk read, so two threads may sample the same file at once.
// emplace keeps the first result and both callers get that one.
std::string _probka(Pamiec& pam, const PlikUkladu& p) {
    KluczPliku klucz{p.sciezka, p.rozmiar, p.mtime_ns};
    {
        std::lock_guard l(pam.blokada_probek);
        if (auto it = pam.probki.find(klucz); it != pam.probki.end()) return it->second;
    }
    auto wynik = _odcisk(p.sciezka, p.rozmiar);
    std::lock_guard l(pam.blokada_probek);
    return pam.probki.emplace(std::move(klucz), wynik).first->second;
}

// Works like _probka. An unknown duration is remembered too, so such a file is not read again
// until its size or mtime changes.
std::optional<double> _dlugosc(Pamiec& pam, const PlikUkladu& p) {
    KluczPliku klucz{p.sciezka, p.rozmiar, p.mtime_ns};
    {
        std::lock_guard l(pam.blokada_probek);
        if (auto it = pam.dlugosci.find(klucz); it != pam.dlugosci.end()) return it->second;
    }
    auto wynik = dlugosc_pliku(p.sciezka);
    std::lock_guard l(pam.blokada_probek);
    return pam.dlugosci.emplace(std::move(klucz), wynik).first->second;
}

bool _ta_sama_dlugosc(Pamiec& pam, const PlikUkladu& a, const PlikUkladu& b) {
    auto da = _dlugosc(pam, a), db = _dlugosc(pam, b);
    // An unknown duration matches nothing, not even another unknown one. The extra 1e-9 absorbs
    // rounding, as 180.05 - 180.0 can come out a hair above 0.05.
    return da && db && std::fabs(*da - *db) <= TA_SAMA_DLUGOSC_S + 1e-9;
}

// Base name without extension and trailing " (n)", trimmed and lower-cased,
// with the lower-cased extension: "Song (2).flac" and "song.flac" agree.
std::string _nazwa(const std::string& sciezka) {
    static const Wyrazenie NUMER_KOPII(R"(\s\(\d+\)$)");
    fs::path p(sciezka);
    auto rdzen = male_litery(przytnij(NUMER_KOPII.zamien(p.stem().string(), "")));
    // A file name cannot contain a NUL byte, so stem and extension stay apart in the key. The
    // extension is part of it, so "song.mp3" and "song.flac" do not match.
    return rdzen + '\0' + male_litery(p.extension().string());
}

// ---- building ----

class Zbior {  // union-find over orphan indices; the root is the smallest path
public:
    Zbior(const std::vector<PlikUkladu>& pliki, std::size_t n) : pliki_(pliki), rodzic_(n) {
        std::iota(rodzic_.begin(), rodzic_.end(), 0);
    }
    // Returns the representative of the group and shortens the chain on the way, which changes the
    // cost of later lookups but not their answer.
    std::size_t znajdz(std::size_t i) {
        while (rodzic_[i] != i) {
            rodzic_[i] = rodzic_[rodzic_[i]];  // path halving
            i = rodzic_[i];
        }
        return i;
    }
    void polacz(std::size_t a, std::size_t b) {
        a = znajdz(a);
        b = znajdz(b);
        if (a == b) return;
        // Keeps the smaller path as the root. Both a and b are roots here, so comparing these two
        // is enough to keep the smallest path of the joined group on top.
        if (pliki_[b].sciezka < pliki_[a].sciezka) std::swap(a, b);
        rodzic_[b] = a;
    }

private:
    const std::vector<PlikUkladu>& pliki_;
    std::vector<std::size_t> rodzic_;
};

// Groups in order of first appearance.
template <typename Klucz, typename F>
std::vector<std::vector<std::size_t>> _grupy(const std::vector<std::size_t>& indeksy, F klucz) {
    std::vector<std::vector<std::size_t>> grupy;
    std::map<Klucz, std::size_t> gdzie;
    for (auto i : indeksy) {
        // grupy.size() is the index the next group will get. It is stored only when the key is
        // new, and then the matching empty group is added at once.
        auto [it, nowy] = gdzie.try_emplace(klucz(i), grupy.size());
        if (nowy) grupy.emplace_back();
        grupy[it->second].push_back(i);
    }
    return grupy;
}

// The NUL and newline marks keep neighbouring fields from running together, such as size 12 with
// time 3 and size 1 with time 23. The digest also depends on the order of the list, which the walk
// keeps stable.
std::string _podpis(const std::vector<PlikUkladu>& pliki) {
    std::string tekst;
    for (const auto& p : pliki) {
        tekst.append(p.sciezka).append(1, '\0').append(std::to_string(p.rozmiar)).append(1, '\0');
        tekst.append(std::to_string(p.mtime_ns)).append(1, '\0').append(p.set).append(1, '\n');
    }
    return md5_hex(tekst);
}

// Files outside sets are each their own track, even when two are identical. Set files look for a
// track among them; those that find none are grouped with each other. Every index in utwor_pliku
// is filled before the last loop reads it.
std::shared_ptr<const Uklad> _zbuduj(Pamiec& pam, const std::string& root, const std::vector<PlikUkladu>& pliki) {
    auto u = std::make_shared<Uklad>();
    u->root = root;

    std::unordered_map<std::uint64_t, std::vector<std::size_t>> po_rozmiarze;
    std::unordered_map<std::string, std::vector<std::size_t>> po_nazwie;
    std::vector<std::size_t> kopie;
    std::vector<std::size_t> utwor_pliku(pliki.size());  // index of each file's track
    for (std::size_t i = 0; i < pliki.size(); ++i) {
        const auto& p = pliki[i];
        if (!p.set.empty()) {
            kopie.push_back(i);
            u->set_pliku.emplace(p.sciezka, p.set);
            continue;
        }
        utwor_pliku[i] = i;
        po_rozmiarze[p.rozmiar].push_back(i);
    }
    // Name keys cost a regex each: indexed only once a copy needs them.
    bool nazwy_gotowe = false;
    auto po_nazwie_znajdz = [&](const std::string& klucz) -> const std::vector<std::size_t>* {
        if (!nazwy_gotowe) {
            for (std::size_t i = 0; i < pliki.size(); ++i)
                if (pliki[i].set.empty()) po_nazwie[_nazwa(pliki[i].sciezka)].push_back(i);
            nazwy_gotowe = true;
        }
        auto it = po_nazwie.find(klucz);
        return it == po_nazwie.end() ? nullptr : &it->second;
    };

    std::vector<std::size_t> sieroty;
    for (auto i : kopie) {
        const auto& kopia = pliki[i];
        std::optional<std::size_t> utwor;
        // Samples are compared only between files of equal size, so a copy whose size no track
        // shares costs no sample read here. Among several equal tracks the first in walk order is
        // taken.
        if (auto it = po_rozmiarze.find(kopia.rozmiar); it != po_rozmiarze.end()) {
            auto probka = _probka(pam, kopia);
            for (auto j : it->second)
                if (_probka(pam, pliki[j]) == probka) {
                    utwor = j;
                    break;
                }
        }
        if (!utwor)
            if (const auto* kandydaci = po_nazwie_znajdz(_nazwa(kopia.sciezka)))
                for (auto j : *kandydaci)
                    if (_ta_sama_dlugosc(pam, kopia, pliki[j])) {
                        utwor = j;
                        break;
                    }
        if (utwor) utwor_pliku[i] = *utwor;
        else sieroty.push_back(i);
    }

    // Tracks that exist only in sets: one copy of each represents it.
    Zbior zbior(pliki, pliki.size());
    // Both passes feed the same union-find, so matches chain: if A and B share content and B and C
    // share name and duration, all three are one track. Pairs already joined are skipped before
    // their samples or durations are needed.
    for (const auto& grupa :
         _grupy<std::uint64_t>(sieroty, [&](std::size_t i) { return pliki[i].rozmiar; }))
        for (std::size_t a = 0; a < grupa.size(); ++a)
            for (std::size_t b = a + 1; b < grupa.size(); ++b)
                if (zbior.znajdz(grupa[a]) != zbior.znajdz(grupa[b]) &&
                    _probka(pam, pliki[grupa[a]]) == _probka(pam, pliki[grupa[b]]))
                    zbior.polacz(grupa[a], grupa[b]);
    for (const auto& grupa :
         _grupy<std::string>(sieroty, [&](std::size_t i) { return _nazwa(pliki[i].sciezka); }))
        for (std::size_t a = 0; a < grupa.size(); ++a)
            for (std::size_t b = a + 1; b < grupa.size(); ++b)
                if (zbior.znajdz(grupa[a]) != zbior.znajdz(grupa[b]) &&
                    _ta_sama_dlugosc(pam, pliki[grupa[a]], pliki[grupa[b]]))
                    zbior.polacz(grupa[a], grupa[b]);
    // Runs after both passes, because a later union can still change the representative.
    for (auto i : sieroty) utwor_pliku[i] = zbior.znajdz(i);

    // Filled in path order, so every list comes out sorted and the maps are
    // built by appending.
    std::vector<std::size_t> kolejnosc(pliki.size());
    std::iota(kolejnosc.begin(), kolejnosc.end(), 0);
    // Walk order is not path order: the walk lists "/m/b.mp3" before "/m/a/x.mp3", since a
    // folder's files precede its subfolders.
    std::sort(kolejnosc.begin(), kolejnosc.end(),
              [&](std::size_t a, std::size_t b) { return pliki[a].sciezka < pliki[b].sciezka; });
    u->wszystkie.reserve(pliki.size());
    for (auto i : kolejnosc) {
        const auto& plik = pliki[i].sciezka;
        const auto& utwor = pliki[utwor_pliku[i]].sciezka;
        u->wszystkie.push_back(plik);
        u->kanon.emplace_hint(u->kanon.end(), plik, utwor);
        // A file whose index maps to itself is the track. For a recording found only in sets, that
        // is one of the set files, so a track may also appear in set_pliku.
        if (utwor_pliku[i] == i) u->utwory.push_back(plik);
        else u->kopie[utwor].push_back(plik);
    }
    u->podpis = _podpis(pliki);
    return u;
}

}  // namespace

// ---- Uklad ----

bool Uklad::w_secie(const fs::path& sciezka) const { return set_pliku.contains(_abs(sciezka)); }

std::string Uklad::kanoniczny(const fs::path& sciezka) const {
    auto a = _abs(sciezka);
    auto it = kanon.find(a);
    return it == kanon.end() ? a : it->second;
}

std::vector<std::string> Uklad::sety_utworu(const fs::path& sciezka) const {
    if (set_pliku.empty()) return {};  // a library without sets: no path work per row
    auto utwor = kanoniczny(sciezka);
    std::set<std::string> foldery;
    // A set-only track lies in a set folder itself, so its own folder counts besides those of its
    // copies.
    if (auto it = set_pliku.find(utwor); it != set_pliku.end()) foldery.insert(it->second);
    if (auto it = kopie.find(utwor); it != kopie.end())
        for (const auto& k : it->second)
            if (auto s = set_pliku.find(k); s != set_pliku.end()) foldery.insert(s->second);
    // Lower-cased name first, original second: the first drives the sort, the second is returned.
    // Folders were made unique by full path, so two sets with the same base name give that name
    // twice.
    std::vector<std::pair<std::string, std::string>> nazwy;
    for (const auto& f : foldery) {
        std::string nazwa(_nazwa_bazowa(f));
        nazwy.emplace_back(male_litery(nazwa), nazwa);
    }
    std::sort(nazwy.begin(), nazwy.end());
    std::vector<std::string> wynik;
    for (auto& [_, n] : nazwy) wynik.push_back(std::move(n));
    return wynik;
}

// For a path outside the layout kanoniczny returns the path itself and kopie has no entry, so the
// result is empty.
std::vector<std::string> Uklad::kopie_utworu(const fs::path& sciezka) const {
    auto a = _abs(sciezka);
    auto utwor = kanoniczny(a);
    std::vector<std::string> wynik;
    if (utwor != a) wynik.push_back(utwor);
    if (auto it = kopie.find(utwor); it != kopie.end())
        for (const auto& k : it->second)
            if (k != a) wynik.push_back(k);
    return wynik;
}

// ---- interfaces ----

PamiecUkladu::PamiecUkladu() : w_(std::make_unique<Wnetrze>()) {}
PamiecUkladu::~PamiecUkladu() = default;

std::shared_ptr<const Uklad> PamiecUkladu::wczytaj(const fs::path& folder) {
    auto root = _abs(folder);
    std::error_code blad;
    if (!fs::is_directory(root, blad)) throw Blad(RodzajBledu::nie_znaleziono, "nie ma folderu: " + folder.string());
    auto pliki = _przejdz(root);  // outside the lock: the slow part

    std::lock_guard l(w_->blokada);
    auto& [znane, uklad] = w_->uklady[root];
    // The pointer has to be checked as well: a new entry holds an empty list, which would equal
    // the list of a folder without audio files and return a null layout.
    if (uklad && znane == pliki) return uklad;
    // The known list is replaced after the build succeeds. If _zbuduj throws, the old list and the
    // old layout stay together.
    uklad = _zbuduj(*w_, root, pliki);
    znane = std::move(pliki);
    return uklad;
}

// Tests any folder, the library root included, although the walk does not treat the root as a set.
// An error while checking gives false.
bool jest_folderem_setu(const fs::path& folder) {
    std::error_code blad;
    return fs::exists(folder / MANIFEST, blad);
}

std::string PamiecUkladu::odcisk_pliku(const fs::path& sciezka) {
    auto a = _abs(sciezka);
    struct stat st {};
    if (::stat(a.c_str(), &st) != 0) return a;
    // Size and mtime are worked out as in the walk, so this shares memo entries with layout
    // building. The empty set is harmless, as it is not part of the key.
    return _probka(*w_, {a, static_cast<std::uint64_t>(st.st_size),
                    std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec, ""});
}

std::vector<fs::path> audio_files(PamiecUkladu& pamiec, const fs::path& folder, bool kopie_w_setach) {
    auto u = pamiec.wczytaj(folder);
    // The reference points into the layout, so u must stay alive until the paths are copied.
    const auto& lista = kopie_w_setach ? u->wszystkie : u->utwory;
    return {lista.begin(), lista.end()};
}

std::optional<fs::path> resolve_in_library(PamiecUkladu& pamiec, const fs::path& folder, const std::string& nazwa) {
    std::error_code blad;
    auto plik = [&](const fs::path& p) { return fs::is_regular_file(p, blad); };
    if (nazwa.empty()) return std::nullopt;
    fs::path n(nazwa);
    if (n.is_absolute() && plik(n)) return n;
    auto root = _abs(folder);
    if (nazwa.find('/') != std::string::npos) {
        auto kandydat = _abs(fs::path(root) / n);
        // The slash after the root stops "/music2/a.mp3" from passing as part of "/music". With
        // root "/m", "../x.mp3" normalises to "/x.mp3", fails here and is then searched for by its
        // bare name.
        if (kandydat.starts_with(root + "/") && plik(kandydat)) return kandydat;
    }
    auto bazowa = n.filename().string();
    if (bazowa.empty()) return std::nullopt;
    if (plik(fs::path(root) / bazowa)) return _abs(fs::path(root) / bazowa);
    // A folder that does not exist makes wczytaj throw; here that simply means nothing was found.
    try {
        auto u = pamiec.wczytaj(root);
        // Tracks are searched first, so a name shared by a track and its copy gives the track.
        // Within a list the first in path order wins.
        for (const auto* lista : {&u->utwory, &u->wszystkie})
            for (const auto& s : *lista)
                if (_nazwa_bazowa(s) == bazowa) return s;
    } catch (const Blad&) {
    }
    return std::nullopt;
}

std::unordered_map<std::string, std::optional<std::string>> utwory_po_nazwie(const Uklad& u) {
    std::unordered_map<std::string, std::optional<std::string>> wynik;
    for (const auto& s : u.utwory) {
        const auto [miejsce, nowe] = wynik.try_emplace(std::string(_nazwa_bazowa(s)), s);
        // The emptied entry stays in the map, so a third track of that name cannot fill it again.
        if (!nowe) miejsce->second.reset();
    }
    return wynik;
}

std::vector<fs::path> pliki_biblioteki(PamiecUkladu& pamiec, const fs::path& folder) {
    auto u = pamiec.wczytaj(folder);
    std::vector<std::pair<std::string, std::string>> wybrane;  // (lower-case name, path)
    std::set<std::pair<std::string, std::int64_t>> widziane;   // set files taken: (folded name, size)
    for (const auto& s : u->utwory) {
        auto nazwa = male_litery(_nazwa_bazowa(s));
        if (u->set_pliku.contains(s)) {
            std::error_code blad;
            auto rozmiar = fs::file_size(s, blad);
            // Repeats are dropped only among tracks lying in sets, and the first in path order is
            // kept. A size that cannot be read counts as -1, so such files are told apart by name
            // alone.
            if (!widziane.emplace(nazwa, blad ? -1 : static_cast<std::int64_t>(rozmiar)).second) continue;
        }
        wybrane.emplace_back(std::move(nazwa), s);
    }
    std::sort(wybrane.begin(), wybrane.end());
    std::vector<fs::path> wynik;
    for (auto& [_, s] : wybrane) wynik.emplace_back(std::move(s));
    return wynik;
}

}  // namespace korvana
