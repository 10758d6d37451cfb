// Collection files of DJ programs: the collection XML with its playlist tree,
// and NML collections and playlist exports.
#include <pugixml.hpp>

#include <map>

#include "korvana/playlisty/localplaylist_wspolne.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::playlisty {

namespace fs = std::filesystem;

namespace {

// Default options: a DOCTYPE is skipped, never read, so no entity it
// declares is ever expanded. The text is already UTF-8.
pugi::xml_document _wczytaj(std::string_view tekst) {
    pugi::xml_document doc;
    // The encoding is forced because the text may still declare the one it was saved in, which no
    // longer applies after decoding. load_buffer copies its input, so the document does not depend
    // on the caller's text.
    const auto wynik = doc.load_buffer(tekst.data(), tekst.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!wynik) throw Blad(RodzajBledu::niepoprawne, std::string("niepoprawny XML: ") + wynik.description());
    return doc;
}

// Collects matches depth first, in document order, and also looks inside the elements that match.
void _elementy(const pugi::xml_node& wezel, const char* nazwa, std::vector<pugi::xml_node>& wynik) {
    for (auto dziecko : wezel.children()) {
        if (dziecko.type() != pugi::node_element) continue;
        if (std::string_view(dziecko.name()) == nazwa) wynik.push_back(dziecko);
        _elementy(dziecko, nazwa, wynik);
    }
}

// The node is only a handle into the parsed document, so it must not outlive it.
struct Playlista {
    std::string sciezka;
    pugi::xml_node wezel;
    int utworow = 0;
};

// Builds the names that users choose from: a playlist "Set 1" in folder "House" under "ROOT"
// becomes "House / Set 1". The caller passes the same string back to select it, so a change of
// format here breaks the match in _rekordbox.
void _playlisty(const pugi::xml_node& wezel, const std::string& folder, std::vector<Playlista>& wynik) {
    for (auto node : wezel.children("NODE")) {
        const std::string nazwa = node.attribute("Name").as_string();
        if (std::string_view(node.attribute("Type").as_string()) == "1") {
            const int utworow = static_cast<int>(std::distance(node.children("TRACK").begin(), node.children("TRACK").end()));
            // Empty playlists are left out, so they are not offered, and asking for one by name
            // fails as if it were absent.
            if (utworow > 0) wynik.push_back({folder.empty() ? nazwa : folder + " / " + nazwa, node, utworow});
            continue;
        }
        const bool bez_nazwy = przytnij(nazwa).empty() || male_litery(nazwa) == "root";
        _playlisty(node, bez_nazwy ? folder : (folder.empty() ? nazwa : folder + " / " + nazwa), wynik);
    }
}

// An absent attribute reads as an empty string, which leaves the length and path unset.
Entry _z_utworu(const pugi::xml_node& utwor, const fs::path& baza) {
    return {utwor.attribute("Artist").as_string(), utwor.attribute("Name").as_string(),
            _dodatnia(utwor.attribute("TotalTime").as_string()), _resolve(utwor.attribute("Location").as_string(), baza)};
}

}  // namespace

