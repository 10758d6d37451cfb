#include "korvana/soulseek/kolejka.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <thread>

#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/katalog_testowy.h"
#include "tests/wsparcie/slskd_testowy.h"
#include "tests/wsparcie/strony_testowe.h"
#include "tests/wsparcie/syntezator.h"
#include "tests/wsparcie/zegar_testowy.h"

namespace korvana::soulseek {
namespace {

namespace fs = std::filesystem;
using testy::KatalogTestowy;
using testy::ScenariuszSzukania;
using testy::SlskdTestowy;
using testy::UstawieniaSlskd;
using testy::ZegarTestowy;

// Audio made once for all tests: a track, the same track cut short, another
// track, and a preview of the first.
struct Nagrania {
    KatalogTestowy k;
    fs::path dobry, uciety, inny, podglad;
    Nagrania() {
        const auto utwor = [](std::uint32_t ziarno, double bpm, int tonika, std::vector<int> akordy) {
            testy::ParametrySyntezy p{.sekundy = 40.0, .kanaly = 2, .ziarno = ziarno, .bpm = bpm, .tonika = tonika};
            p.akordy = std::move(akordy);
            p.klaskanie = 0.3;
            return testy::syntezuj(p);
        };
        const auto s = utwor(7, 128, 9, {0, 5, 3, 4});
        dobry = k / "dobry.flac", uciety = k / "uciety.flac", inny = k / "inny.flac", podglad = k / "podglad.mp3";
        testy::zakoduj(s, dobry);
        testy::zakoduj(utwor(8, 122, 2, {0, 3, 5, 6}), inny);
        const auto bajty = *czytaj_plik(dobry);
        std::ofstream(uciety, std::ios::binary) << bajty.substr(0, bajty.size() / 2);
        const auto od = std::size_t(10 * s.czestotliwosc) * 2;
        testy::zakoduj(std::vector<float>(s.probki.begin() + od, s.probki.begin() + od + 20 * s.czestotliwosc * 2),
                       s.czestotliwosc, 2, podglad, {.kbps = 128});
    }
};
const Nagrania& nagrania() {
    static const Nagrania n;
    return n;
}

// A hit whose name and length prove the track, or one that only mentions it.
testy::OdpowiedzSlskd peer(const std::string& user, const std::string& sciezka, int dlugosc, const fs::path& zrodlo) {
    return {.username = user,
            .files = {{.filename = sciezka, .size = zrodlo.empty() ? 1000 : (long long)fs::file_size(zrodlo),
                       .length = dlugosc, .zrodlo = zrodlo.string()}}};
}

class KolejkaTest : public ::testing::Test {
protected:
    void SetUp() override {
        slskd = std::make_unique<SlskdTestowy>(UstawieniaSlskd{.folder_pobran = pobrane}, zegar);
        adres = slskd->url();
    }
    void TearDown() override {
        if (q) q->zamknij();
    }

    Kolejka& kolejka() {
        if (!q)
            q = std::make_unique<Kolejka>(UstawieniaKolejki{
                .plik = k / "kolejka.json", .zegar = &zegar, .slskd = {.url = adres, .pacing = tempo}});
        return *q;
    }
    // Moves the clock on while the worker has work, and only while it waits,
    // so every request the fake logs carries the time the worker sent it.
    void przewijaj() {
        for (long i = 0; q->state()["running"].get<bool>(); ++i) {
            ASSERT_LT(i, 50'000'000) << "kolejka nie skończyła";
            if (zegar.ktos_czeka()) zegar.przesun(0.5);
            std::this_thread::yield();
        }
        q->dokoncz();
    }
    void uzgodnij() {
        q->uzgodnij(SlskdClient({.url = slskd->url()}).downloads_or_none(), {pobrane});
        q->dokoncz();
    }
    Job job(std::size_t i) { return q->jobs().at(i); }

