#include <algorithm>
#include <cctype>

#include "korvana/playlisty/localplaylist.h"
#include "korvana/web/api.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/web/wybor.h"

namespace korvana::web {
namespace fs = std::filesystem;

fs::path sciezka_wyboru(const std::string& wybrana) {
    fs::path p = fs::absolute(wybrana).lexically_normal();
    // A folder dialog answers with a trailing separator.
    if (p.filename().empty() && p.has_parent_path() && p != p.root_path()) p = p.parent_path();
    return p;
}

json odpowiedz_wyboru(const odkrywanie::Wybor& w) {
    if (w.wynik == odkrywanie::WynikWyboru::niedostepne) throw Blad(RodzajBledu::niepoprawne, w.komunikat);
    return json{{"ok", false}, {"cancelled", true}, {"message", w.komunikat}};
}

namespace {

// A picked path becomes readable by the file endpoints for the rest of the
// run: the user chose it. A playlist brings the tracks it names along.
void _dopusc(Kontekst& k, const fs::path& p, bool folder) {
    if (folder) {
        k.stan.dodaj_extra_root(p);
        return;
    }
    k.stan.dodaj_extra_file(p);
    std::string nazwa = p.filename().string();
    std::transform(nazwa.begin(), nazwa.end(), nazwa.begin(), [](unsigned char c) { return std::tolower(c); });
    if (std::none_of(std::begin(playlisty::PLAYLIST_EXT), std::end(playlisty::PLAYLIST_EXT),
                     [&](std::string_view ext) { return nazwa.ends_with(ext); }))
        return;
    try {
        for (const auto& e : playlisty::from_file(p).entries)
            if (e.path) k.stan.dodaj_extra_file(fs::absolute(*e.path).lexically_normal());
    } catch (const std::exception&) {
        // An unreadable playlist still leaves the file itself picked.
    }
}

}  // namespace

void rejestruj_wybor(Trasy& trasy, Kontekst& k) {
    trasy.post("/api/pick", [&k](const Zadanie& z) {
        std::string co = _field(z.cialo, "what");
        std::transform(co.begin(), co.end(), co.begin(), [](unsigned char c) { return std::tolower(c); });
        const bool folder = co.empty() || co == "folder";
        const std::string prompt = _field(z.cialo, "prompt");
        const auto w = folder ? odkrywanie::wybierz_folder(k.wybieracz, prompt)
                              : odkrywanie::wybierz_plik(k.wybieracz, prompt);
        if (w.wynik != odkrywanie::WynikWyboru::wybrano) return odpowiedz_wyboru(w);
        const fs::path p = sciezka_wyboru(w.sciezka);
        _dopusc(k, p, folder);
        return json{{"ok", true}, {"path", p.string()}, {"name", p.filename().string()}};
    });
}

}  // namespace korvana::web
