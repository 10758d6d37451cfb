/*
 * Checks how a wanted track is paired with a library file. classify_track compares a Track with
 * index entries and returns the best candidate, if there is one, and lane turns that into "auto",
 * "version" or "missing". One table of cases serves two tests: each pair alone, then the whole
 * playlist against the whole index through classify_tracks. Further tests pin the scores, the tie
 * rules and the parsers for titles, artists and file names. Only the last test makes real audio
 * files; the others build their entries in memory.
 */
#include "korvana/playlisty/matcher.h"

#include <gtest/gtest.h>

#include "korvana/biblioteka/pamieci.h"
#include "korvana/playlisty/matcher_czesci.h"
#include "korvana/playlisty/matcher_slowa.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::playlisty {
namespace {

using std::nullopt;
using Dl = std::optional<double>;

// Leaving the length out makes names the only evidence, which is what most cases want.
Track utwor(std::string artist, std::string title, Dl dlugosc = nullopt) {
    Track t;
    t.artist = std::move(artist);
    t.title = std::move(title);
    t.duration_s = dlugosc;
    return t;
}

// An entry as the index makes it: words of the name and of the tags.
IndexEntry wpis(const std::string& sciezka, const std::string& artist, const std::string& title, Dl dlugosc) {
    IndexEntry e;
    e.path = sciezka;
    // Only the stem is split into words; folder names reach the matcher through path alone.
    e.tokens = normalize(std::filesystem::path(sciezka).stem().string());
    // Words of the tags are added even if the file name already gave them, so tokens may hold
    // repeats.
    for (const auto* tekst : {&title, &artist})
        for (auto& t : normalize(*tekst)) e.tokens.push_back(t);
    e.duration = dlugosc;
    e.title = title;
    e.artist = artist;
    return e;
}

// The first three fields describe the playlist entry, the rest the library file. Empty tags mean
// that the file is known only by its path.
struct Przypadek {
    const char* artist;
    const char* title;
    Dl dlugosc;
    const char* plik;  // path in the library
    const char* tag_artist;
    const char* tag_title;
    Dl dlugosc_pliku;
    const char* tor;  // expected lane
};

// Returns a static table, so the reference stays valid for both tests that use it. In the expected
// lanes, "version" covers both a different mix of the same track and a matching name whose length
// is too far off; "missing" covers another track or another artist.
const std::vector<Przypadek>& przypadki() {
    // The common length, in seconds, that the length rows vary around.
    const Dl D = 300.0;
    // The length rows bracket the tolerances around 300 s. With equal names, 304 still gives
    // "auto" and 306 gives "version". When only the file says Radio Edit the tolerance is tighter:
    // 302 gives "auto" and 304 "version". A file that names no artist needs a close length, so 302
    // gives "auto", while 310 or an unknown length gives "missing".
    static const std::vector<Przypadek> p = {
             // Version notes.
             {"Vazivad", "Speeding (Original Mix)", nullopt, "/m/03. Vazivad - Speeding.flac", "", "", nullopt, "auto"},
             {"Artist", "Song (Extended Mix)", nullopt, "/m/Artist - Song (Extended Mix).mp3", "", "", nullopt, "auto"},
             {"Artist", "Song (Radio Edit)", nullopt, "/m/x.mp3", "Artist", "Song (Extended Mix)", nullopt, "version"},
             {"Artist", "Song (Club Mix)", nullopt, "/m/Artist - Song (Dub Mix).mp3", "", "", nullopt, "version"},
             {"Artist", "Song - Dub", nullopt, "/m/Artist - Song (Dub).flac", "", "", nullopt, "auto"},
             {"Artist", "Song (Mark Knight Remix)", nullopt, "/m/Artist - Song (Mark Knight Remix).mp3", "", "", nullopt, "auto"},
             {"Artist", "Song (Mark Knight Remix)", nullopt, "/m/Artist - Song (Purple Disco Machine Remix).mp3", "", "", nullopt, "version"},
             {"Artist", "Song (Mark Knight Remix)", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "version"},
             {"Artist", "Song - Mark Knight Rmx", nullopt, "/m/Artist - Song (Mark Knight Remix).mp3", "", "", nullopt, "auto"},
             {"Artist", "Song (VIP)", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "version"},
             {"Artist", "Song (Bootleg)", nullopt, "/m/Artist - Song (Bootleg).wav", "", "", nullopt, "auto"},
             {"Artist", "Song (Edit)", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "version"},
             {"Artist", "Song (Live)", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "version"},
             {"Artist", "Song - 2011 Remaster", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song (2019)", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song (Official Video) [HD]", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song (Part II)", nullopt, "/m/Artist - Song Part II.mp3", "", "", nullopt, "auto"},
             // Guests and several credits.
             {"Artist", "Song feat. Guest", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song (feat. Guest)", nullopt, "/m/Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song", nullopt, "/m/Artist feat. Guest - Song.mp3", "", "", nullopt, "auto"},
             {"Artist ft. Guest", "Song", nullopt, "/m/Guest - Song.mp3", "", "", nullopt, "auto"},
             {"One & Two", "Song", nullopt, "/m/Two - Song.mp3", "", "", nullopt, "auto"},
             {"One x Two", "Song", nullopt, "/m/x.mp3", "Two", "Song", nullopt, "auto"},
             {"One vs. Two", "Song", nullopt, "/m/One - Song.mp3", "", "", nullopt, "auto"},
             // Guest markers only as whole words: these names are never cut.
             {"Ftampa", "Song", nullopt, "/m/Ampa - Song.mp3", "", "", nullopt, "missing"},
             {"Featurecast", "Song", nullopt, "/m/Urecast - Song.mp3", "", "", nullopt, "missing"},
             {"Ftampa", "Song", nullopt, "/m/Ftampa - Song.mp3", "", "", nullopt, "auto"},
             // Diacritics and scripts: the ASCII spelling meets the accented one.
             {"Kayah", "Łódź", nullopt, "/m/Kayah - Lodz.mp3", "", "", nullopt, "auto"},
             {"Rammstein", "Straße", nullopt, "/m/Rammstein - Strasse.mp3", "", "", nullopt, "auto"},
             {"Beyonce", "Deja Vu", nullopt, "/m/x.flac", "Beyoncé", "Déjà Vu", nullopt, "auto"},
             {"Kino", "Gruppa Krovi", nullopt, "/m/Kino - Zvezda.mp3", "", "", nullopt, "missing"},
             {"Кино", "Группа крови", nullopt, "/m/Кино - Группа крови.mp3", "", "", nullopt, "auto"},
             {"Кино", "Группа крови", nullopt, "/m/Кино - Звезда по имени Солнце.mp3", "", "", nullopt, "missing"},
             {"高橋洋子", "残酷な天使のテーゼ", nullopt, "/m/x.m4a", "高橋洋子", "残酷な天使のテーゼ", nullopt, "auto"},
             {"高橋洋子", "残酷な天使のテーゼ", nullopt, "/m/x.m4a", "高橋洋子", "魂のルフラン", nullopt, "missing"},
             // Another track or another artist.
             {"Michael Jackson", "Beat It", 258.0, "/m/Rodov - Kick It.wav", "", "", 258.0, "missing"},
             {"Adele", "Hello", D, "/m/x.mp3", "Lionel Richie", "Hello", D, "missing"},
             // Case and punctuation.
             {"QUEEN", "DON'T STOP ME NOW", nullopt, "/m/queen_-_dont_stop_me_now.mp3", "", "", nullopt, "auto"},
             {"Daft Punk", "One More Time", nullopt, "/m/Daft Punk - One More Time!!!.mp3", "", "", nullopt, "auto"},
             // Lengths.
             {"Artist", "Song (Radio Edit)", 200.0, "/m/Artist - Song (Extended Mix).mp3", "", "", 380.0, "version"},
             {"Artist", "Song", D, "/m/Artist - Song.mp3", "", "", 304.0, "auto"},
             {"Artist", "Song", D, "/m/Artist - Song (Radio Edit).mp3", "", "", 304.0, "version"},
             {"Artist", "Song", D, "/m/Artist - Song (Radio Edit).mp3", "", "", 302.0, "auto"},
             {"Artist", "Song", D, "/m/Artist - Song.mp3", "", "", 306.0, "version"},
             {"Artist", "Song", D, "/m/Artist - Song.mp3", "", "", 420.0, "version"},
             // A file that names nobody counts only with an agreeing length.
             {"Artist", "Flashback", D, "/m/Flashback.mp3", "", "", 302.0, "auto"},
             {"Artist", "Flashback", nullopt, "/m/Flashback.mp3", "", "", 302.0, "missing"},
             {"Artist", "Flashback", D, "/m/Flashback.mp3", "", "", 310.0, "missing"},
             {"Artist", "Flashback", D, "/m/Various Artists - Summer Hits/Flashback.mp3", "", "", 301.0, "auto"},
             {"Artist", "Flashback", D, "/m/Other - Album/Flashback.mp3", "", "", 301.0, "missing"},
             {"Artist", "Flashback", nullopt, "/m/Artist/Flashback.mp3", "", "", nullopt, "auto"},
             // Key and tempo written in front of the name by DJ tools.
             {"Artist", "Song", nullopt, "/m/8A - 124 - Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song", nullopt, "/m/08A - 128 - Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song", nullopt, "/m/124 - 8A - Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song", nullopt, "/m/1A-Artist - Song.mp3", "", "", nullopt, "auto"},
             {"Artist", "Song", nullopt, "/m/x.mp3", "Artist", "8A - 124 - Song", nullopt, "auto"},
             {"4B", "Pick It Up", nullopt, "/m/4B - Pick It Up.mp3", "", "", nullopt, "auto"},
    };
    return p;
}

TEST(Dopasowanie, LaneOfRealWorldTitleShapes) {
    for (const auto& p : przypadki()) {
        SCOPED_TRACE(std::string(p.artist) + " - " + p.title + " vs " + p.plik);
        // The file is the only entry in the index, so the lane depends on this pair and on no
        // rival.
        const auto k = classify_track(utwor(p.artist, p.title, p.dlugosc),
                                      {wpis(p.plik, p.tag_artist, p.tag_title, p.dlugosc_pliku)});
        EXPECT_EQ(lane(k), p.tor);
    }
}

// The playlist path skips files by their words; it must choose exactly as a full comparison does.
TEST(Dopasowanie, WholePlaylistChoosesAsOneByOne) {
    std::vector<IndexEntry> indeks;
    // Two extra tracks cover the edges: "!!!" leaves no words to compare, and the other shares no
    // words with the table.
    std::vector<Track> lista = {utwor("", "!!!"), utwor("Nobody", "Qwerty Zxcv", 300.0)};
    for (const auto& p : przypadki()) {
        indeks.push_back(wpis(p.plik, p.tag_artist, p.tag_title, p.dlugosc_pliku));
        lista.push_back(utwor(p.artist, p.title, p.dlugosc));
    }
    // Results keep the order and size of the list, with an empty place where nothing was found, so
    // index i refers to the same track in both.
    const auto razem = classify_tracks(lista, indeks);
    ASSERT_EQ(razem.size(), lista.size());
    for (std::size_t i = 0; i < lista.size(); ++i) {
        SCOPED_TRACE(lista[i].artist + " - " + lista[i].title);
        const auto sam = classify_track(lista[i], indeks);
        // Has to stop the test on a mismatch, since razem[i] is dereferenced as soon as sam holds
        // a value.
        ASSERT_EQ(razem[i].has_value(), sam.has_value());
        if (!sam) continue;
        EXPECT_EQ(razem[i]->path, sam->path);
        // The comparison is exact on purpose: skipping files may save work but must not change the
        // arithmetic.
        EXPECT_EQ(razem[i]->score, sam->score);
        EXPECT_EQ(razem[i]->reason, sam->reason);
        EXPECT_EQ(lane(razem[i]), lane(sam));
    }
}

TEST(Dopasowanie, VerdictOutranksScoreAndLength) {
    // The second file has exactly the wanted 200 s and shares the words "artist" and "radio", but
    // it is another track. The first is the right track in another mix, 200 s too long, and must
    // still win.
    const std::vector<IndexEntry> indeks = {
        wpis("/m/Artist - Flashback (Extended Mix).flac", "", "", 400.0),
        wpis("/m/Artist - Flash Radio.flac", "", "", 200.0),
        wpis("/m/Other - Something Else.flac", "", "", 200.0),
    };
    const auto k = classify_track(utwor("Artist", "Flashback (Radio Edit)", 200.0), indeks);
    ASSERT_TRUE(k);
    EXPECT_EQ(k->path, "/m/Artist - Flashback (Extended Mix).flac");
    EXPECT_EQ(lane(k), "version");
    // These two flags together give the "version" lane: the track is right, the mix is not.
    EXPECT_TRUE(k->same_track);
    EXPECT_FALSE(k->same_version);
    // The gap between the file's 400 s and the wanted 200 s.
    EXPECT_EQ(k->duration_delta, 200.0);
    EXPECT_EQ(k->file_duration, 400.0);
}

TEST(Dopasowanie, TiesGoToTheBetterFormatThenThePath) {
    const auto t = utwor("Artist", "Song", 300.0);
    // Both files are one second away from 300, on opposite sides, so length cannot decide. FLAC
    // wins although it is listed second.
    EXPECT_EQ(classify_track(t, {wpis("/m/Artist - Song.mp3", "", "", 301.0), wpis("/m/Artist - Song.flac", "", "", 299.0)})->path,
              "/m/Artist - Song.flac");
    // Either listing order gives the same file.
    for (bool odwrotnie : {false, true}) {
        // Everything but the folder is equal here, and the path that sorts later wins.
        std::vector<IndexEntry> indeks = {wpis("/a/Artist - Song.mp3", "", "", 300.0), wpis("/b/Artist - Song.mp3", "", "", 300.0)};
        if (odwrotnie) std::swap(indeks[0], indeks[1]);
        EXPECT_EQ(classify_track(t, indeks)->path, "/b/Artist - Song.mp3");
    }
}

TEST(Dopasowanie, TokenScoreAndEmptyEntries) {
    const auto k = classify_track(utwor("Artist", "Song (Extended Mix)", 300.0), {wpis("/m/Artist - Song (Extended Mix).mp3", "", "", 301.0)});
    ASSERT_TRUE(k);
    // Overlap 1, equal length +0.25, equal mix words +0.1.
    EXPECT_DOUBLE_EQ(k->score, 1.35);
    // The reason gives the plain overlap to two decimals, without the additions for length and mix
    // words.
    EXPECT_EQ(k->reason, "overlap=1.00");
    EXPECT_DOUBLE_EQ(k->identity, 1.0);
    // With the mix words left aside, {artist, song} and {artist, tune} share one word of three.
    // 1/3 - 0.3 is 0.033 after rounding to three decimals. A candidate this weak is still
    // returned, so callers have to look at its lane and not only at whether there is one.
    const auto r = classify_track(utwor("Artist", "Song (Extended Mix)"), {wpis("/m/Artist - Tune (Dub).mp3", "", "", nullopt)});
    // Overlap 1/3, disjoint mix words -0.3.
    EXPECT_DOUBLE_EQ(r->score, 0.033);
    EXPECT_EQ(r->reason, "overlap=0.33");
    // One of the two wanted words, "artist", is in the file; "song" is not.
    EXPECT_DOUBLE_EQ(r->identity, 0.5);

    // A track that leaves no words after normalisation has no candidate at all, and lane reads
    // such an empty result as "missing".
    EXPECT_FALSE(classify_track(utwor("", "!!!"), {wpis("/m/Artist - Song.mp3", "", "", nullopt)}));
    EXPECT_EQ(lane(nullopt), "missing");
    // The same holds for a file whose stem has no words: it is never offered, even as the only
    // entry.
    EXPECT_FALSE(classify_track(utwor("Artist", "Song"), {wpis("/m/---.mp3", "", "", nullopt)}));
}

TEST(Dopasowanie, NameKnownOnlyByItsPath) {
    struct P {
        const char* title;
        const char* sciezka;
        Dl dlugosc;
        // 2 means the same version, 1 the same track in another version, 0 no match.
        int werdykt;
    };
    for (const auto& p : std::initializer_list<P>{
             {"Song", R"(@@user\Music\Artist\Album\01 - Song.flac)", nullopt, 2},
             {"Song", "@@user/Music/Artist/Album/1-01 Song.flac", 301.0, 2},
             {"Song (Radio Edit)", R"(Music\Artist - Album (2010)\02 - Song (Extended Mix).mp3)", nullopt, 1},
             {"Song", R"(Music\Other\Other - Song.mp3)", nullopt, 0},
             {"Song", R"(Music\Downloads\Song.mp3)", 301.0, 2},
             {"Song", R"(Music\Downloads\Song.mp3)", nullopt, 0},
             {"Song", R"(Music\Downloads\Other Song.mp3)", 300.0, 0},
         }) {
        SCOPED_TRACE(p.sciezka);
        // The wanted track is always by "Artist" and 300 s long. Both kinds of slash separate
        // folders, and a folder may supply the artist. Downloads names nobody, so Song.mp3 there
        // counts only with a known, agreeing length: 301 gives 2, none gives 0. Equal length does
        // not rescue "Other Song", whose extra word makes it a different name.
        EXPECT_EQ(verdict_for_name(utwor("Artist", p.title, 300.0), p.sciezka, p.dlugosc), p.werdykt);
    }
}

TEST(Dopasowanie, TitleParts) {
    // Every mix word must also be a version hint; a word added only to MIX_WORDS fails here.
    for (const auto& m : MIX_WORDS) EXPECT_TRUE(_VERSION_HINTS.contains(m)) << m;
    struct P {
        const char* title;
        // core, extra and ver hold normalised words, while feat keeps the guest's name as it was
        // written.
        std::vector<std::string> core, extra, ver, feat;
    };
    for (const auto& p : std::initializer_list<P>{
             {"Song (Original Mix)", {"song"}, {}, {"original", "mix"}, {}},
             {"Song [feat. Guest] (Mark Knight Remix)", {"song"}, {}, {"mark", "knight", "remix"}, {"Guest"}},
             {"Song - Radio Edit - feat. Guest", {"song"}, {}, {"radio", "edit"}, {"Guest"}},
             {"Song ft. Guest", {"song"}, {}, {}, {"Guest"}},
             {"Song (Part II) (www.site.com)", {"song"}, {"part", "ii"}, {}, {}},
             {"Song Extended Mix", {"song"}, {}, {"extended", "mix"}, {}},
             {"Remix", {"remix"}, {}, {}, {}},
             {"Don't Stop (Instr)", {"dont", "stop"}, {}, {"instrumental"}, {}},
             {"Song ((Dub))", {"song"}, {}, {"dub"}, {}},
         }) {
        SCOPED_TRACE(p.title);
        // Version words are recognised in brackets, after a dash or simply at the end, as in "Song
        // Extended Mix". A title that is nothing but "Remix" keeps it as core, so core does not
        // end up empty. "Part II" goes to extra because it tells tracks apart without being a mix,
        // a web address is dropped, and "Instr" is written out as "instrumental".
        const auto t = _parse_title(p.title);
        EXPECT_EQ(t.core, p.core);
        EXPECT_EQ(t.extra, p.extra);
        EXPECT_EQ(t.ver, p.ver);
        EXPECT_EQ(t.feat, p.feat);
    }
}

TEST(Dopasowanie, ArtistNamesAndFileNames) {
    // DJ and MC are dropped only as separate words, and the guest marker does not cut Ftampa or
    // Featurecast. The second DJ Shadow adds nothing, the names keep their order of appearance,
    // and Ño is reduced to "no".
    EXPECT_EQ(_artist_names("DJ Shadow feat. MC Guest & Ftampa, Featurecast x Ño vs. DJ Shadow"),
              (std::vector<Zbior>{{"shadow"}, {"guest"}, {"ftampa"}, {"featurecast"}, {"no"}}));
    struct P {
        const char* nazwa;
        const char* artist;
        const char* title;
    };
    for (const auto& p : std::initializer_list<P>{
             {"03. Vazivad - Speeding", "Vazivad", "Speeding"},
             {"1-01 Artist - Song", "Artist", "Song"},
             {"8A - 124 - Artist - Song", "Artist", "Song"},
             {"Artist_-_Song_-_Dub", "Artist", "Song - Dub"},
             {"Song", "", "Song"},
             {"4B - Pick It Up", "4B", "Pick It Up"},
         }) {
        // Track numbers and a leading key with tempo are removed first, and underscores count as
        // blanks. The first dash then separates artist from title, so a later one stays in "Song -
        // Dub". With "4B - Pick It Up" the part that looks like a key is kept, because it is the
        // only possible artist. Without a dash the artist is empty.
        const auto w = _split_stem(p.nazwa);
        EXPECT_EQ(w.artist, p.artist) << p.nazwa;
        EXPECT_EQ(w.title, p.title) << p.nazwa;
    }
}

TEST(Dopasowanie, IndexOfARealFolderReadsTagsOnceAndSkipsSetCopies) {
    testy::KatalogTestowy kat;
    std::filesystem::create_directories(kat / "Setowy");
    // The name "a" says nothing, so this file can be found only through its tags. The next one is
    // the opposite: it has no tags and is known only by its name.
    testy::ffmpeg(kat / "a.flac", testy::metadane("Artist", "Song (Extended Mix)"), 3.0);
    testy::ffmpeg(kat / "Other - Thing.mp3", {}, 2.0);
    // Has to come after a.flac is made and the folder exists. It copies the tags too, so the copy
    // would compete with the original if it were indexed.
    std::filesystem::copy_file(kat / "a.flac", kat / "Setowy" / "01 Artist - Song.flac");
    testy::zapisz_tekst(kat / "Setowy" / "_korvana.json", "{}");

    // The same two caches go to every call below, so whatever they hold is shared by the index and
    // the single-file checks.
    PamieciBiblioteki p;
    const auto indeks = library_index(p.uklady, p.opisy, kat.sciezka());
    // Three audio files exist, but the copy in the folder with _korvana.json is left out.
    ASSERT_EQ(indeks.size(), 2u);
    const auto k = classify_track(utwor("Artist", "Song (Radio Edit)"), indeks);
    ASSERT_TRUE(k);
    EXPECT_EQ(std::filesystem::path(k->path).filename(), "a.flac");
    EXPECT_EQ(lane(k), "version");
    ASSERT_TRUE(k->file_duration);
    // The length is measured from the encoded file, hence the tolerance.
    EXPECT_NEAR(*k->file_duration, 3.0, 0.1);
    EXPECT_EQ(lane(classify_track(utwor("Other", "Thing", 2.0), indeks)), "auto");

    const auto s = score_file(p.opisy, utwor("Artist", "Song (Extended Mix)", 3.0), kat / "a.flac");
    EXPECT_TRUE(s.same_version);
    // Paths named directly are indexed even inside the set folder that library_index passes over.
    // The title comes from the tags, which know the mix, and not from the file name, which does
    // not.
    EXPECT_EQ(index_paths(p.opisy, {kat / "Setowy" / "01 Artist - Song.flac"}).front().title, "Song (Extended Mix)");
    EXPECT_TRUE(best_match(p.uklady, p.opisy, utwor("Artist", "Song (Extended Mix)"), kat.sciezka()));
    // Another version is refused by default, however low the required score.
    EXPECT_FALSE(best_match(p.uklady, p.opisy, utwor("Artist", "Song (Radio Edit)"), kat.sciezka(), 0.1));
    // The last argument admits other versions, but the minimum score still applies: this pair
    // reaches 0.1 and, in the next check, falls short of 0.6.
    EXPECT_TRUE(best_match(p.uklady, p.opisy, utwor("Artist", "Song (Radio Edit)"), kat.sciezka(), 0.1, true));
    EXPECT_FALSE(best_match(p.uklady, p.opisy, utwor("Artist", "Song (Radio Edit)"), kat.sciezka(), 0.6, true));
}

}  // namespace
}  // namespace korvana::playlisty
