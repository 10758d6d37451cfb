#include "korvana/biblioteka/cache.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <iostream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <tuple>
#include <unordered_map>

#include "korvana/biblioteka/json_nan.h"
#include "korvana/biblioteka/sciezki.h"
#include "korvana/powloka/config.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/skrot.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::cache {

void _zapomnij_odciski();  // cache_odcisk.cpp

namespace {

using rapidjson::Document;
using rapidjson::Value;

// For readers that know a kind only by name; the kinds' own records, beside
// their analyses, carry the same numbers.
const std::map<std::string, int, std::less<>>& _wersje() {
    static const std::map<std::string, int, std::less<>> wersje = {
        {"harmonic", 5}, {"quality", 5}, {"loudness", 3}, {"cues", 7},     {"tempo", 3},  {"energia", 3},
        {"integrity", 2}, {"zdrowie", 1}, {"waveform", 1}, {"stopa", 1}, {"rbczas", 1},
    };
    return wersje;
}

std::int64_t _ns(const timespec& czas) { return std::int64_t{czas.tv_sec} * 1'000'000'000 + czas.tv_nsec; }

// What identifies one version of a store file: a replaced store has a new
// inode, a rewritten one a new time or size.
struct Stempel {
    std::int64_t mtime_ns = 0;
    std::uint64_t rozmiar = 0;
    std::uint64_t inode = 0;
    bool operator==(const Stempel&) const = default;
};

Stempel _stempel(const struct stat& st) {
    return {_ns(st.st_mtim), static_cast<std::uint64_t>(st.st_size), static_cast<std::uint64_t>(st.st_ino)};
}

// One parsed store file, never changed after it is built (readers share it).
struct Magazyn {
    Document doc;
    Stempel stempel;
    bool obiekt = false;      // valid JSON with an object at the top
    bool uszkodzony = true;   // unusable: not JSON, not an object, or entries not a map
    int format = 1;
    std::string kind;         // as stored in the file, may be empty
    std::unordered_map<std::string_view, const Value*> wpisy;
};

void _indeksuj(Magazyn& m) {
    m.wpisy.clear();
    m.obiekt = m.doc.IsObject();
    if (!m.obiekt) return;
    auto wpisy = m.doc.FindMember("entries");
    m.uszkodzony = wpisy != m.doc.MemberEnd() && !wpisy->value.IsObject();
    if (auto f = m.doc.FindMember("format"); f != m.doc.MemberEnd() && f->value.IsNumber())
        m.format = static_cast<int>(f->value.GetDouble());
    if (auto k = m.doc.FindMember("kind"); k != m.doc.MemberEnd() && k->value.IsString())
        m.kind.assign(k->value.GetString(), k->value.GetStringLength());
    if (wpisy == m.doc.MemberEnd() || !wpisy->value.IsObject()) return;
    m.wpisy.reserve(wpisy->value.MemberCount());
    for (const auto& wpis : wpisy->value.GetObject())
        m.wpisy[std::string_view(wpis.name.GetString(), wpis.name.GetStringLength())] = &wpis.value;
}

// Parsed stores by file path. A get re-reads a store only when its file
// changed, so other processes' writes are seen at once without re-parsing
// an unchanged store on every lookup.
struct Parsowane {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<const Magazyn>> magazyny;
};

Parsowane& _parsowane() {
    static auto* p = new Parsowane();  // used by worker threads until exit
    return *p;
}

void _zapamietaj(const fs::path& plik, std::shared_ptr<const Magazyn> m) {
    std::lock_guard blokada(_parsowane().mutex);
    if (m)
        _parsowane().magazyny[plik.string()] = std::move(m);
    else
        _parsowane().magazyny.erase(plik.string());
}

std::optional<std::string> _czytaj_fd(int fd, std::size_t rozmiar) {
    std::string tresc;
    tresc.resize(rozmiar);
    std::size_t przeczytane = 0;
    for (;;) {
        if (przeczytane == tresc.size()) tresc.resize(tresc.size() + 4096);  // grew since fstat
        ssize_t n = ::read(fd, tresc.data() + przeczytane, tresc.size() - przeczytane);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        if (n == 0) break;
        przeczytane += static_cast<std::size_t>(n);
    }
    tresc.resize(przeczytane);
    return tresc;
}

// The store as it is on disk now; null when there is no readable file.
std::shared_ptr<const Magazyn> _czytaj_magazyn(const fs::path& plik) {
    struct stat st {};
    if (::stat(plik.c_str(), &st) != 0) return nullptr;
    {
        std::lock_guard blokada(_parsowane().mutex);
        auto it = _parsowane().magazyny.find(plik.string());
        if (it != _parsowane().magazyny.end() && it->second->stempel == _stempel(st)) return it->second;
    }
    // The stamp comes from the open descriptor, so it always matches the text read.
    const int fd = ::open(plik.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::optional<std::string> tresc;
    if (::fstat(fd, &st) == 0) tresc = _czytaj_fd(fd, static_cast<std::size_t>(st.st_size));
    ::close(fd);
    if (!tresc) return nullptr;
    auto m = std::make_shared<Magazyn>();
    m->stempel = _stempel(st);
    if (json_nan::parsuj(*tresc, m->doc)) _indeksuj(*m);
    _zapamietaj(plik, m);
    return m;
}

// The one lock for every read-modify-write of any kind: an in-process mutex
// and an exclusive flock on the cache folder itself, which also excludes
// other processes.
class BlokadaCache {
public:
    BlokadaCache() : mutex_(_mutex()) {
        const fs::path folder = CACHE_DIR();
        fs::create_directories(folder);
        fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_ < 0) throw fs::filesystem_error("open", folder, std::error_code(errno, std::generic_category()));
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            const int kod = errno;
            ::close(fd_);
            throw fs::filesystem_error("flock", folder, std::error_code(kod, std::generic_category()));
        }
    }
    ~BlokadaCache() { ::close(fd_); }  // closing releases the flock
    BlokadaCache(const BlokadaCache&) = delete;
    BlokadaCache& operator=(const BlokadaCache&) = delete;

private:
    static std::mutex& _mutex() {
        static auto* m = new std::mutex();
        return *m;
    }
    std::unique_lock<std::mutex> mutex_;
    int fd_ = -1;
};

// A damaged store is moved aside (not lost) and reads as empty. Only while
// holding the lock, and only if the file is still the damaged version.
void _odloz_jesli_ten_sam(const fs::path& plik, const Magazyn& m) {
    struct stat st {};
    if (::stat(plik.c_str(), &st) != 0 || !(_stempel(st) == m.stempel)) return;
    odloz_uszkodzony(plik, "magazyn cache");
    _zapamietaj(plik, nullptr);
}

void _ustaw(Value& obiekt, const char* nazwa, Value wartosc, Document::AllocatorType& a) {
    if (auto it = obiekt.FindMember(nazwa); it != obiekt.MemberEnd())
        it->value = std::move(wartosc);
    else
        obiekt.AddMember(Value(nazwa, a), std::move(wartosc), a);
}

Value _tekst(std::string_view tekst, Document::AllocatorType& a) {
    return Value(tekst.data(), static_cast<rapidjson::SizeType>(tekst.size()), a);
}

std::string _jako_tekst(const Value& v) { return v.IsString() ? std::string(v.GetString(), v.GetStringLength()) : ""; }

// Saves under the lock and keeps the written document as the parsed store.
std::shared_ptr<const Magazyn> _zapisz(const fs::path& plik, Document&& doc) {
    zapisz_atomowo(plik, json_nan::zrzut(doc, 2));
    auto m = std::make_shared<Magazyn>();
    m->doc = std::move(doc);
    _indeksuj(*m);
    struct stat st {};
    if (::stat(plik.c_str(), &st) == 0) {
        m->stempel = _stempel(st);
        _zapamietaj(plik, m);
    }
    return m;
}

// Old stores were keyed by path and time: only entries of files still
// exactly as they were can be trusted, re-keyed by content.
Document _migruj(const Magazyn& stary, const std::string& kind) {
    Document doc;
    doc.SetObject();
    auto& a = doc.GetAllocator();
    Value wpisy(rapidjson::kObjectType);
    for (const auto& [_, wpis] : stary.wpisy) {
        if (!wpis->IsObject()) continue;
        auto sciezka = wpis->FindMember("path");
        auto mtime = wpis->FindMember("mtime_ns");
        auto rozmiar = wpis->FindMember("size");
        if (sciezka == wpis->MemberEnd() || !sciezka->value.IsString() || mtime == wpis->MemberEnd() ||
            !mtime->value.IsInt64() || rozmiar == wpis->MemberEnd() || !rozmiar->value.IsUint64())
            continue;
        const fs::path plik = _jako_tekst(sciezka->value);
        struct stat st {};
        if (::stat(plik.c_str(), &st) != 0 || _ns(st.st_mtim) != mtime->value.GetInt64() ||
            static_cast<std::uint64_t>(st.st_size) != rozmiar->value.GetUint64())
            continue;
        std::string klucz;
        try {
            klucz = key_for(plik);
        } catch (const std::exception&) {
            continue;
        }
        Value nowy(*wpis, a);
        Value sciezki(rapidjson::kArrayType);
        sciezki.PushBack(_tekst(plik.string(), a), a);
        _ustaw(nowy, "paths", std::move(sciezki), a);
        wpisy.RemoveMember(klucz.c_str());
        wpisy.AddMember(_tekst(klucz, a), std::move(nowy), a);
    }
    doc.AddMember("kind", _tekst(stary.kind.empty() ? kind : stary.kind, a), a);
    doc.AddMember("format", FORMAT, a);
    doc.AddMember("entries", std::move(wpisy), a);
    return doc;
}

// The kind's store ready to read: null for a missing or damaged store
// (reads as empty); an old-format store is migrated and saved first.
std::shared_ptr<const Magazyn> _zaladuj(const std::string& kind, bool mam_blokade) {
    const fs::path plik = plik_magazynu(kind);
    auto m = _czytaj_magazyn(plik);
    if (!m || (!m->uszkodzony && m->format >= FORMAT)) return m;
    std::optional<BlokadaCache> blokada;
    if (!mam_blokade) {
        blokada.emplace();
        m = _czytaj_magazyn(plik);  // another writer may have handled it meanwhile
        if (!m || (!m->uszkodzony && m->format >= FORMAT)) return m;
    }
    if (m->uszkodzony) {
        _odloz_jesli_ten_sam(plik, *m);
        return nullptr;
    }
    return _zapisz(plik, _migruj(*m, kind));
}

std::string _teraz_iso() { return czas_lokalny("%Y-%m-%dT%H:%M:%S"); }

// Removes `sciezka` from every entry but `klucz`; entries left without any
// path are dropped, so stale results vanish once no file carries them.
void _odlacz(Value& wpisy, const std::string& sciezka, const std::string& klucz, Document::AllocatorType& a) {
    for (auto it = wpisy.MemberBegin(); it != wpisy.MemberEnd();) {
        Value& wpis = it->value;
        if (!wpis.IsObject() || std::string_view(it->name.GetString(), it->name.GetStringLength()) == klucz) {
            ++it;
            continue;
        }
        bool usun = false;
        auto sciezki = wpis.FindMember("paths");
        if (sciezki != wpis.MemberEnd() && sciezki->value.IsArray()) {
            auto& lista = sciezki->value;
            bool bylo = false;
            for (auto e = lista.Begin(); e != lista.End();) {
                if (e->IsString() && _jako_tekst(*e) == sciezka) {
                    e = lista.Erase(e);
                    bylo = true;
                } else {
                    ++e;
                }
            }
            if (bylo) {
                if (lista.Empty())
                    usun = true;
                else
                    _ustaw(wpis, "path", Value(lista[lista.Size() - 1], a), a);
            }
        } else if (auto p = wpis.FindMember("path"); p != wpis.MemberEnd() && _jako_tekst(p->value) == sciezka) {
            usun = true;
        }
        it = usun ? wpisy.EraseMember(it) : it + 1;
    }
}

using Odwiedz = std::function<void(const fs::path& plik, std::uintmax_t rozmiar)>;

void _kazdy_magazyn(const Odwiedz& odwiedz) {
    std::error_code ec;
    for (fs::directory_iterator it(CACHE_DIR(), ec), koniec; !ec && it != koniec; it.increment(ec)) {
        const auto& plik = it->path();
        if (plik.extension() != ".json" || !it->is_regular_file(ec)) continue;
        const auto rozmiar = it->file_size(ec);
        if (!ec) odwiedz(plik, rozmiar);
    }
}

std::string _nazwa_rodzaju(const Magazyn& m, const fs::path& plik) {
    return m.kind.empty() ? plik.stem().string() : m.kind;
}

}  // namespace

