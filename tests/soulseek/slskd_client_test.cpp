/*
 * Tests the slskd client over HTTP against a fake daemon that logs each request with its time,
 * target, key and body. They cover single searches, error mapping, connection state, transfers,
 * and the pacing and query ladder of track searches. Stanowisko ties the fake, the clock and the
 * clients together. A test first scripts the daemon's answers, then calls the client, then checks
 * both the result and what the log says was sent.
 */
#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "korvana/soulseek/slskd.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"
#include "tests/wsparcie/zegar_testowy.h"

namespace korvana::soulseek {
namespace {

using testy::OdpowiedzSlskd;
using testy::ScenariuszSzukania;

// Puts all files into one response from one user, with fixed size and bitrate, so tests vary only
// path and length. odpytania is how many polls find the search unfinished before it completes.
ScenariuszSzukania znajduje(std::vector<std::pair<std::string, int>> pliki, int odpytania = 0,
                            std::string user = "peer") {
    ScenariuszSzukania s;
    s.odpytania = odpytania;
    OdpowiedzSlskd o;
    o.username = std::move(user);
    o.uploadSpeed = 500'000;
    o.queueLength = 3;
    for (auto& [nazwa, dlugosc] : pliki) o.files.push_back({nazwa, 9'000'000, 320, dlugosc});
    s.responses.push_back(o);
    return s;
}

// The fake and a client on one test clock; the client's waits move the clock,
// so pacing and polling show in the fake's log times without real waiting.
struct Stanowisko {
    // Must stay above slskd, whose constructor receives it: members are initialised in the order
    // of declaration.
    testy::ZegarTestowy zegar;
    testy::SlskdTestowy slskd;
    // Shared by all clients made here, so the gap between searches holds across clients and not
    // just within one.
    std::shared_ptr<SearchPacing> tempo = std::make_shared<SearchPacing>();

    explicit Stanowisko(testy::UstawieniaSlskd u = {}) : slskd(std::move(u), zegar) {}

