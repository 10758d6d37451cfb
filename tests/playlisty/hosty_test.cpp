/*
 * Builds addresses for known services, filters addresses found in pages and follows redirects, all
 * checked against a local server. When Hosty has a base address, the real host becomes the first
 * path segment under it, so one server can play several services. That is why pages are set under
 * keys such as /open.spotify.com/embed/track/abc. A test sets its pages on StronyTestowe, takes
 * hosty() from it and then sends requests through http or zapytaj.
 */
#include "korvana/playlisty/hosty.h"

#include <gtest/gtest.h>

#include "korvana/wspolne/http_klient.h"
#include "tests/wsparcie/strony_testowe.h"

namespace korvana::playlisty {
namespace {

TEST(Hosty, RequestsGoToTheRealHostOrTheStandIn) {
    Hosty prawdziwe;
    EXPECT_EQ(prawdziwe.adres(Usluga::spotify, "/embed/track/abc"), "https://open.spotify.com/embed/track/abc");
    Hosty zastepcze{"http://127.0.0.1:9"};
    EXPECT_EQ(zastepcze.adres(Usluga::youtube, "/watch?v=x"), "http://127.0.0.1:9/www.youtube.com/watch?v=x");
}

TEST(Hosty, AnAddressFromAPageIsFollowedOnlyOnItsOwnHost) {
    Hosty z{"http://127.0.0.1:9"};
    struct Przypadek {
        const char* adres;
        bool przyjety;
    };
    // The whole host has to match, whatever its letter case. In the fourth row the text before @
    // is user information, so the host is evil.example; in the fifth the known name is only the
    // start of a longer host. An address without a scheme is refused even when its host is the
    // right one.
    for (auto [adres, przyjety] : std::initializer_list<Przypadek>{
             {"https://a-v2.sndcdn.com/assets/0-abc.js", true},
             {"HTTP://A-V2.SNDCDN.COM:443/assets/x.js?y=1#z", true},
             {"https://evil.example/assets/x.js", false},
             {"https://a-v2.sndcdn.com@evil.example/assets/x.js", false},
             {"https://a-v2.sndcdn.com.evil.example/x.js", false},
             {"file:///etc/passwd", false},
             {"//a-v2.sndcdn.com/assets/x.js", false},
             {"javascript:alert(1)", false},
         }) {
        SCOPED_TRACE(adres);
        auto wynik = z.z_strony(Usluga::soundcloud_zasoby, adres);
        EXPECT_EQ(wynik.has_value(), przyjety);
        if (wynik) {
            EXPECT_TRUE(wynik->starts_with("http://127.0.0.1:9/a-v2.sndcdn.com/"));
        }
    }
    // The host is lowercased, and port 443 and the fragment #z are dropped, while the query ?y=1
    // is kept.
    EXPECT_EQ(*z.z_strony(Usluga::soundcloud_zasoby, "HTTP://A-V2.SNDCDN.COM:443/assets/x.js?y=1#z"),
              "http://127.0.0.1:9/a-v2.sndcdn.com/assets/x.js?y=1");
}

TEST(Hosty, TheStandInServerAnswersWhatTheTestSet) {
    testy::StronyTestowe strony;
    strony.ustaw("/open.spotify.com/embed/track/abc", "<html>ok</html>");
    auto z = strony.hosty();
    auto odp = http({.adres = z.adres(Usluga::spotify, "/embed/track/abc")});
    EXPECT_EQ(odp.status, 200);
    EXPECT_EQ(odp.cialo, "<html>ok</html>");
    EXPECT_EQ(http({.adres = z.adres(Usluga::spotify, "/embed/track/zzz")}).status, 404);

    strony.ustaw("/cisza", testy::OdpowiedzStrony{.awaria = testy::OdpowiedzStrony::Awaria::cisza});
    // The address is put together from the port because /cisza belongs to no service, and adres
    // would place a host name before the path.
    auto cisza = http({.adres = "http://127.0.0.1:" + std::to_string(strony.port()) + "/cisza", .limit_s = z.limit(15)});
    EXPECT_FALSE(cisza.polaczono);
    strony.ustaw("/obciete", testy::OdpowiedzStrony{.cialo = std::string(1000, 'x'),
                                                     .awaria = testy::OdpowiedzStrony::Awaria::obciete});
    // polaczono is false for a reply that breaks off midway too, not just for one that never
    // comes.
    EXPECT_FALSE(http({.adres = "http://127.0.0.1:" + std::to_string(strony.port()) + "/obciete"}).polaczono);
}

}  // namespace
}  // namespace korvana::playlisty

namespace korvana::playlisty {
namespace {

// A page may move within its own service; it can never send a reader to
// another host, not even one of the table's.
TEST(Hosty, RedirectsAreFollowedOnlyWithinTheServiceHost) {
    testy::StronyTestowe strony;
    auto przekieruj = [](std::string dokad) {
        // dokad is captured by copy because the handler runs on a later request, when the
        // parameter of przekieruj is gone.
        return [dokad](const httplib::Request&) {
            testy::OdpowiedzStrony o{.status = 302};
            o.naglowki = {{"Location", dokad}};
            return o;
        };
    };
    // This Location has no host, so it must be resolved against soundcloud.com and reach
    // /soundcloud.com/nowa; a plain /nowa on the local server is not set.
    strony.ustaw("/soundcloud.com/stara", przekieruj("/nowa"));
    strony.ustaw("/soundcloud.com/pelna", przekieruj("https://soundcloud.com/nowa?x=1"));
    strony.ustaw("/soundcloud.com/obca", przekieruj("https://evil.example/nowa"));
    strony.ustaw("/soundcloud.com/inna_z_tabeli", przekieruj("https://www.youtube.com/nowa"));
    // This page redirects to itself, so following has to stop at some point and return the last
    // 302.
    strony.ustaw("/soundcloud.com/petla", przekieruj("/petla"));
    strony.ustaw("/soundcloud.com/nowa", "cel");
    auto h = strony.hosty();
    auto zapytaj = [&](const char* sciezka) { return h.zapytaj({.adres = h.adres(Usluga::soundcloud, sciezka)}); };

    EXPECT_EQ(zapytaj("/stara").cialo, "cel");
    EXPECT_EQ(zapytaj("/pelna").cialo, "cel");
    // A refused redirect is no error: the caller receives the 302 reply itself.
    EXPECT_EQ(zapytaj("/obca").status, 302);
    EXPECT_EQ(zapytaj("/inna_z_tabeli").status, 302);
    EXPECT_EQ(zapytaj("/petla").status, 302);
    // The server's own log shows that the refused targets were not requested under their host
    // names either.
    for (const auto& z : strony.zadania()) EXPECT_TRUE(z.find("/soundcloud.com/") != std::string::npos) << z;
}

}  // namespace
}  // namespace korvana::playlisty