fs::path CACHE_DIR() { return config::STATE_DIR() / "cache"; }

fs::path plik_magazynu(const std::string& kind) {
    const bool prosta = !kind.empty() && kind.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                                 "0123456789_-") == std::string::npos;
    return CACHE_DIR() / (prosta ? kind + ".json" : "k_" + md5_hex(kind) + ".json");
}

int wersja(const std::string& kind) {
    auto it = _wersje().find(kind);
    return it == _wersje().end() ? 1 : it->second;
}

namespace {

// The entry of a loaded store for a fingerprint, when it is valid for the file.
std::optional<json> _wpis(const Magazyn& m, const std::string& klucz, const struct stat& st, int wersja_rodzaju) {
    auto it = m.wpisy.find(klucz);
    if (it == m.wpisy.end() || !it->second->IsObject()) return std::nullopt;
    const Value& wpis = *it->second;
    auto rozmiar = wpis.FindMember("size");
    if (rozmiar == wpis.MemberEnd() || !rozmiar->value.IsUint64() ||
        rozmiar->value.GetUint64() != static_cast<std::uint64_t>(st.st_size))
        return std::nullopt;
    auto w = wpis.FindMember("wersja");
    const std::int64_t zapisana = (w != wpis.MemberEnd() && w->value.IsInt64()) ? w->value.GetInt64() : 1;
    if (zapisana != wersja_rodzaju) return std::nullopt;
    auto data = wpis.FindMember("data");
    if (data == wpis.MemberEnd() || !data->value.IsObject()) return std::nullopt;
    return json_nan::do_json(data->value);
}

}  // namespace

