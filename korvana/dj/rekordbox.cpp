/*
 * Links korvana's XML into Rekordbox's settings, puts the earlier link back on request, and builds
 * the combined XML of all sent sets. Settings are handled as plain text: the value is located by
 * its markup and only those characters are replaced. install_set updates the registry of sets,
 * rebuilds the combined file from it and then calls install, unless that file is already linked.
 * Both install and restore refuse to write unless the program is known not to be running, because
 * it overwrites its settings on exit.
 */
#include "korvana/dj/rekordbox.h"

#include <sys/stat.h>

#include <map>
#include <pugixml.hpp>
#include <sstream>

#include "korvana/powloka/config.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/wersja.h"
#include "korvana/wspolne/proces.h"

namespace korvana::rekordbox {
namespace {

constexpr const char* KLUCZ = "bridgeImportedLibraryFile";
constexpr const char* PLIK = "rekordbox3.settings";
// Appended to the full settings file name, so the backup lies beside the original; install and
// restore must build the same name.
constexpr const char* KOPIA = ".korvana-backup";

// Where the value's characters sit in the settings text: [poczatek, poczatek + dlugosc).
struct Miejsce {
    std::size_t poczatek = 0, dlugosc = 0;
};

// A text search rather than an XML parse, so it matches only this attribute order, spacing and
// double quotes. The value ends at the next quote, which works because a quote inside a value is
// written as &quot;. The positions hold only until the text is changed.
std::optional<Miejsce> _znajdz(const std::string& tekst) {
    const std::string znacznik = std::string("<VALUE name=\"") + KLUCZ + "\" val=\"";
    const auto p = tekst.find(znacznik);
    if (p == std::string::npos) return std::nullopt;
    const auto poczatek = p + znacznik.size();
    const auto koniec = tekst.find('"', poczatek);
    if (koniec == std::string::npos) return std::nullopt;
    return Miejsce{poczatek, koniec - poczatek};
}

// The search resumes after the inserted text. Without that, replacing "&" with "&amp;" would find
// its own "&" again and never end.
std::string _zamien(std::string tekst, const std::string& z, const std::string& na) {
    for (std::size_t p = 0; (p = tekst.find(z, p)) != std::string::npos; p += na.size()) tekst.replace(p, z.size(), na);
    return tekst;
}

InstallResult _porazka(std::string zdanie, const fs::path& ustawienia = {}) {
    return {.ok = false, .message = std::move(zdanie), .settings_path = ustawienia.string()};
}

// Written in one atomic step with the file's own permissions, so the program never sees half a file.
void _zapisz(const fs::path& plik, const std::string& tekst) {
    struct stat st{};
    // The mask drops the file type bits and keeps the permissions; 0644 applies when the file
    // cannot be examined.
    const mode_t tryb = ::stat(plik.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0644;
    zapisz_atomowo(plik, tekst, tryb);
}

// The sentence for an unknown process state, which sprawdz_proces gives on macOS when the check
// fails and elsewhere on each call.
const char* _nie_sprawdze() {
#ifdef __APPLE__
    return "nie da się sprawdzić, czy rekordbox jest uruchomiony — zamknij go i kliknij ponownie";
#else
    return "automatyczne wstawianie działa na razie tylko na macOS";
#endif
}

}  // namespace

// The ampersand must go first: done last, it would turn a fresh "&lt;" into "&amp;lt;".
std::string escape_value(const std::string& sciezka) {
    auto t = _zamien(sciezka, "&", "&amp;");
    t = _zamien(t, "\"", "&quot;");
    t = _zamien(t, "<", "&lt;");
    return _zamien(t, ">", "&gt;");
}

// The ampersand must go last, in reverse of escape_value: "&amp;lt;" has to come back as "&lt;",
// not as "<".
std::string unescape_value(const std::string& wartosc) {
    auto t = _zamien(wartosc, "&quot;", "\"");
    t = _zamien(t, "&lt;", "<");
    t = _zamien(t, "&gt;", ">");
    return _zamien(t, "&amp;", "&");
}

std::optional<bool> sprawdz_proces() {
#ifdef __APPLE__
    const auto w = uruchom_proces({"pgrep", "-x", "rekordbox"}, {.limit_s = 5.0});
    // pgrep exits with 0 for a match and 1 for none. Other codes, a timeout or a failed start say
    // nothing about the program, so the answer stays empty instead of false.
    if (!w.uruchomiony || w.przekroczono_czas || (w.kod != 0 && w.kod != 1)) return std::nullopt;
    return w.kod == 0;
#else
    return std::nullopt;
#endif
}

// The newest installed version's settings win over an older one left behind.
std::optional<fs::path> Rekordbox::settings_path() const {
    const auto baza = dom / "Library" / "Application Support" / "Pioneer";
    for (const char* wersja : {"rekordbox7", "rekordbox6"}) {
        std::error_code ec;
        if (fs::is_regular_file(baza / wersja / PLIK, ec)) return baza / wersja / PLIK;
    }
    return std::nullopt;
}

// Folds "unknown" into false, so it does not suit a decision to write; install and restore ask
// dziala directly and keep the three answers apart.
bool Rekordbox::is_running() const { return dziala().value_or(false); }

std::optional<std::string> Rekordbox::imported_library() const {
    const auto plik = settings_path();
    if (!plik) return std::nullopt;
    const auto tekst = czytaj_plik(*plik);
    if (!tekst) return std::nullopt;
    const auto m = _znajdz(*tekst);
    if (!m) return std::nullopt;
    return unescape_value(tekst->substr(m->poczatek, m->dlugosc));
}

// All refusals come before the first write, so a failed result leaves the settings as they were.
// Errors while copying the backup are thrown, also before the settings change.
InstallResult Rekordbox::install(const fs::path& xml) const {
    const auto czy = dziala();
    if (!czy) return _porazka(_nie_sprawdze());
    const auto plik = settings_path();
    if (!plik) return _porazka("nie znalazłem ustawień rekordboxa — czy jest zainstalowany?");
    if (*czy)
        return _porazka("rekordbox jest uruchomiony — zamknij go i kliknij ponownie (przy wyjściu nadpisuje własne ustawienia)",
                        *plik);
    std::error_code ec;
    if (!fs::exists(xml, ec)) return _porazka("brak pliku playlisty: " + xml.string(), *plik);
    auto tekst = czytaj_plik(*plik);
    const auto m = tekst ? _znajdz(*tekst) : std::nullopt;
    if (!m)
        return _porazka("ustawienia rekordboxa nie mają pola importowanej biblioteki — wskaż plik ręcznie w Preferencjach",
                        *plik);
    const auto kopia = fs::path(plik->string() + KOPIA);
    // Unescaped so that it can be compared with the plain path and shown to the user; the text
    // itself keeps the escaped form.
    const auto poprzednia = unescape_value(tekst->substr(m->poczatek, m->dlugosc));
    InstallResult wynik{.ok = true, .settings_path = plik->string(), .previous = poprzednia};
    if (poprzednia == xml.string()) {
        wynik.message = "playlista była już podpięta — odpal rekordbox";
        // The same path may have been linked without this function, so the backup is named only if
        // it exists.
        if (fs::exists(kopia, ec)) wynik.backup = kopia.string();
        return wynik;
    }
    // The first change keeps the untouched file, with its times and permissions, for restore.
    if (!fs::exists(kopia, ec)) {
        // Must happen before the settings are written. Later installs leave an existing backup
        // alone; overwriting it would store korvana's own path as the value to restore.
        fs::copy_file(*plik, kopia);
        fs::last_write_time(kopia, fs::last_write_time(*plik));
    }
    // The positions from _znajdz are still right here because the text has not been touched since
    // the search.
    tekst->replace(m->poczatek, m->dlugosc, escape_value(xml.string()));
    _zapisz(*plik, *tekst);
    wynik.backup = kopia.string();
    wynik.message = "playlista podpięta — odpal rekordbox, będzie w panelu bocznym pod „rekordbox xml”";
    return wynik;
}

// Takes the old value out of the backup and puts it into the current settings, so both files must
// contain the field. The backup stays on disk afterwards.
InstallResult Rekordbox::restore() const {
    const auto plik = settings_path();
    if (!plik) return _porazka("nie znalazłem ustawień rekordboxa");
    const auto kopia = fs::path(plik->string() + KOPIA);
    std::error_code ec;
    if (!fs::exists(kopia, ec)) return _porazka("brak kopii zapasowej — nic do przywrócenia", *plik);
    const auto czy = dziala();
    if (!czy) return _porazka(_nie_sprawdze(), *plik);
    if (*czy) return _porazka("zamknij rekordbox przed przywracaniem ustawień", *plik);
    const auto stary = czytaj_plik(kopia);
    const auto m_stary = stary ? _znajdz(*stary) : std::nullopt;
    if (!m_stary) return _porazka("kopia zapasowa nie ma pola importowanej biblioteki — nic do przywrócenia", *plik);
    auto tekst = czytaj_plik(*plik);
    const auto m = tekst ? _znajdz(*tekst) : std::nullopt;
    if (!m)
        return _porazka("ustawienia rekordboxa nie mają już pola importowanej biblioteki — nic do przywrócenia", *plik);
    // Both values stay in their escaped form, so the old one goes back exactly as it was written,
    // with no unescape and escape in between.
    const auto dawna = stary->substr(m_stary->poczatek, m_stary->dlugosc);
    const auto obecna = tekst->substr(m->poczatek, m->dlugosc);
    // When the values already match nothing is written, and the call still succeeds.
    if (obecna != dawna) {
        // Only the value goes back: whatever else changed in the program since stays.
        tekst->replace(m->poczatek, m->dlugosc, dawna);
        _zapisz(*plik, *tekst);
    }
    return {.ok = true,
            .message = "odpięto playlistę korvany — rekordbox wraca do poprzedniego ustawienia (reszta ustawień bez zmian)",
            .settings_path = plik->string(),
            .previous = unescape_value(obecna),
            .backup = kopia.string()};
}

fs::path polaczony_path() { return config::STATE_DIR() / "rekordbox-sety.xml"; }
fs::path rejestr_path() { return config::STATE_DIR() / "rekordbox-sety.json"; }

// Polish plural: endings 2 to 4 take "sety" except 12 to 14, so 22 gives "sety" while 12 and 112
// give "setów", and 21 gives "setów" as well.
std::string ile_setow(std::size_t n) {
    const char* slowo = n == 1                                                         ? "set"
                        : (n % 10 >= 2 && n % 10 <= 4 && !(n % 100 >= 12 && n % 100 <= 14)) ? "sety"
                                                                                         : "setów";
    return std::to_string(n) + " " + slowo + " korvany";
}

// Works in two passes. The first merges the tracks of all sets and notes each playlist as
// Locations; the second numbers the merged tracks and writes the playlists with those numbers.
// Location identifies a track across sets, because a TrackID has meaning only inside its own file.
std::vector<std::string> zbuduj_polaczony(const ordered_json& rejestr, const fs::path& wyjscie) {
    pugi::xml_document doc;
    auto deklaracja = doc.append_child(pugi::node_declaration);
    deklaracja.append_attribute("version") = "1.0";
    deklaracja.append_attribute("encoding") = "UTF-8";
    auto korzen = doc.append_child("DJ_PLAYLISTS");
    korzen.append_attribute("Version") = "1.0.0";
    auto produkt = korzen.append_child("PRODUCT");
    produkt.append_attribute("Name") = "korvana";
    produkt.append_attribute("Version") = WERSJA;
    produkt.append_attribute("Company") = "korvana";
    auto kolekcja = korzen.append_child("COLLECTION");

    // Holds Locations instead of IDs, since the final IDs are known only once all sets are merged.
    struct Set {
        std::string nazwa;
        std::vector<std::string> miejsca;
    };
    std::vector<Set> sety;
    for (const auto& [nazwa, sciezka] : rejestr.items()) {
        if (!sciezka.is_string()) continue;
        pugi::xml_document set;
        if (!set.load_file(sciezka.get<std::string>().c_str())) continue;  // missing or malformed: skipped
        // From this file's TrackID to Location, needed to resolve its playlist keys below.
        std::map<std::string, std::string> miejsce_id;
        for (auto t : set.child("DJ_PLAYLISTS").child("COLLECTION").children("TRACK")) {
            const std::string miejsce = t.attribute("Location").value();
            if (miejsce.empty()) continue;
            miejsce_id[t.attribute("TrackID").value()] = miejsce;
            // The latest send wins: an earlier copy of the same file goes, this one comes last.
            for (auto stary : kolekcja.children("TRACK"))
                if (miejsce == stary.attribute("Location").value()) {
                    kolekcja.remove_child(stary);
                    // One match is enough: each append is preceded by this removal, so the
                    // collection never holds two tracks with one Location.
                    break;
                }
            // A deep copy with the track's child nodes, because the source document is gone at the
            // end of this iteration.
            kolekcja.append_copy(t);
        }
        Set s{nazwa, {}};
        // Takes the first playlist node at any depth. Without one the handle is null, its children
        // are empty, and the set is still listed with no tracks.
        const auto lista = set.child("DJ_PLAYLISTS").child("PLAYLISTS").find_node(
            [](pugi::xml_node n) { return std::string_view(n.name()) == "NODE" && std::string_view(n.attribute("Type").value()) == "1"; });
        // Order and repeats of the playlist are kept; a key that matches no track with a Location
        // is left out.
        for (auto t : lista.children("TRACK"))
            if (auto m = miejsce_id.find(t.attribute("Key").value()); m != miejsce_id.end()) s.miejsca.push_back(m->second);
        sety.push_back(std::move(s));
    }

    std::map<std::string, std::size_t> id_miejsca;
    std::size_t id = 0;
    for (auto t : kolekcja.children("TRACK")) {
        // IDs from different files can collide, so all are replaced with 1, 2, 3 and so on. If one
        // set has a file as 1 and another has it as 5, both playlists end up with the same new
        // number.
        t.remove_attribute("TrackID");
        t.prepend_attribute("TrackID") = std::to_string(++id).c_str();
        id_miejsca[t.attribute("Location").value()] = id;
    }
    kolekcja.append_attribute("Entries") = std::to_string(id).c_str();

    auto korzen_list = korzen.append_child("PLAYLISTS").append_child("NODE");
    korzen_list.append_attribute("Type") = "0";
    korzen_list.append_attribute("Name") = "ROOT";
    korzen_list.append_attribute("Count") = std::to_string(sety.size()).c_str();
    std::vector<std::string> nazwy;
    for (const auto& s : sety) {
        auto lista = korzen_list.append_child("NODE");
        lista.append_attribute("Name") = s.nazwa.c_str();
        lista.append_attribute("Type") = "1";
        lista.append_attribute("KeyType") = "0";
        lista.append_attribute("Entries") = std::to_string(s.miejsca.size()).c_str();
        // The lookup always finds an entry: a track removed during merging was replaced at once by
        // one with the same Location.
        for (const auto& m : s.miejsca) lista.append_child("TRACK").append_attribute("Key") = std::to_string(id_miejsca[m]).c_str();
        nazwy.push_back(s.nazwa);
    }
    std::ostringstream tekst;
    doc.save(tekst, "  ", pugi::format_indent, pugi::encoding_utf8);
    // Creates the folder for the output; install_set later writes the registry into the same one.
    fs::create_directories(wyjscie.parent_path());
    zapisz_atomowo(wyjscie, tekst.str());
    return nazwy;
}

// Sending a set again under the same name replaces its registry entry. The registry and the
// combined file are written before install is tried, so a set stays registered even when linking
// is refused, for instance because the program is running.
InstallResult Rekordbox::install_set(const fs::path& xml, const std::string& nazwa) const {
    ordered_json stary = ordered_json::object();
    if (const auto tekst = czytaj_plik(rejestr_path())) {
        // Parsing without exceptions: a damaged registry, or one that is not an object, counts as
        // empty.
        auto j = ordered_json::parse(*tekst, nullptr, false);
        if (j.is_object()) stary = std::move(j);
    }
    ordered_json rejestr = ordered_json::object();
    std::error_code ec;
    // The set being sent is left out here and added last. The object keeps insertion order and
    // zbuduj_polaczony lets later sets win, so this is what makes the newest data prevail. Entries
    // whose file has disappeared are dropped.
    for (const auto& [n, p] : stary.items())
        if (n != nazwa && p.is_string() && fs::exists(p.get<std::string>(), ec)) rejestr[n] = p;
    // Stored as an absolute path, since a later run may start in another working folder.
    rejestr[nazwa] = fs::absolute(xml).string();

    const auto polaczony = polaczony_path();
    // Built before the registry is saved, so an exception while building leaves the old registry
    // in place. The names returned cover only sets that could be loaded, and the count in the
    // message follows them.
    const auto nazwy = zbuduj_polaczony(rejestr, polaczony);
    zapisz_atomowo(rejestr_path(), zrzut(rejestr, 1));
    const auto ile = ile_setow(nazwy.size());
    // The link already points at the combined file, so the settings need no change and the set can
    // be sent while the program is running. An absent link compares unequal and goes on to
    // install.
    if (imported_library() == polaczony.string())
        return {.ok = true,
                .message = "wysłano „" + nazwa + "” — w rekordboksie odśwież panel „rekordbox xml” (jest tam " + ile + ")",
                .settings_path = settings_path().value_or(fs::path()).string(),
                .previous = polaczony.string()};
    auto w = install(polaczony);
    if (w.ok) w.message = "wysłano „" + nazwa + "” — odpal rekordbox: w panelu bocznym „rekordbox xml” jest " + ile;
    return w;
}

}  // namespace korvana::rekordbox
