// Recognising Spotify links and URIs in pasted text.
#include <set>

#include "korvana/playlisty/spotify.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {

std::vector<std::pair<std::string, std::string>> parse_input(std::string_view tekst) {
    // A web-player link (optional locale and embed segments) or a URI; the id
    // is plain ASCII, so it can never carry path or query characters.
    static const Wyrazenie LINK(
        R"((?:(?i:open\.spotify\.com)/(?:intl-[A-Za-z-]+/)?(?:embed/)?|spotify:)(track|playlist|album)[/:]([A-Za-z0-9]+))");
    std::vector<std::pair<std::string, std::string>> wynik;
    std::set<std::string> widziane;
    std::string_view reszta = tekst;
    while (auto m = LINK.dopasuj(reszta)) {
        const std::string& cale = (*m)[0];
        // The pattern looks at nothing outside its match, so the first place
        // the matched text occurs is where it matched.
        reszta.remove_prefix(reszta.find(cale) + cale.size());
        if (widziane.insert((*m)[2]).second) wynik.emplace_back((*m)[1], (*m)[2]);
    }
    return wynik;
}

}  // namespace korvana::playlisty