std::optional<json> get(const fs::path& sciezka, const std::string& kind) {
    auto wyniki = get_wiele(sciezka, {kind});
    auto it = wyniki.find(kind);
    if (it == wyniki.end()) return std::nullopt;
    return std::move(it->second);
}

namespace {

using Zaladowane = std::vector<std::tuple<std::string, int, std::shared_ptr<const Magazyn>>>;

// The non-empty stores of the kinds (name, version).
Zaladowane _zaladuj_wiele(const std::vector<std::pair<std::string, int>>& kinds) {
    Zaladowane magazyny;
    for (const auto& [kind, w] : kinds)
        if (auto m = _zaladuj(kind, false); m && !m->wpisy.empty()) magazyny.emplace_back(kind, w, std::move(m));
    return magazyny;
}

// The file's results in loaded stores, fingerprinting it once.
std::map<std::string, json> _wez_z(const Zaladowane& magazyny, const fs::path& sciezka) {
    std::map<std::string, json> wyniki;
    // A file is fingerprinted only when some store could hold it, so listing
    // a library that was never analysed reads no file contents.
    if (magazyny.empty()) return wyniki;
    const fs::path pelna = fs::absolute(sciezka);
    struct stat st {};
    if (::stat(pelna.c_str(), &st) != 0) return wyniki;
    std::string klucz;
    try {
        klucz = key_for(pelna);
    } catch (const std::exception&) {
        return wyniki;
    }
    for (const auto& [kind, w, m] : magazyny)
        if (auto wpis = _wpis(*m, klucz, st, w)) wyniki.emplace(kind, std::move(*wpis));
    return wyniki;
}

// The stored results of several kinds (name, version) for the file.
std::map<std::string, json> _wez_wiele(const fs::path& sciezka, const std::vector<std::pair<std::string, int>>& kinds) {
    return _wez_z(_zaladuj_wiele(kinds), sciezka);
}

void _put(const fs::path& sciezka, const std::string& kind, int wersja_rodzaju, const json& data);

}  // namespace