    KatalogTestowy k;
    fs::path pobrane = k / "pobrane";
    ZegarTestowy zegar;
    std::shared_ptr<SearchPacing> tempo = std::make_shared<SearchPacing>();
    std::unique_ptr<SlskdTestowy> slskd;
    std::string adres;
    std::unique_ptr<Kolejka> q;
};

// Fifty tracks nobody shares: each gets its attempts and fails, none blocks the
// others, searches start at least 10 s apart one at a time, and the run of
// empty answers makes the queue rest.
TEST_F(KolejkaTest, PiecdziesiatBrakujacychUtworow) {
    std::vector<NowaPozycja> lista;
    for (int i = 0; i < 50; ++i) lista.push_back({.artist = "Nikt" + std::to_string(i), .title = "Brak" + std::to_string(i)});
    EXPECT_EQ(kolejka().add(lista), 50);
    przewijaj();

    for (const auto& z : q->jobs()) {
        EXPECT_EQ(z.status, "failed") << z.artist;
        EXPECT_EQ(z.detail, "brak wyników");
        EXPECT_EQ(z.attempts, PUSTE_PROBY);
    }
    const auto posty = slskd->log("POST", "/api/v0/searches");
    ASSERT_GE(posty.size(), 100u);
    double najmniej = 1e9, najwiecej = 0;
    for (std::size_t i = 1; i < posty.size(); ++i) {
        najmniej = std::min(najmniej, posty[i].czas - posty[i - 1].czas);
        najwiecej = std::max(najwiecej, posty[i].czas - posty[i - 1].czas);
    }
    EXPECT_GE(najmniej, MIN_SEARCH_GAP_S - 1e-9);
    EXPECT_GE(najwiecej, PUSTKI_BACKOFF_S[0]);  // rested after a run of empty answers
    // One search at a time: each search is deleted before the next starts.
    const auto log = slskd->log();
    int otwarte = 0;
    for (const auto& w : log) {
        if (w.metoda == "POST" && w.sciezka == "/api/v0/searches") {
            EXPECT_EQ(++otwarte, 1);
        }
        if (w.metoda == "DELETE" && w.sciezka.starts_with("/api/v0/searches/")) otwarte = 0;
    }
}

// A proven hit is downloaded without asking, checked, and shown as downloaded;
// a track whose hits prove nothing waits for the user's pick; a file cut short
// fails with its reason and stays on disk; another recording under the right
// name is rejected by the preview.
TEST_F(KolejkaTest, PewnyWynikPobranySprawdzonyNiepewnyCzeka) {
    const auto& n = nagrania();
    testy::StronyTestowe strony;
    strony.ustaw("/podglad.mp3", *czytaj_plik(n.podglad), "audio/mpeg");
    const auto adres_podgladu = "http://127.0.0.1:" + std::to_string(strony.port()) + "/podglad.mp3";
    struct Przypadek {
        std::string artist, title;
        fs::path zrodlo;
        int dlugosc;
        std::string preview_url, status, detail;
    } przypadki[] = {
        {"Kolorowy Zespol", "Nocny Pociag", n.dobry, 40, "", "done", "pobrane"},
        {"Szary Zespol", "Zagadka", n.dobry, 70, "", "failed", "wybierz ręcznie"},
        {"Cichy Zespol", "Urwany Lot", n.uciety, 40, "", "failed", "integralność"},
        {"Obcy Zespol", "Nocny Pociag", n.inny, 40, adres_podgladu, "failed", "to NIE ten utwór"},
        {"Kolorowy Zespol", "Poranny Pociag", n.dobry, 40, adres_podgladu, "done", "pobrane"},
    };
    std::vector<NowaPozycja> lista;
    for (const auto& p : przypadki) {
        const auto zapytanie = p.artist + " " + p.title;
        const auto nazwa = "@@u\\muzyka\\" + p.artist + "\\" + p.artist + " - " + p.title + ".flac";
        slskd->szukanie(zapytanie, {.responses = {peer("peer/" + p.artist, nazwa, p.dlugosc, p.zrodlo)}});
        lista.push_back({.artist = p.artist, .title = p.title, .duration = 40.0, .preview_url = p.preview_url});
    }
    kolejka().add(lista);
    przewijaj();
    for (const auto& t : slskd->transfery()) slskd->ustaw_transfer(t.id, "Completed, Succeeded");
    uzgodnij();

    for (std::size_t i = 0; i < std::size(przypadki); ++i) {
        const auto z = job(i);
        SCOPED_TRACE(z.artist + " — " + z.title);
        EXPECT_EQ(z.status, przypadki[i].status);
        EXPECT_NE(z.detail.find(przypadki[i].detail), std::string::npos) << z.detail;
    }
    // The damaged download stays where it landed.
    EXPECT_TRUE(fs::exists(pobrane / "Cichy Zespol" / "Cichy Zespol - Urwany Lot.flac"));
    EXPECT_EQ(slskd->transfery().size(), 4u);  // the unproven track was never enqueued
}

// slskd off the network (not logged in, a dead daemon, or 409 on a search):
// the job keeps its place and attempts, the queue rests with growing pauses,
// and carries on once the connection is back.
TEST_F(KolejkaTest, SiecOdcietaPauzujeIWraca) {
    enum class Awaria { wylogowany, martwy, odmowa_409 };
    for (auto awaria : {Awaria::wylogowany, Awaria::martwy, Awaria::odmowa_409}) {
        SCOPED_TRACE(int(awaria));
        TearDown();
        q.reset();
        tempo = std::make_shared<SearchPacing>();  // no wait left over from the previous case
        const int port = slskd->port();
        slskd = std::make_unique<SlskdTestowy>(UstawieniaSlskd{.folder_pobran = pobrane}, zegar, port);
        const auto nazwa = "@@u\\A\\Artysta - Utwor.flac";
        ScenariuszSzukania trafienie{.responses = {peer("p", nazwa, 40, nagrania().dobry)}};
        if (awaria == Awaria::wylogowany) slskd->zalogowany(false);
        if (awaria == Awaria::martwy) slskd.reset();
        if (awaria == Awaria::odmowa_409) slskd->szukanie("Artysta Utwor", {.status_post = 409});
        (void)fs::remove(k / "kolejka.json");
        kolejka().add({{.artist = "Artysta", .title = "Utwor", .duration = 40.0}});

        // Let the worker meet the failure and start its rest.
        for (int i = 0; q->state()["paused_for_s"].get<double>() == 0; ++i) ASSERT_LT(i, 100'000'000);
        const auto stan = q->state();
        EXPECT_EQ(stan["paused_for_s"].get<double>(), OFFLINE_BACKOFF_S[0]);
        EXPECT_NE(stan["note"].get<std::string>().find("Soulseek"), std::string::npos);
        EXPECT_EQ(job(0).status, "waiting");
        EXPECT_EQ(job(0).attempts, 0);

        if (!slskd) slskd = std::make_unique<SlskdTestowy>(UstawieniaSlskd{.folder_pobran = pobrane}, zegar, port);
        slskd->zalogowany(true);
        slskd->szukanie("Artysta Utwor", trafienie);
        przewijaj();
        EXPECT_EQ(job(0).status, "queued") << job(0).detail;
        EXPECT_EQ(q->state()["note"], "");
    }
}

// The queue file: a restart resumes the saved jobs (one stopped mid-search
// is searched again without any request), damaged entries are skipped with a
// note, and a damaged file is kept aside while the queue starts empty.
TEST_F(KolejkaTest, RestartWznawiaZPliku) {
    testy::zapisz_tekst(k / "kolejka.json",
                        R"([{"artist":"Artysta","title":"Utwor","status":"searching","attempts":1},)"
                        R"({"artist":"B","title":"C","status":"queued","attempts":"dużo"},)"
                        R"({"artist":"Żółw","title":"Gęś","duration":180.5,"status":"done","file":"x.flac","queued_at":5}, 7])");
    EXPECT_EQ(kolejka().wczytaj(), 1);
    auto stan = q->state();
    EXPECT_EQ(stan["note"], "pominięto 1 uszkodzonych pozycji z zapisanej kolejki");
    ASSERT_EQ(stan["jobs"].size(), 2u);
    EXPECT_EQ(stan["jobs"][0]["detail"], "wznowione po restarcie");
    EXPECT_EQ(stan["jobs"][1]["duration"], 180.5);
    przewijaj();
    EXPECT_FALSE(slskd->log("POST", "/api/v0/searches").empty());
    EXPECT_EQ(job(0).attempts, 2);  // the saved attempt still counts
    // Written back as it is shown: non-ASCII as it is, one line.
    const auto tekst = *czytaj_plik(k / "kolejka.json");
    EXPECT_NE(tekst.find("Żółw"), std::string::npos);
    EXPECT_EQ(tekst.find('\n'), std::string::npos);

    q.reset();
    for (const auto* zepsuty : {"{nie json", R"({"artist":"A"})"}) {
        SCOPED_TRACE(zepsuty);
        testy::zapisz_tekst(k / "kolejka.json", zepsuty);
        Kolejka nowa({.plik = k / "kolejka.json", .zegar = &zegar, .slskd = {.url = adres}});
        EXPECT_EQ(nowa.wczytaj(), 0);
        EXPECT_TRUE(nowa.jobs().empty());
        EXPECT_FALSE(fs::exists(k / "kolejka.json"));
        int odlozone = 0;
        for (const auto& e : fs::directory_iterator(k.sciezka()))
            odlozone += e.path().filename().string().starts_with("kolejka.json.uszkodzony-");
        EXPECT_GE(odlozone, 1);
        nowa.zamknij();
    }
}

// What the user does to the list: repeats are added once, finished work can
// be retried, a wrong file rejected (never taken again), an entry removed, and
// nothing is downloaded without a proven hit or the user's own pick.
TEST_F(KolejkaTest, DzialaniaUzytkownika) {
    kolejka().wstrzymaj();
    EXPECT_EQ(q->add({{.artist = "A", .title = "T"}, {.artist = "a", .title = "t"}, {}, {.artist = "B", .title = "U"}}), 2);
    EXPECT_EQ(q->add({{.artist = "A", .title = "T"}}), 0);
    q->dokoncz();
    EXPECT_FALSE(q->state()["running"].get<bool>());
    EXPECT_EQ(q->cancel_pending(), 2);
    EXPECT_EQ(job(0).detail, "anulowane");
    EXPECT_EQ(q->add({{.artist = "A", .title = "T"}}), 1);  // a failed job does not block re-adding
    const auto id = q->jobs().back().id, id_b = job(1).id;
    const auto po_id = [&] { return q->jobs().back(); };

    EXPECT_THROW(q->zlec(id, std::nullopt), Blad);
    const SearchHit wybrany{.username = "ktoś/..%ż", .filename = "@@x\\A\\A - T.flac", .size = 123};
    q->zlec(id, wybrany);
    EXPECT_EQ(po_id().status, "queued");
    EXPECT_EQ(po_id().file, "A - T.flac");
    ASSERT_EQ(slskd->transfery().size(), 1u);
    EXPECT_EQ(slskd->transfery()[0].username, "ktoś/..%ż");
    EXPECT_THROW(q->redownload(id), Blad);

    q->reject(id);
    EXPECT_EQ(po_id().status, "waiting");
    EXPECT_EQ(po_id().odrzucone, (std::vector<std::pair<std::string, std::string>>{{wybrany.username, wybrany.filename}}));
    // The rejected file is all the network has: it is never taken again.
    slskd->szukanie("A T", {.responses = {peer(wybrany.username, wybrany.filename, 40, {})}});
    q->wznow();
    przewijaj();
    EXPECT_EQ(po_id().status, "failed");
    EXPECT_EQ(slskd->transfery().size(), 1u);

    q->redownload(id_b);
    EXPECT_EQ(job(1).detail, "");
    q->remove(id_b);
    EXPECT_THROW(q->remove(999), Blad);
    przewijaj();
    EXPECT_EQ(q->jobs().size(), 2u);
}

}  // namespace
}  // namespace korvana::soulseek