std::vector<Entry> _rekordbox(std::string_view tekst, const fs::path& baza, const std::optional<std::string>& playlista) {
    const auto doc = _wczytaj(tekst);
    // If the usual root element is absent, the search starts from the document itself.
    const auto korzen = doc.child("DJ_PLAYLISTS") ? doc.child("DJ_PLAYLISTS") : doc.root();
    std::vector<pugi::xml_node> utwory;
    if (const auto kolekcja = korzen.child("COLLECTION")) {
        for (auto t : kolekcja.children("TRACK")) utwory.push_back(t);
    } else {
        _elementy(korzen, "TRACK", utwory);
    }
    // The search of the whole tree also picks up the TRACK references inside playlists; these
    // carry a Key but no Location and are not tracks themselves.
    std::erase_if(utwory, [](const pugi::xml_node& t) { return t.attribute("Key") && !t.attribute("Location"); });
    std::map<std::string, pugi::xml_node> po_id, po_miejscu;
    for (const auto& t : utwory) {
        // emplace keeps the first track when an ID or location repeats.
        po_id.emplace(t.attribute("TrackID").as_string(), t);
        po_miejscu.emplace(t.attribute("Location").as_string(), t);
    }

    std::vector<Playlista> playlisty;
    _playlisty(korzen.child("PLAYLISTS"), "", playlisty);
    if (playlista) std::erase_if(playlisty, [&](const Playlista& p) { return p.sciezka != *playlista; });
    if (playlista && playlisty.empty())
        throw Blad(RodzajBledu::niepoprawne, "w pliku nie ma playlisty „" + *playlista + "”");
    // Several playlists and no choice stop the reading: the exception carries the names and track
    // counts for the user to pick from. Past this point the first playlist, if there is one, is
    // the one to read.
    if (!playlista && playlisty.size() > 1) {
        std::vector<WyborPlaylisty::Pozycja> wybor;
        for (const auto& p : playlisty) wybor.push_back({p.sciezka, p.utworow});
        throw WyborPlaylisty(std::move(wybor));
    }

    std::vector<Entry> wpisy;
    // Without a playlist that holds tracks, the whole collection is the result.
    if (playlisty.empty()) {
        for (const auto& t : utwory) wpisy.push_back(_z_utworu(t, baza));
        return wpisy;
    }
    const auto& wybrana = playlisty.front().wezel;
    // KeyType "1" means the references hold track locations; otherwise they hold track IDs, so the
    // index has to match.
    const bool po_lokalizacji = std::string_view(wybrana.attribute("KeyType").as_string()) == "1";
    const auto& indeks = po_lokalizacji ? po_miejscu : po_id;
    // Follows the playlist's own order and keeps repeated tracks. References to tracks absent from
    // the collection are skipped.
    for (auto odwolanie : wybrana.children("TRACK"))
        if (auto it = indeks.find(odwolanie.attribute("Key").as_string()); it != indeks.end())
            wpisy.push_back(_z_utworu(it->second, baza));
    return wpisy;
}

std::vector<Entry> _nml(std::string_view tekst, const fs::path& baza) {
    const auto doc = _wczytaj(tekst);
    std::vector<pugi::xml_node> wszystkie;
    _elementy(doc.root(), "ENTRY", wszystkie);

    // A playlist's ENTRY only names a collection track by its volume, folder and file.
    std::vector<pugi::xml_node> utwory;
    // Stays empty for a plain collection, and then all entries are returned. Otherwise only the
    // referenced tracks are, in reference order, with several playlists run together.
    std::vector<std::string> odwolania;
    for (const auto& e : wszystkie) {
        if (const auto klucz = e.child("PRIMARYKEY"); klucz && !e.child("LOCATION"))
            odwolania.push_back(klucz.attribute("KEY").as_string());
        else
            utwory.push_back(e);
    }
    if (!odwolania.empty()) {
        std::map<std::string, pugi::xml_node> po_kluczu;
        for (const auto& u : utwory) {
            const auto m = u.child("LOCATION");
            // The key keeps the raw "/:" separators as references do: "Disk", "/:Music/:" and
            // "a.mp3" make "Disk/:Music/:a.mp3". Cleaning the folder before this lookup would
            // break the match.
            po_kluczu.emplace(std::string(m.attribute("VOLUME").as_string()) + m.attribute("DIR").as_string() +
                                  m.attribute("FILE").as_string(),
                              u);
        }
        utwory.clear();
        for (const auto& k : odwolania)
            if (auto it = po_kluczu.find(k); it != po_kluczu.end()) utwory.push_back(it->second);
    }

    std::vector<Entry> wpisy;
    for (const auto& u : utwory) {
        Entry e{u.attribute("ARTIST").as_string(), u.attribute("TITLE").as_string(),
                _dodatnia(u.child("INFO").attribute("PLAYTIME").as_string()), std::nullopt};
        if (const auto m = u.child("LOCATION")) {
            std::string folder = m.attribute("DIR").as_string();
            // Turns "/:Music/:Rock/:" into "/Music/Rock/", ready for the file name to be appended.
            for (auto p = folder.find("/:"); p != std::string::npos; p = folder.find("/:", p + 1)) folder.replace(p, 2, "/");
            const std::string sciezka = folder + m.attribute("FILE").as_string();
            const std::string wolumin = m.attribute("VOLUME").as_string();
            // The volume is the system disk or a removable one; whichever holds the file wins.
            e.path = _resolve(sciezka, baza);
            // A volume ending in a colon is a drive letter and has no mount folder here. For "USB"
            // the path becomes "/Volumes/USB//Music/a.mp3", whose double slash _resolve folds.
            if (!e.path && !wolumin.empty() && !wolumin.ends_with(':'))
                e.path = _resolve("/Volumes/" + wolumin + "/" + sciezka, baza);
        }
        // A track whose file is not found is still listed, without a path.
        wpisy.push_back(std::move(e));
    }
    return wpisy;
}

}  // namespace korvana::playlisty