std::map<std::string, json> get_wiele(const fs::path& sciezka, const std::vector<std::string>& kinds) {
    std::vector<std::pair<std::string, int>> z_wersjami;
    for (const auto& kind : kinds) z_wersjami.emplace_back(kind, wersja(kind));
    return _wez_wiele(sciezka, z_wersjami);
}

struct Migawka::Magazyny {
    Zaladowane zaladowane;
};

Migawka::Migawka(const std::vector<std::string>& kinds) : m_(std::make_unique<Magazyny>()) {
    std::vector<std::pair<std::string, int>> z_wersjami;
    for (const auto& kind : kinds) {
        z_wersjami.emplace_back(kind, wersja(kind));
        // The stamp of the store as read, so it always matches what `wez` answers from.
        auto m = _zaladuj(kind, false);
        const Stempel s = m ? m->stempel : Stempel{};
        stempel_ += kind + ':' + std::to_string(s.mtime_ns) + ':' + std::to_string(s.rozmiar) + ':' +
                    std::to_string(s.inode) + ';';
        if (m && !m->wpisy.empty()) m_->zaladowane.emplace_back(kind, z_wersjami.back().second, std::move(m));
    }
    stempel_ += CACHE_DIR().string();  // another HOME is another cache
}

Migawka::~Migawka() = default;