    // The trailing slash on the URL is deliberate: the request paths checked in the tests show
    // that it is not doubled. With przesuwa false no wait function is set, so the client really
    // blocks until another thread moves the clock. The wait function captures this, so a client
    // must not outlive its Stanowisko.
    SlskdClient klient(std::string klucz = "", bool przesuwa = true) {
        SlskdOptions o;
        o.url = slskd.url() + "/";
        o.api_key = klucz;
        o.pacing = tempo;
        o.zegar = &zegar;
        if (przesuwa)
            o.wait = [this](double s) {
                zegar.przesun(s);
                return true;
            };
        return SlskdClient(o);
    }
    std::vector<double> czasy_szukan() const {
        std::vector<double> t;
        for (const auto& w : slskd.log("POST", "/api/v0/searches")) t.push_back(w.czas);
        return t;
    }
};

TEST(SlskdKlient, SzukanieCzekaNaZakonczenieIUsuwaWyszukiwanie) {
    Stanowisko s;
    // Four unfinished polls and a fifth that sees completion make five; fetching the responses is
    // the sixth GET under the same prefix. Waits only move the test clock, so the polling costs no
    // real time.
    auto sc = znajduje({{"@@a\\Music\\Moby\\Moby - Porcelain.flac", 241}}, 4);
    sc.responses[0].lockedFiles.push_back({"@@a\\Locked\\x.mp3", 1});
    s.slskd.szukanie("Moby Porcelain", sc);
    auto k = s.klient();
    const auto hity = k.search("Moby Porcelain");
    ASSERT_EQ(hity.size(), 1u);  // locked files are not offered
    EXPECT_EQ(hity[0].username, "peer");
    EXPECT_EQ(hity[0].filename, "@@a\\Music\\Moby\\Moby - Porcelain.flac");
    EXPECT_EQ(hity[0].size, 9'000'000);
    EXPECT_EQ(hity[0].bitrate, 320);
    EXPECT_EQ(hity[0].length_s, 241);
    EXPECT_TRUE(hity[0].is_lossless);
    EXPECT_TRUE(hity[0].free_slot);
    EXPECT_EQ(hity[0].upload_speed, 500'000);
    EXPECT_EQ(hity[0].queue_length, 3);

    const auto post = s.slskd.log("POST", "/api/v0/searches");
    ASSERT_EQ(post.size(), 1u);
    EXPECT_EQ(parsuj(post[0].cialo)["searchTimeout"], SEARCH_TIMEOUT_S * 1000);  // milliseconds
    EXPECT_EQ(s.slskd.log("GET", "/api/v0/searches/").size(), 5u + 1u);  // 5 polls, then the responses once
    EXPECT_EQ(s.slskd.log("DELETE", "/api/v0/searches/").size(), 1u);
    EXPECT_EQ(k.empty_streak(), 0);
}

TEST(SlskdKlient, SzukanieKonczySiePoLimicieCzasu) {
    Stanowisko s;
    auto sc = znajduje({{"x\\a.mp3", 1}});
    sc.po_sekundach = 1e9;  // never completes
    s.slskd.szukanie("never", sc);
    auto k = s.klient();
    EXPECT_TRUE(k.search("never", 15).empty());  // read once anyway: nothing before completion
    // A 15 s search is given up 75 s after its start, so the client allows 60 s beyond the
    // requested time. The upper bound leaves less than one second of overshoot for the last poll.
    // Giving up counts as an empty answer in the streak.
    EXPECT_GE(s.zegar.teraz() - s.czasy_szukan()[0], 75.0);
    EXPECT_LT(s.zegar.teraz() - s.czasy_szukan()[0], 76.0);
    EXPECT_EQ(k.empty_streak(), 1);
}

TEST(SlskdKlient, BledyDemona) {
    struct P {
        int status;
        std::string tekst;
        bool offline;
    } przypadki[] = {{409, "", true}, {429, "Only one concurrent operation is permitted", false}, {500, "", false}};
    for (const auto& p : przypadki) {
        Stanowisko s;
        ScenariuszSzukania sc;
        sc.status_post = p.status;
        sc.blad_post = p.tekst;
        s.slskd.szukanie("q", sc);
        auto k = s.klient("tajny-klucz-12345");
        try {
            k.search("q");
            // Without this, a search that swallowed the error and returned normally would pass the
            // test.
            ADD_FAILURE() << p.status;
        } catch (const SoulseekOffline& e) {
            EXPECT_TRUE(p.offline) << p.status;
            EXPECT_NE(e.detail.find("Soulseek"), std::string::npos);
        } catch (const SlskdError& e) {
            EXPECT_FALSE(p.offline) << p.status;
            EXPECT_EQ(e.status, p.status);
            EXPECT_NE(e.detail.find(std::to_string(p.status)), std::string::npos);
            if (!p.tekst.empty()) {
                EXPECT_NE(e.detail.find(p.tekst), std::string::npos) << e.detail;
            }
            EXPECT_EQ(e.detail.find('"'), std::string::npos) << "bare string read as text: " << e.detail;
            // The client was made with a key that starts with this text, and no error message may
            // carry it.
            EXPECT_EQ(e.detail.find("tajny"), std::string::npos);
        }
        EXPECT_EQ(k.empty_streak(), 0);  // a failed search is no empty answer
    }
    // Not logged in: the daemon's own 409.
    Stanowisko s;
    s.slskd.zalogowany(false);
    auto k = s.klient();
    EXPECT_THROW(k.search("q"), SoulseekOffline);
    EXPECT_FALSE(k.logged_in());
}

TEST(SlskdKlient, StanPolaczeniaIKlucz) {
    testy::UstawieniaSlskd u;
    u.api_key = "dobry-klucz-0123456789";
    Stanowisko s(u);
    // Three states are told apart: "ok" for an accepted key, "klucz" for a refused one and,
    // further down, "brak" when nothing answers. A refused key also makes the daemon count as
    // unavailable and not logged in.
    EXPECT_EQ(s.klient("dobry-klucz-0123456789").zavu_api(), "ok");
    EXPECT_TRUE(s.klient("dobry-klucz-0123456789").logged_in());
    EXPECT_EQ(s.klient("zly").zavu_api(), "klucz");
    EXPECT_FALSE(s.klient("zly").available());
    EXPECT_FALSE(s.klient("zly").logged_in());
    // No key: no header at all, not an empty one.
    s.klient("").available();
    const auto log = s.slskd.log();
    EXPECT_EQ(log.back().klucz, "");
    EXPECT_EQ(log.front().klucz, "dobry-klucz-0123456789");

    SlskdOptions o;
    // A port where nothing is expected to listen. Queries then degrade quietly: downloads_or_none
    // gives no value while downloads gives an empty list, and cancelling reports false. Only
    // starting a download throws, so a request that never reached the daemon is not taken for a
    // queued one.
    o.url = "http://127.0.0.1:1";
    o.api_key = "";
    SlskdClient nikt(o);
    EXPECT_EQ(nikt.zavu_api(), "brak");
    EXPECT_FALSE(nikt.logged_in());
    EXPECT_FALSE(nikt.downloads_or_none());
    EXPECT_TRUE(nikt.downloads().empty());
    EXPECT_FALSE(nikt.cancel_download("u", "id"));
    EXPECT_THROW(nikt.download(SearchHit{"u", "x\\y.mp3"}), SlskdError);
}

TEST(SlskdKlient, NazwyUzytkownikowZawszeZakodowane) {
    Stanowisko s;
    auto k = s.klient();
    // Names that would break a URL path if sent raw: a slash would split the segment, dots would
    // walk up the path, and a question mark or hash would end it.
    for (const std::string nazwa : {"a/b", "..", ".", "100%", "Zoë ü", "x y?z#w", "a\\b"}) {
        k.download(SearchHit{nazwa, "@@q\\Music\\x.mp3", 123});
        const auto t = s.slskd.transfery().back();
        EXPECT_EQ(t.username, nazwa);
        EXPECT_EQ(t.filename, "@@q\\Music\\x.mp3");
        EXPECT_EQ(t.size, 123);
        const std::string cel = s.slskd.log().back().cel;
        const std::string segment = cel.substr(std::string("/api/v0/transfers/downloads/").size());
        // The dot is left out of the allowed set on purpose, because "." and ".." have a meaning
        // of their own as path segments and must be escaped too. The slash is missing for the same
        // reason: "a/b" has to stay one segment. A percent sign may appear only as part of an
        // escape, so "100%" travels as "100%25".
        EXPECT_EQ(segment.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789%-_~"),
                  std::string::npos)
            << cel;
        EXPECT_TRUE(k.cancel_download(nazwa, t.id));
        EXPECT_EQ(s.slskd.transfery().back().state, "Completed, Cancelled") << nazwa;
    }
}

TEST(SlskdKlient, ListaTransferow) {
    Stanowisko s;
    auto k = s.klient();
    const auto a = s.slskd.dodaj_transfer({"", "p1", "@@a\\Dir\\One.mp3", 5'000'000});
    const auto b = s.slskd.dodaj_transfer({"", "p1", "@@a\\Dir\\Two.mp3", 2'000'000});
    const auto c = s.slskd.dodaj_transfer({"", "p2", "@@b\\Other\\Three.flac", 1'000'000});
    s.slskd.ustaw_transfer(a, "Completed, Succeeded");
    // 1,000,000 of 2,000,000 bytes gives the 50 percent expected below, and 1.0 in done_mb shows
    // that a megabyte is counted as 1,000,000 bytes.
    s.slskd.ustaw_transfer(b, "InProgress", 1'000'000);
    s.slskd.ustaw_transfer(c, "Completed, Errored");
    const auto w = k.downloads_or_none();
    ASSERT_TRUE(w);
    ASSERT_EQ(w->size(), 3u);
    EXPECT_EQ((*w)[0].id, b);  // active first
    EXPECT_EQ((*w)[0].status, "active");
    EXPECT_EQ((*w)[0].user, "p1");
    EXPECT_EQ((*w)[0].name, "Two.mp3");
    EXPECT_DOUBLE_EQ((*w)[0].percent, 50.0);
    EXPECT_DOUBLE_EQ((*w)[0].done_mb, 1.0);
    EXPECT_EQ((*w)[0].speed_kbs, 612);
    EXPECT_EQ((*w)[0].remaining, "00:00:12");
    EXPECT_EQ((*w)[1].id, c);  // then newest request first
    EXPECT_EQ((*w)[1].status, "failed");
    EXPECT_EQ((*w)[2].status, "done");
    EXPECT_EQ((*w)[2].path, "@@a\\Dir\\One.mp3");
}

TEST(SlskdKlient, PobranieKonczySiePlikiemWFolderzePobran) {
    testy::KatalogTestowy pobrane;
    testy::UstawieniaSlskd u;
    u.folder_pobran = pobrane.sciezka();
    u.transfery_same = true;
    // The outcome is looked up by the full remote path. It has to be set before Stanowisko is
    // built, which takes the settings by value.
    u.wynik_transferu["@@a\\Album\\Bad.mp3"] = "Completed, Errored";
    Stanowisko s(u);
    auto k = s.klient();
    k.download(SearchHit{"p", "@@a\\Album\\Good.mp3", 1234});
    k.download(SearchHit{"p", "@@a\\Album\\Bad.mp3", 99});
    // The first listing still shows a running transfer, and the next one finds both finished.
    // Collecting the states in a set keeps the check independent of their order.
    EXPECT_EQ(k.downloads()[0].status, "active");
    std::set<std::string> stany;
    for (const auto& r : k.downloads()) stany.insert(r.status);
    EXPECT_EQ(stany, (std::set<std::string>{"done", "failed"}));
    // Only the last remote folder is kept on disk: the leading "@@a" share name is dropped and
    // "Album" remains.
    EXPECT_EQ(std::filesystem::file_size(pobrane / "Album/Good.mp3"), 1234u);
    EXPECT_FALSE(std::filesystem::exists(pobrane / "Album/Bad.mp3"));
}

TEST(SlskdTempo, OdstepMiedzyStartamiSzukan) {
    Stanowisko s;
    s.slskd.szukanie("first", znajduje({{"x\\first.mp3", 100}}, 3));
    auto k = s.klient();
    k.search("first");
    k.search("second");  // its start waits out the rest of the gap
    const auto t = s.czasy_szukan();
    ASSERT_EQ(t.size(), 2u);
    // The gap runs from start to start. The polling time of the first search counts towards it, so
    // the second waits only for the remainder.
    EXPECT_DOUBLE_EQ(t[1] - t[0], MIN_SEARCH_GAP_S);

    // Another client of the same process keeps the pace too, from another thread.
    auto inny = s.klient("", false);
    std::thread w([&] { inny.search("third"); });
    // Wait until the thread is blocked on the clock before moving it. If the clock moved first,
    // the gap would already be over when the search asked, and the wait would go untested. A full
    // gap is enough, whatever part of it is left.
    s.zegar.poczekaj_na_czekania(1);
    s.zegar.przesun(MIN_SEARCH_GAP_S);
    w.join();
    const auto t3 = s.czasy_szukan();
    ASSERT_EQ(t3.size(), 3u);
    EXPECT_GE(t3[2] - t3[1], MIN_SEARCH_GAP_S);
}

TEST(SlskdTempo, PustaDrabinaToJednaPustaOdpowiedz) {
    Stanowisko s;
    auto k = s.klient();
    EXPECT_TRUE(k.search_track("Nobody", "Nothing (Extended Mix)", 300.0).empty());
    // Every rung, then one more pass over the whole ladder.
    EXPECT_EQ(s.czasy_szukan().size(), 2 * build_ladder("Nobody", "Nothing (Extended Mix)").size());
    EXPECT_EQ(k.empty_streak(), 1);
    // Starts at 1 because the search above already added one to the streak. However many queries a
    // ladder sends, it counts once, so the limit is reached exactly here.
    for (int i = 1; i < EMPTY_STREAK_LIMIT; ++i) k.search_track("Nobody", "Nothing", 300.0);
    EXPECT_TRUE(k.network_down());

    // Still logged in: nothing is asked until the streak is reset.
    const auto przed = s.czasy_szukan().size();
    EXPECT_TRUE(k.search_track("Moby", "Porcelain", 241.0).empty());
    EXPECT_EQ(s.czasy_szukan().size(), przed);
    // Logged out: the user is told to wait.
    s.slskd.zalogowany(false);
    EXPECT_THROW(k.search_track("Moby", "Porcelain", 241.0), SoulseekOffline);
    k.reset_empty_streak();
    s.slskd.zalogowany(true);
    s.slskd.szukanie("Moby Porcelain", znajduje({{"@@a\\Moby\\Moby - Porcelain.mp3", 241}}));
    EXPECT_EQ(k.search_track("Moby", "Porcelain", 241.0).size(), 1u);
    EXPECT_EQ(k.empty_streak(), 0);
}

TEST(SlskdTempo, DrabinaKonczySieNaDowiedzionymTrafieniu) {
    Stanowisko s;
    // The narrow query finds only a folder match; the title alone finds the file.
    s.slskd.szukanie("A Call Me", znajduje({{"@@a\\Call Me\\intro.mp3", 200}}));
    s.slskd.szukanie("Call Me", znajduje({{"@@b\\A\\A - Call Me (Extended Mix).mp3", 201}}, 0, "p2"));
    auto k = s.klient();
    const auto hity = k.search_track("A", "Call Me (Extended Mix)", 200.0);
    std::vector<std::string> zapytania;
    for (const auto& w : s.slskd.log("POST", "/api/v0/searches")) zapytania.push_back(parsuj(w.cialo)["searchText"]);
    // The folder match does not end the ladder, but the file named after the track does, so there
    // is no further query and no second pass. Both hits are kept, and the later one ranks first
    // although its length is a second off.
    EXPECT_EQ(zapytania, (std::vector<std::string>{"A Call Me", "A Call Me (Extended Mix)", "Call Me"}));
    ASSERT_EQ(hity.size(), 2u);
    EXPECT_EQ(hity[0].username, "p2");
    EXPECT_EQ(parsuj(s.slskd.log("POST", "/api/v0/searches")[0].cialo)["searchTimeout"], 15000);
    // The last argument caps the list, here cutting two hits down to one.
    const auto opisy = k.search_candidates("A", "Call Me (Extended Mix)", 200.0, 1);
    EXPECT_EQ(opisy.size(), 1u);
}

}  // namespace
}  // namespace korvana::soulseek
