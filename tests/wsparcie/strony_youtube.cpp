#include "tests/wsparcie/strony_youtube.h"

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace korvana::testy {
namespace {

bool _ze_zgoda(const httplib::Request& req) {
    return req.get_header_value("Cookie").find("CONSENT=YES") != std::string::npos;
}

OdpowiedzStrony _strona_zgody() { return {200, "<html><body>Before you continue to YouTube</body></html>"}; }

// "1234" as the site prints it: "1,234".
std::string _z_separatorami(int n) {
    std::string s = std::to_string(n);
    // Commas go in from the right, so the positions still to come don't shift: 1234567 becomes
    // "1234,567" and then "1,234,567". The test i > 0 keeps "123" from getting a leading comma.
    for (int i = static_cast<int>(s.size()) - 3; i > 0; i -= 3) s.insert(static_cast<std::size_t>(i), ",");
    return s;
}

std::string _zegar(int sekundy) {
    // 125 gives "2:05". Minutes are not folded into hours, so 3600 would give "60:00".
    std::string ss = std::to_string(sekundy % 60);
    return std::to_string(sekundy / 60) + ":" + (ss.size() < 2 ? "0" : "") + ss;
}

// The request the site's own client sends; anything else is refused.
bool _poprawne_przegladanie(const httplib::Request& req) try {
    json c = json::parse(req.body);
    const json& klient = c.at("context").at("client");
    return req.get_header_value("Content-Type") == "application/json" && _ze_zgoda(req) &&
           req.get_param_value("key") == YT_KLUCZ && req.get_param_value("prettyPrint") == "false" &&
           klient.value("clientName", "") == "WEB" && klient.value("clientVersion", "") == YT_WERSJA &&
           klient.value("hl", "") == "en" && klient.value("gl", "") == "US" &&
           !c.at("continuation").get<std::string>().empty();
} catch (const json::exception&) {
    return false;
}

}  // namespace

// The length is a string of whole seconds, and the key is absent when no length is given, which
// differs from a length of 0.
json yt_film_stary(const std::string& tytul, const std::string& kanal, std::optional<int> sekundy) {
    json r = {{"videoId", "x"},
              {"title", {{"runs", json::array({{{"text", tytul}}})}}},
              {"shortBylineText", {{"runs", json::array({{{"text", kanal}}})}}}};
    if (sekundy) r["lengthSeconds"] = std::to_string(*sekundy);
    return {{"playlistVideoRenderer", r}};
}

// Here the length is ready-made text such as "2:05" in a badge over the thumbnail. Arrays are
// spelled with json::array because the library reads a braced list of string-first pairs as an
// object.
json yt_film_nowy(const std::string& tytul, const std::string& kanal, const std::string& dlugosc) {
    json odznaka = {{"thumbnailBadgeViewModel", {{"text", dlugosc}}}};
    json obraz = {
        {"thumbnailViewModel",
         {{"overlays",
           json::array({{{"thumbnailOverlayBadgeViewModel", {{"thumbnailBadges", json::array({odznaka})}}}}})}}}};
    json wiersze = json::array({{{"metadataParts", json::array({{{"text", {{"content", kanal}}}}})}}});
    json meta = {{"title", {{"content", tytul}}},
                 {"metadata", {{"contentMetadataViewModel", {{"metadataRows", wiersze}}}}}};
    return {{"lockupViewModel",
             {{"contentImage", obraz},
              {"metadata", {{"lockupMetadataViewModel", meta}}},
              {"contentType", "LOCKUP_CONTENT_TYPE_VIDEO"}}}};
}

json yt_kontynuacja(const std::string& token) {
    return {{"continuationItemRenderer", {{"continuationEndpoint", {{"continuationCommand", {{"token", token}}}}}}}};
}

std::string strona_playlisty_yt(const json& dane, bool z_ustawieniami) {
    std::string s = "<!DOCTYPE html><html><head>";
    if (z_ustawieniami)
        s += std::string("<script>ytcfg.set({\"INNERTUBE_API_KEY\":\"") + YT_KLUCZ +
             "\",\"INNERTUBE_CLIENT_VERSION\":\"" + YT_WERSJA + "\"});</script>";
    return s + "</head><body><script>var ytInitialData = " + dane.dump() + ";</script></body></html>";
}

std::string yt_tytul(int i) { return "Wykonawca " + std::to_string(i) + " - Utwór " + std::to_string(i); }
int yt_sekundy(int i) { return 120 + i % 200; }

std::string ustaw_playliste_yt(StronyTestowe& strony, int filmy, int kontynuacje, const std::string& id) {
    int pierwsza = std::min(filmy, 100);
    int reszta = filmy - pierwsza;
    auto token = [](int k) { return "strona-" + std::to_string(k); };

    json pozycje = json::array();
    for (int i = 0; i < pierwsza; ++i)
        pozycje.push_back(yt_film_stary(yt_tytul(i), "Kanał " + std::to_string(i), yt_sekundy(i)));
    // Without continuations no token is added, so the reader meets the end of the list although
    // the header text still tells the full number of videos.
    if (kontynuacje > 0) pozycje.push_back(yt_kontynuacja(token(1)));
    json dane = {{"contents", {{"playlistVideoListRenderer", {{"contents", pozycje}}}}},
                 {"header",
                  {{"playlistHeaderRenderer",
                    {{"numVideosText",
                      {{"runs", json::array({{{"text", _z_separatorami(filmy)}}, {{"text", " videos"}}})}}}}}}}};
    // The server copies a handler for each request; the shared pointer makes that cheap and keeps
    // the page alive after this function returns.
    auto strona = std::make_shared<std::string>(strona_playlisty_yt(dane));
    strony.ustaw("/www.youtube.com/playlist?list=" + id, [strona](const httplib::Request& req) {
        return _ze_zgoda(req) ? OdpowiedzStrony{200, *strona} : _strona_zgody();
    });

    auto odpowiedzi = std::make_shared<std::map<std::string, std::string>>();
    for (int k = 1, od = pierwsza; k <= kontynuacje; ++k) {
        // The first pages take the remainder: 201 videos over 3 continuations leave 101, split as
        // 34, 34 and 33. With 100 videos or fewer the browse pages are still served, but hold no
        // videos.
        int ile = reszta / kontynuacje + (k <= reszta % kontynuacje ? 1 : 0);
        json elementy = json::array();
        for (int i = od; i < od + ile; ++i)
            elementy.push_back(yt_film_nowy(yt_tytul(i), "Kanał " + std::to_string(i), _zegar(yt_sekundy(i))));
        od += ile;
        if (k < kontynuacje) elementy.push_back(yt_kontynuacja(token(k + 1)));
        json odp = {{"onResponseReceivedActions",
                     json::array({{{"appendContinuationItemsAction", {{"continuationItems", elementy}}}}})}};
        (*odpowiedzi)[token(k)] = odp.dump();
    }
    // Registered without a query, so requests match by path whatever their parameters;
    // _poprawne_przegladanie then judges those.
    strony.ustaw("/www.youtube.com/youtubei/v1/browse", [odpowiedzi](const httplib::Request& req) {
        if (!_poprawne_przegladanie(req)) return OdpowiedzStrony{400, "{}", "application/json"};
        // Parsing again can't throw here, since the check above has already read the token as a
        // non-empty string.
        auto it = odpowiedzi->find(json::parse(req.body)["continuation"].get<std::string>());
        if (it == odpowiedzi->end()) return OdpowiedzStrony{400, "{}", "application/json"};
        return OdpowiedzStrony{200, it->second, "application/json"};
    });
    return "https://www.youtube.com/playlist?list=" + id;
}

}  // namespace korvana::testy