std::map<std::string, json> Migawka::wez(const fs::path& sciezka) const { return _wez_z(m_->zaladowane, sciezka); }

std::optional<json> wez(const fs::path& sciezka, const Rodzaj& rodzaj, const json& wejscie) {
    auto wyniki = _wez_wiele(sciezka, {{rodzaj.nazwa, rodzaj.wersja}});
    auto it = wyniki.find(rodzaj.nazwa);
    if (it == wyniki.end() || !rodzaj.pasuje(it->second, wejscie)) return std::nullopt;
    return std::move(it->second);
}

void zachowaj(const fs::path& sciezka, const Rodzaj& rodzaj, const json& data) {
    try {
        put(sciezka, rodzaj, data);
    } catch (const std::exception&) {
    }
}

void put(const fs::path& sciezka, const Rodzaj& rodzaj, const json& data) {
    _put(sciezka, rodzaj.nazwa, rodzaj.wersja, data);
}

void put(const fs::path& sciezka, const std::string& kind, const json& data) {
    _put(sciezka, kind, wersja(kind), data);
}

namespace {

void _put(const fs::path& sciezka, const std::string& kind, int wersja_rodzaju, const json& data) {
    const fs::path pelna = fs::absolute(sciezka);
    struct stat st {};
    if (::stat(pelna.c_str(), &st) != 0)
        throw fs::filesystem_error("nie można odczytać pliku", pelna, std::error_code(errno, std::generic_category()));
    const std::string klucz = key_for(pelna);
    try {
        (void)data.dump();  // strict: invalid UTF-8 throws
    } catch (const json::exception& e) {
        throw std::invalid_argument(std::string("wyniku analizy nie da się zapisać jako JSON: ") + e.what());
    }
    fs::create_directories(CACHE_DIR());

    BlokadaCache blokada;
    const fs::path plik = plik_magazynu(kind);
    Document doc;
    auto& a = doc.GetAllocator();
    if (auto m = _zaladuj(kind, true)) {
        doc.CopyFrom(m->doc, a);
    } else {
        // A store that is there but cannot be read (permissions, a failing
        // disk) is never written over: its results would be lost for good.
        struct stat jest {};
        if (::stat(plik.c_str(), &jest) == 0)
            throw fs::filesystem_error("magazyn cache jest nieczytelny", plik,
                                       std::make_error_code(std::errc::permission_denied));
        doc.SetObject();
    }
    if (auto e = doc.FindMember("entries"); e == doc.MemberEnd() || !e->value.IsObject())
        _ustaw(doc, "entries", Value(rapidjson::kObjectType), a);
    Value& wpisy = doc["entries"];
    const std::string tekst = pelna.string();
    _odlacz(wpisy, tekst, klucz, a);

    Value sciezki(rapidjson::kArrayType);
    if (auto stary = wpisy.FindMember(klucz.c_str()); stary != wpisy.MemberEnd() && stary->value.IsObject()) {
        if (auto p = stary->value.FindMember("paths"); p != stary->value.MemberEnd() && p->value.IsArray()) {
            for (const auto& e : p->value.GetArray()) {
                const std::string inna = _jako_tekst(e);
                std::error_code ec;
                if (!inna.empty() && inna != tekst && fs::exists(inna, ec)) sciezki.PushBack(_tekst(inna, a), a);
            }
        }
    }
    sciezki.PushBack(_tekst(tekst, a), a);
    while (sciezki.Size() > MAKS_SCIEZEK) sciezki.Erase(sciezki.Begin());

    Value wpis(rapidjson::kObjectType);
    wpis.AddMember("path", _tekst(tekst, a), a);
    wpis.AddMember("paths", std::move(sciezki), a);
    wpis.AddMember("mtime_ns", static_cast<std::int64_t>(_ns(st.st_mtim)), a);
    wpis.AddMember("size", static_cast<std::uint64_t>(st.st_size), a);
    wpis.AddMember("cached_at", _tekst(_teraz_iso(), a), a);
    wpis.AddMember("wersja", wersja_rodzaju, a);
    wpis.AddMember("data", json_nan::z_json(data, a), a);
    if (auto stary = wpisy.FindMember(klucz.c_str()); stary != wpisy.MemberEnd())
        stary->value = std::move(wpis);
    else
        wpisy.AddMember(_tekst(klucz, a), std::move(wpis), a);

    _ustaw(doc, "kind", _tekst(kind, a), a);
    _ustaw(doc, "format", Value(FORMAT), a);
    _zapisz(plik, std::move(doc));
}

}  // namespace

