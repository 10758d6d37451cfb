/*
 * Checks the pure logic between a track search and its download, without any network. The steps
 * follow each other: artist and title are cut down to search terms, the terms form a ladder of
 * queries, the returned hits are ranked, and a single hit may be accepted as certain. Describing a
 * hit for display and reading a transfer state round it off. Paths come with backslashes or
 * slashes, as peers send them, and both have to work.
 */
#include <gtest/gtest.h>

#include "korvana/soulseek/slskd.h"

namespace korvana::soulseek {
namespace {

using std::nullopt;

// Fills only what most cases need. A length left out stays unknown, which is different from zero,
// and size, format flag and speed keep their defaults until a test sets them.
SearchHit hit(std::string sciezka, std::optional<int> dlugosc = nullopt, std::string user = "u") {
    SearchHit h;
    h.username = std::move(user);
    h.filename = std::move(sciezka);
    h.length_s = dlugosc;
    return h;
}

TEST(SlskdZapytania, PierwszyArtystaIRdzenTytulu) {
    // Collective names such as "Various Artists" are skipped in favour of the first real one.
    // Separators like "x" and "feat" count only as words of their own, so "Xavier" and
    // "Featurecast" stay whole.
    const std::pair<const char*, const char*> artysci[] = {
        {"Various Artists, Da Hool", "Da Hool"},
        {"Daft Punk feat. Pharrell", "Daft Punk"},
        {"Featurecast", "Featurecast"},  // "feat" only as a whole word
        {"Ftampa vs. Someone", "Ftampa"},
        {"Calvin Harris x Dua Lipa", "Calvin Harris"},
        {"Xavier", "Xavier"},
        {"VA / Unknown Artist", "VA"},  // nothing real: the first piece
        {"Simon & Garfunkel", "Simon"},
        {"", ""},
    };
    for (const auto& [wejscie, oczekiwany] : artysci) EXPECT_EQ(primary_artist(wejscie), oczekiwany) << wejscie;

    // Bracketed parts are dropped and the ends trimmed. If that would leave nothing, as with
    // "(Intro)", the title is kept, since an empty search term finds nothing useful.
    const std::pair<const char*, const char*> tytuly[] = {
        {"Call Me (Extended Mix)", "Call Me"},
        {"Song [Label] (Remix)", "Song"},
        {"(Intro)", "(Intro)"},  // nothing left: unchanged
        {"  Plain  ", "Plain"},
    };
    for (const auto& [wejscie, oczekiwany] : tytuly) EXPECT_EQ(core_title(wejscie), oczekiwany) << wejscie;
}

TEST(SlskdZapytania, DrabinaOdNajwezszego) {
    // The rungs run from narrow to wide: artist with core title, artist with full title, core
    // title alone, artist alone.
    EXPECT_EQ(build_ladder("A", "Call Me (Extended Mix)"),
              (std::vector<std::string>{"A Call Me", "A Call Me (Extended Mix)", "Call Me", "A"}));
    // Repeats (case-insensitive) and empty rungs dropped.
    EXPECT_EQ(build_ladder("Moby", "Porcelain"), (std::vector<std::string>{"Moby Porcelain", "Porcelain", "Moby"}));
    // Without an artist all the rungs shrink to "Track" or to nothing, so one is left.
    EXPECT_EQ(build_ladder("", "Track"), (std::vector<std::string>{"Track"}));
    // The last rung "Same" repeats "same" apart from case and is dropped; the earlier spelling
    // stays.
    EXPECT_EQ(build_ladder("Same", "same"), (std::vector<std::string>{"Same same", "same"}));
}

TEST(SlskdRanking, PokrycieTytuluZNazwyIZFolderow) {
    // The wanted length is 200 seconds. Two entries can qualify, and three must be refused for one
    // reason each: a mix folder, 600 seconds instead of 200, and a text file.
    const std::vector<PooledHit> pula = {
        {hit("@@abc\\Music\\Speeding\\01 - intro.mp3", 200)},          // title only in a folder
        {hit("@@abc\\Music\\Prodigy\\03 - Speeding.flac", 200)},       // title in the file name
        {hit("@@abc\\Music\\Prodigy\\Essential Mix\\Speeding.mp3", 200)},  // a DJ mix
        {hit("@@abc\\Music\\Prodigy\\Speeding.mp3", 200 * 3)},         // far too long
        {hit("@@abc\\Music\\Prodigy\\Speeding.txt", 200)},             // no audio
    };
    const auto r = rank_pool(pula, "Prodigy", "Speeding", 200.0);
    // Refused entries stay in the result, so its size equals that of the pool. The index of each
    // result leads back to its place in the pool.
    ASSERT_EQ(r.size(), pula.size());
    // The first two results show that a title in the file name beats one found only in a folder:
    // coverage 1.0 against 0.8. The folder match is still allowed, but does not count as proven.
    EXPECT_EQ(r[0].index, 1u);
    EXPECT_DOUBLE_EQ(r[0].features.tcov, 1.0);
    EXPECT_TRUE(r[0].features.proven());
    EXPECT_EQ(r[1].index, 0u);
    EXPECT_DOUBLE_EQ(r[1].features.tcov, 0.8);
    EXPECT_FALSE(r[1].features.proven());
    // Only the refusal of the remaining three is checked; their order among themselves is left
    // open.
    for (std::size_t i = 2; i < r.size(); ++i) EXPECT_FALSE(r[i].features.ok) << pula[r[i].index].hit.filename;
}

TEST(SlskdRanking, KopieIZapytaniaRozstrzygajaRowne) {
    std::vector<PooledHit> pula = {
        {hit("a\\Artist - Tune.mp3", 300, "p1")},
        {hit("b\\Artist - Tune.mp3", 300, "p2"), 2},
        {hit("c\\Artist - Tune (copy).mp3", 300, "p3")},
    };
    const auto r = rank_pool(pula, "Artist", "Tune", 300.0);
    EXPECT_EQ(r[0].index, 1u);  // returned by two queries
    // Two peers offer the same file name with the same length, which makes two copies. The name
    // with "(copy)" matches neither and stands alone with 1, at the end of the list.
    EXPECT_EQ(r[0].features.copies, 2);
    EXPECT_EQ(r[2].features.copies, 1);
}

TEST(SlskdRanking, ProstyKluczTrafnoscDlugoscFormat) {
    // The first hit has the right length and is lossless, yet belongs to another track. It has to
    // come last, which shows that relevance outweighs both.
    std::vector<SearchHit> hity = {hit("x\\Other - Thing.flac", 180), hit("x\\Artist - Tune.mp3", 240),
                                   hit("x\\Artist - Tune.flac", 181), hit("x\\Artist - Tune.flac", 180)};
    hity[3].size = 2;  // size decides last
    // hit() does not derive this flag from the name, so it is set here for the format comparison.
    for (auto& h : hity) h.is_lossless = h.filename.ends_with(".flac");
    const auto r = SlskdClient::rank(hity, 180.0, "Artist", "Tune");
    EXPECT_EQ(r[0].size, 2);
    // The remaining FLAC is one second off. The MP3 behind it is 60 seconds off and lossy, so it
    // loses on both counts.
    EXPECT_EQ(r[1].filename, "x\\Artist - Tune.flac");
    EXPECT_EQ(r[2].filename, "x\\Artist - Tune.mp3");
    EXPECT_EQ(r[3].filename, "x\\Other - Thing.flac");
    // The one artist word is found (1.0) and one of two title words (0.5); the mean of the two is
    // 0.75.
    EXPECT_DOUBLE_EQ(relevance("a/Artist - Tune.mp3", {"artist"}, {"tune", "other"}), 0.75);
    // With an empty path and no title words the result must be a plain 0.0 and not the outcome of
    // a division by zero.
    EXPECT_DOUBLE_EQ(relevance("", {"artist"}, {}), 0.0);
}

TEST(SlskdRanking, PewnyWynikTylkoTaSamaWersja) {
    // The refused rows differ from the wanted track in one respect each: another remix, 110
    // seconds too short, a mix folder, or a file that is no audio.
    struct P {
        const char* sciezka;
        std::optional<int> dlugosc;
        bool pewny;
    } przypadki[] = {
        {"@@x\\Music\\Da Hool\\Da Hool - Meet Her At The Love Parade (Original Mix).flac", 410, true},
        {"@@x/Music/Da Hool/Da Hool - Meet Her At The Love Parade (Original Mix).mp3", 410, true},
        {"@@x\\Music\\Da Hool - Meet Her At The Love Parade (Fatboy Slim Remix).mp3", 410, false},
        {"@@x\\Music\\Da Hool - Meet Her At The Love Parade (Original Mix).mp3", 300, false},  // length off
        {"@@x\\Essential Mix\\Da Hool - Meet Her At The Love Parade (Original Mix).mp3", 410, false},
        {"@@x\\Da Hool - Meet Her At The Love Parade (Original Mix).nfo", 410, false},
    };
    for (const auto& p : przypadki) {
        // Each call gets a list with a single hit, so a refusal is about that hit and not about a
        // rival in the list.
        const auto w = SlskdClient::pewny_wynik({hit(p.sciezka, p.dlugosc)}, "Da Hool",
                                                "Meet Her At The Love Parade (Original Mix)", 410.0);
        EXPECT_EQ(w.has_value(), p.pewny) << p.sciezka;
    }
    // A non-Latin title in a backslash path.
    EXPECT_TRUE(SlskdClient::pewny_wynik({hit("@@y\\Музыка\\Кино - Группа крови.mp3", 287)}, "Кино", "Группа крови", 286.0));
    // Same artist, same length, different title: the artist and a length one second off must not
    // be enough.
    EXPECT_FALSE(SlskdClient::pewny_wynik({hit("@@y\\Музыка\\Кино - Звезда.mp3", 287)}, "Кино", "Группа крови", 286.0));
}

TEST(SlskdRanking, OpisKandydata) {
    SearchHit h = hit("@@abc\\Music\\Prodigy\\03 - Speeding.flac", 203);
    h.size = 31'456'789;
    h.is_lossless = true;
    // Speeds use decimal units and a decimal comma: 2,430,000 bytes become "2,4 MB/s". Zero is
    // shown like an unknown speed, as empty text.
    const std::pair<std::optional<long long>, const char*> predkosci[] = {
        {2'430'000, "2,4 MB/s"}, {610'400, "610 kB/s"}, {0, ""}, {nullopt, ""}};
    for (const auto& [predkosc, tekst] : predkosci) {
        h.upload_speed = predkosc;
        EXPECT_EQ(SlskdClient::describe(h, "", "", nullopt).speed, tekst);
    }
    const auto d = SlskdClient::describe(h, "The Prodigy", "Speeding", 200.0);
    EXPECT_EQ(d.filename, "03 - Speeding.flac");
    // The folder is rewritten with slashes for display, while the path below keeps the exact text
    // the peer sent.
    EXPECT_EQ(d.folder, "@@abc/Music/Prodigy");
    EXPECT_EQ(d.path, h.filename);
    EXPECT_EQ(d.format, "FLAC");
    // 31,456,789 bytes are 31.5 decimal megabytes; counted in units of 1024 the value would be
    // 30.0.
    EXPECT_DOUBLE_EQ(d.size_mb, 31.5);
    EXPECT_DOUBLE_EQ(d.title_match, 1.0);
    // The folder says only "Prodigy", so the leading "The" must not lower the score.
    EXPECT_DOUBLE_EQ(d.artist_match, 1.0);
    // 203 seconds offered minus 200 wanted gives 3.0, which is still within the accepted
    // difference.
    EXPECT_EQ(d.duration_delta, 3.0);
    EXPECT_TRUE(d.duration_ok);
    EXPECT_EQ(SlskdClient::describe(hit("peer\\noext"), "", "", nullopt).format, "?");
}

TEST(SlskdTransfery, StanCzytanyPoFragmencie) {
    // "Completed" alone settles nothing, since errors and cancelled transfers carry it too; the
    // second word decides. Case is ignored, and a state without a known word, even an empty one,
    // counts as queued.
    const std::pair<const char*, const char*> stany[] = {
        {"Completed, Succeeded", "done"}, {"completed, succeeded", "done"}, {"Completed, Errored", "failed"},
        {"Completed, Cancelled", "failed"}, {"InProgress", "active"},    {"Queued, Remotely", "queued"},
        {"Initializing", "queued"},         {"", "queued"},
    };
    for (const auto& [stan, status] : stany) EXPECT_EQ(transfer_status(stan), status) << stan;
}

}  // namespace
}  // namespace korvana::soulseek
