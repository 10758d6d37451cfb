/*
 * Reads pasted track lists and checks the result at two levels. split_artist_title is tried on
 * single lines, where nullopt means that no artist and title could be told apart. from_text is
 * tried on whole texts: lines that split become tracks, and repeats, lines not understood and
 * input past the limits are reported in uwagi.
 */
#include <gtest/gtest.h>

#include "korvana/playlisty/importers.h"
#include "korvana/playlisty/importers_wspolne.h"

namespace korvana::playlisty {
namespace {

// Leading numbers and times are removed in any mixture the rows show, but "1234 - " stays because
// it is read as an artist. A hyphen without spaces splits "Artist-Title", yet neither "Track-01"
// nor "Jay-Z-Song" with its two hyphens. The "by" form puts the title first.
TEST(PodzialLinii, TracklistLinesGiveArtistAndTitle) {
    struct Przypadek {
        const char* linia;
        std::optional<std::pair<std::string, std::string>> wynik;
    };
    using P = std::pair<std::string, std::string>;
    // A closing square bracket is dropped as a label unless it names a version, such as [VIP] or
    // [Re-Edit]. It also stays when nothing else would be left as the title.
    for (const auto& [linia, wynik] : std::initializer_list<Przypadek>{
             {"01. Artist - Title", P{"Artist", "Title"}},
             {"[0:23:45] Artist – Title (Extended Mix)", P{"Artist", "Title (Extended Mix)"}},
             {"  (5:56)   3) Artist — Title  ", P{"Artist", "Title"}},
             {"1:02:03 12] 0:15 Artist - Title", P{"Artist", "Title"}},
             {"Dura-Devare Devad - Oxygene", P{"Dura-Devare Devad", "Oxygene"}},
             {"12 - Artist - Title", P{"Artist", "Title"}},
             {"1234 - Artist - Title", P{"1234", "Artist - Title"}},
             {"Artist - Part One – Part Two", P{"Artist", "Part One - Part Two"}},
             {"Stand By Me", std::nullopt},
             {"Hung Up by Rirurev", P{"Rirurev", "Hung Up"}},
             {"Down by the River", std::nullopt},
             {"Written by One Two Three Four Five Six", std::nullopt},
             {"Artist-Title", P{"Artist", "Title"}},
             {"Track-01", std::nullopt},
             {"Jay-Z-Song", std::nullopt},
             {"Artist\tTitle\t\t5:56", P{"Artist", "Title - 5:56"}},
             {"Artist - ", std::nullopt},
             {"3. 5:56", std::nullopt},
             {"Artist - Title [Some Label Records]", P{"Artist", "Title"}},
             {"Artist - Title (Original Mix) [LABEL]", P{"Artist", "Title (Original Mix)"}},
             {"Artist - Title [Extended Mix]", P{"Artist", "Title [Extended Mix]"}},
             {"Artist - Title [VIP] [Label]", P{"Artist", "Title [VIP]"}},
             {"Artist - Title [Re-Edit]", P{"Artist", "Title [Re-Edit]"}},
             {"Artist - [Label]", P{"Artist", "[Label]"}},
         }) {
        SCOPED_TRACE(linia);
        EXPECT_EQ(split_artist_title(linia), wynik);
    }
}

std::vector<std::string> _pary(const Lista& l) {
    std::vector<std::string> wynik;
    for (const auto& u : l.utwory) wynik.push_back(u.artist + " | " + u.title);
    return wynik;
}

TEST(ListaTekstowa, CommentsRepeatsAndEveryTrackGetsATextId) {
    // Ten numbered lines give nine tracks, since "a - ONE" repeats "A - One" apart from letter
    // case. Comment and blank lines add no note.
    auto l = from_text(
        "# my set\n"
        "01. A - One\r\n"
        "02. B - Two\n"
        "\n"
        "// warm-up\n"
        "03. C - Three\n"
        "04. D - Four\n"
        "05. E - Five\n"
        "06. a - ONE\n"
        "07. F - Six\n"
        "08. G - Seven\n"
        "09. H - Eight\n"
        "10. I - Nine");
    EXPECT_EQ(l.utwory.size(), 9u);
    EXPECT_EQ(_pary(l).front(), "A | One");
    EXPECT_EQ(l.uwagi, (std::vector<std::string>{"Pominięto 1 powtórzonych utworów."}));
    // The id matches plain "One", so the carriage return that ends this line must not get into the
    // title.
    EXPECT_EQ(l.utwory[0].id, _synth_id("text", "A", "One"));
    EXPECT_FALSE(l.utwory[0].duration_s);
}

TEST(ListaTekstowa, SkippedLinesAreNamedFiveAtMostAndCut) {
    const std::string dluga(70, 'x');
    // Seven of the nine lines are not understood: five are quoted, the long one cut from 70 to 60
    // characters, and two are only counted. Bytes that are not valid UTF-8 become U+FFFD, and
    // their line is still read.
    auto l = from_text("Stand By Me\nA - B\n" + dluga + "\nTrack-01\nq\nw\ne\nr\nArt\xFFist - T\xC3");
    EXPECT_EQ(_pary(l), (std::vector<std::string>{"A | B", "Art\uFFFDist | T\uFFFD"}));
    EXPECT_EQ(l.uwagi, (std::vector<std::string>{"Pominięto 7 linii, których nie rozumiem: „Stand By Me”, „" +
                                                 std::string(60, 'x') +
                                                 "”, „Track-01”, „q”, „w” i 2 innych. Użyj formatu „Artysta - Tytuł”."}));
    EXPECT_EQ(from_text("Stand By Me").uwagi.front(),
              "Pominięto 1 linii, których nie rozumiem: „Stand By Me”. Użyj formatu „Artysta - Tytuł”.");
}

TEST(ListaTekstowa, AHugePasteIsReadOnlyInPartWithANote) {
    struct Przypadek {
        std::string tekst;
        std::vector<std::string> utwory;
        const char* uwaga;
    };
    // The first text passes the line limit, the second a size limit, inside one line of 11 MiB.
    // Its note counts the lines reached, 2, and "Far - Away" is lost in both.
    for (const auto& [tekst, utwory, uwaga] : std::vector<Przypadek>{
             {"A - B\n" + std::string(100'005, '\n') + "Far - Away\n", {"A | B"},
              "Wklejony tekst jest bardzo długi — wczytano pierwsze 100000 linii."},
             {"A - B\n" + std::string(11u << 20, 'a') + "\nFar - Away", {"A | B"},
              "Wklejony tekst jest bardzo długi — wczytano pierwsze 2 linii."},
         }) {
        auto l = from_text(tekst);
        EXPECT_EQ(_pary(l), utwory);
        // Stops here on an empty list, because front() on it would be undefined.
        ASSERT_FALSE(l.uwagi.empty());
        EXPECT_EQ(l.uwagi.front(), uwaga);
    }
}

}  // namespace
}  // namespace korvana::playlisty