std::size_t clear(const std::optional<std::string>& kind) {
    std::error_code ec;
    if (!fs::is_directory(CACHE_DIR(), ec)) return 0;
    auto usun = [](const fs::path& plik) -> std::size_t {
        auto m = _czytaj_magazyn(plik);
        const std::size_t ile = m ? m->wpisy.size() : 0;
        _zapamietaj(plik, nullptr);
        return ::unlink(plik.c_str()) == 0 ? ile : 0;
    };
    if (kind) {
        const fs::path plik = plik_magazynu(*kind);
        if (!fs::exists(plik, ec)) return 0;
        BlokadaCache blokada;
        return usun(plik);
    }
    // Under the lock too, so a write in flight cannot bring a cleared result back.
    BlokadaCache blokada;
    std::size_t razem = 0;
    _kazdy_magazyn([&](const fs::path& plik, std::uintmax_t) { razem += usun(plik); });
    return razem;
}

json stats() {
    json wynik = json::object();
    std::uint64_t wpisow = 0, bajtow = 0;
    _kazdy_magazyn([&](const fs::path& plik, std::uintmax_t rozmiar) {
        bajtow += rozmiar;
        auto m = _czytaj_magazyn(plik);
        if (!m || !m->obiekt) return;
        const std::string nazwa = _nazwa_rodzaju(*m, plik);
        wynik[nazwa] = wynik.value(nazwa, std::uint64_t{0}) + m->wpisy.size();
        wpisow += m->wpisy.size();
    });
    wynik["_total_entries"] = wpisow;
    wynik["_total_bytes"] = bajtow;
    return wynik;
}

std::vector<std::string> rodzaje() {
    std::vector<std::string> wynik;
    _kazdy_magazyn([&](const fs::path& plik, std::uintmax_t) {
        auto m = _czytaj_magazyn(plik);
        if (m && m->obiekt) wynik.push_back(_nazwa_rodzaju(*m, plik));
    });
    return wynik;
}

std::map<std::string, json> analizy_pliku(const fs::path& sciezka) {
    std::map<std::string, json> wynik;
    for (const auto& kind : rodzaje())
        if (auto data = get(sciezka, kind)) wynik[kind] = std::move(*data);
    return wynik;
}

void zapisz_analizy(const fs::path& sciezka, const std::map<std::string, json>& analizy) {
    for (const auto& [kind, data] : analizy) put(sciezka, kind, data);
}

void zachowaj_analizy(const fs::path& sciezka, const std::function<void()>& zapis) {
    auto analizy = analizy_pliku(sciezka);
    zapis();
    try {
        zapisz_analizy(sciezka, analizy);
    } catch (const std::exception& e) {
        // The file itself was written; lost results are only computed again.
        std::cerr << "uwaga: nie przeniesiono analiz pliku " << fs::absolute(sciezka).string() << ": " << e.what()
                  << '\n';
    }
}

void zapomnij() {
    _zapomnij_odciski();
    std::lock_guard blokada(_parsowane().mutex);
    _parsowane().magazyny.clear();
}

}  // namespace korvana::cache
