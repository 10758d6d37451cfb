// Identity keys and file-name rules: pure functions, no files touched.
#include <gtest/gtest.h>

#include "korvana/biblioteka/tagi.h"

namespace korvana {

// GoogleTest finds PrintTo by argument-dependent lookup, so it stands outside the unnamed
// namespace. The words artist and song with version extended print as {artist song | extended}.
void PrintTo(const KluczUtworu& k, std::ostream* o) {
    *o << "{";
    for (const auto& s : k.rdzen) *o << s << " ";
    *o << "|";
    for (const auto& s : k.wersja) *o << " " << s;
    *o << "}";
}

namespace {

using Opt = std::optional<std::string>;

TEST(KluczUtworu, TabelaPrzypadkow) {
    struct Przypadek {
        std::string plik;
        Opt artist, title;
        std::optional<KluczUtworu> klucz;
    };
    // The first group of a key holds the words of artist and title together, regardless of which
    // came first: "Other - Name" gives name and other. The second group holds the version words.
    // Original and mix add nothing, so "(Original Mix)" gets the same key as no bracket at all,
    // while "(Club Mix)" keeps club. A nullopt means no key: tags made only of version words, such
    // as Dub and VIP, leave nothing to identify the track by.
    const std::vector<Przypadek> przypadki = {
        {"Artist - Song (Extended Mix).flac", "Artist", "Song", KluczUtworu{{"artist", "song"}, {"extended"}}},
        {"Artist - Song (Radio Edit).flac", "Artist", "Song", KluczUtworu{{"artist", "song"}, {"edit", "radio"}}},
        {"Artist - Song (Club Mix).mp3", "Artist", "Song", KluczUtworu{{"artist", "song"}, {"club"}}},
        {"Artist - Song.mp3", "Artist", "Song", KluczUtworu{{"artist", "song"}, {}}},
        {"Artist - Song (Original Mix).mp3", "Artist", "Song", KluczUtworu{{"artist", "song"}, {}}},
        // Untagged: the cleaned name, without track number or site junk.
        {"/a/01 - Artist - Song [www.zippy.com].mp3", std::nullopt, std::nullopt,
         KluczUtworu{{"artist", "song"}, {}}},
        // One tag only counts as untagged.
        {"x/Other - Name.mp3", "Artist", std::nullopt, KluczUtworu{{"name", "other"}, {}}},
        {"x/Other - Name.mp3", "  ", "Song", KluczUtworu{{"name", "other"}, {}}},
        {"Extended Mix.flac", std::nullopt, std::nullopt, std::nullopt},
        {"Remix Edit.flac", "Dub", "VIP", std::nullopt},
        {"---.mp3", std::nullopt, std::nullopt, std::nullopt},
        // Non-Latin titles have words (and a key) of their own.
        {"Кино - Группа крови.mp3", std::nullopt, std::nullopt, KluczUtworu{{"группа", "кино", "крови"}, {}}},
        {"x.flac", "坂本龍一", "戦場のメリークリスマス (Remix)", KluczUtworu{{"坂本龍一", "戦場のメリークリスマス"}, {"remix"}}},
        {"ワン.flac", std::nullopt, std::nullopt, KluczUtworu{{"ワン"}, {}}},
        {"x.flac", "!!!", "???", std::nullopt},
        // A title without words gives no key, even with a known artist.
        {"x.flac", "Artist", "???", std::nullopt},
        {"x.flac", "Artist", "(Extended Mix)", std::nullopt},
        {"Artist - !!!.mp3", std::nullopt, std::nullopt, std::nullopt},
        {"Artist - Кино.mp3", std::nullopt, std::nullopt, KluczUtworu{{"artist", "кино"}, {}}},
    };
    for (const auto& p : przypadki) EXPECT_EQ(klucz_utworu(p.plik, p.artist, p.title), p.klucz) << p.plik;

    // Different scripts never collapse into the same key.
    EXPECT_NE(klucz_utworu("a.mp3", "Кино", "Звезда"), klucz_utworu("b.mp3", "Кино", "Кукушка"));
}

TEST(NazwaKopii, TabelaPrzypadkow) {
    // A copy mark closes the stem: a blank and a number in parentheses, or an underscore and a
    // long run of digits. Six digits are enough (Song_123456) and five are not, which also keeps a
    // year such as Song_2024 from counting. The mark must be in the file's own name, so "dir
    // (1)/Song.mp3" is no copy.
    const std::vector<std::pair<std::string, bool>> przypadki = {
        {"Song (1).mp3", true},       {"Song(1).mp3", false},          {"Song_2024.mp3", false},
        {"Song_639242269261972010.flac", true}, {"Song_123456.flac", true}, {"Song_12345.flac", false},
        {"Song (12).flac", true},     {"Song (a).flac", false},        {"Песня (2).mp3", true},
        {"dir (1)/Song.mp3", false},
    };
    for (const auto& [plik, kopia] : przypadki) EXPECT_EQ(nazwa_kopii(plik), kopia) << plik;
}

TEST(CleanStem, TabelaPrzypadkow) {
    // A leading track number goes together with its separator ("03 - ", "12. "), but the four
    // digits of "1999 - Prince" stay. Brackets with a site, a bit rate or a promo mark are
    // dropped, while "(Original Mix)" is kept because it names a version. Percent escapes are
    // decoded only when the result is valid UTF-8: %C3%A9 becomes é, but %FF%FE leaves the text as
    // it was.
    const std::vector<std::pair<std::string, std::string>> przypadki = {
        {"03 - Artist - Title + FREE DOWNLOAD", "Artist - Title"},
        {"Artist - Title [www.site.com]", "Artist - Title"},
        {"Artist - Title (320 kbps)", "Artist - Title"},
        {"Artist - Title (Promo)", "Artist - Title"},
        {"Artist - Title (Original Mix)", "Artist - Title (Original Mix)"},
        {"Artist - Title musicblog.ru", "Artist - Title"},
        {"Artist%20-%20Title", "Artist - Title"},
        {"Artist%20-%20Caf%C3%A9", "Artist - Café"},
        {"Bad%FF%FE name", "Bad%FF%FE name"},
        {"12. Artist - Title", "Artist - Title"},
        {"1999 - Prince", "1999 - Prince"},
        {"Artist - Title free download", "Artist - Title"},
        {"Artist  -  Title ()", "Artist - Title"},
        {"_-Artist - Title-_", "Artist - Title"},
        {"07 - Кино - Группа крови [zaycev.net]", "Кино - Группа крови"},
        {"", ""},
    };
    for (const auto& [wej, wyj] : przypadki) EXPECT_EQ(clean_stem(wej), wyj) << wej;
}

TEST(BareTitle, TabelaPrzypadkow) {
    // The version or noise goes together with what follows it, so "Title [VIP] Bootleg" and "Title
    // remastered 2011" both end as "Title". A title that is nothing but a version word becomes
    // empty, and callers have to expect that.
    const std::vector<std::pair<std::string, std::string>> przypadki = {
        {"Title (Some Remix)", "Title"},
        {"Title [VIP] Bootleg", "Title"},
        {"Title Official Video", "Title"},
        {"Title remastered 2011", "Title"},
        {"Title HQ audio", "Title"},
        {"Masterpiece", "Masterpiece"},
        {"Remix", ""},
    };
    for (const auto& [wej, wyj] : przypadki) EXPECT_EQ(_bare_title(wej), wyj) << wej;
}

TEST(NameCandidates, TabelaPrzypadkow) {
    using L = std::vector<ArtystaTytul>;
    // The split is at the first " - ", so "Artist - Title - Part 2" keeps "Title - Part 2" whole.
    // A version in brackets adds a second candidate with the bare title. Without a separator the
    // words are divided by position: W1 W2 W3 W4 is cut after the first word and then after the
    // second, three words only after the first, and two words give nothing. The vectors are
    // compared in order, so the sequence of candidates is part of the contract.
    const std::vector<std::pair<std::string, L>> przypadki = {
        {"Artist - Title (Some Remix)", {{"Artist", "Title (Some Remix)"}, {"Artist", "Title"}}},
        {"Artist - Title", {{"Artist", "Title"}}},
        {"Artist - Title - Part 2", {{"Artist", "Title - Part 2"}}},
        {"01 - Artist - Title [www.x.com]", {{"Artist", "Title"}}},
        {"W1 W2 W3 W4", {{"W1", "W2 W3 W4"}, {"W1 W2", "W3 W4"}}},
        {"W1 W2 W3", {{"W1", "W2 W3"}}},
        {"W1 W2 (Remix)", {{"W1", "W2"}}},
        {"Two Words", {}},
        {"- Title", {}},
        {"Кино Группа крови", {{"Кино", "Группа крови"}}},
        {"[www.site.com]", {}},
    };
    for (const auto& [nazwa, oczekiwane] : przypadki) EXPECT_EQ(name_candidates(nazwa), oczekiwane) << nazwa;
}

TEST(Identity, TagiUzupelnianeZNazwy) {
    // Each empty tag is filled on its own. For "X - Y - Z" with title T only the artist X is taken
    // from the name. A name without a separator serves whole as the title.
    EXPECT_EQ(_identity("/a/X - Y.mp3", "A", "T"), (ArtystaTytul{"A", "T"}));
    EXPECT_EQ(_identity("/a/X - Y - Z.mp3", "", "T"), (ArtystaTytul{"X", "T"}));
    EXPECT_EQ(_identity("/a/X - Y.mp3", "", ""), (ArtystaTytul{"X", "Y"}));
    EXPECT_EQ(_identity("/a/Song.mp3", "A", ""), (ArtystaTytul{"A", "Song"}));
}

TEST(Wszystkie, LaczyWartosci) {
    // Values are trimmed before they are compared, so " A " and "A" count once. Blank ones are
    // skipped, and the order of first appearance is kept.
    EXPECT_EQ(_wszystkie({" A ", "B", "A", "", "  "}), "A, B");
    EXPECT_EQ(_wszystkie({"  Solo "}), "Solo");
    EXPECT_EQ(_wszystkie({}), "");
}

TEST(MmSs, Zaokragla) {
    // Rounding comes before the split into minutes: 59.6 becomes 60 and prints as 1:00, not 0:60.
    // Minutes do not roll over into hours, so 3725 s is 62 * 60 + 5, or 62:05.
    EXPECT_EQ(_mm_ss(75.4), "1:15");
    EXPECT_EQ(_mm_ss(std::nullopt), "0:00");
    EXPECT_EQ(_mm_ss(59.6), "1:00");
    EXPECT_EQ(_mm_ss(3725.0), "62:05");
}

TEST(MimeObrazu, Sygnatury) {
    EXPECT_EQ(mime_obrazu("\x89PNG\r\n\x1A\nxxxx"), "image/png");
    EXPECT_EQ(mime_obrazu("GIF89a"), "image/gif");
    // The size field holds zero bytes, so the length is given: 4 for RIFF, 4 for the size, 4 for
    // WEBP and 4 for "VP8 " make 16. A plain literal would end at the first zero.
    EXPECT_EQ(mime_obrazu(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
    EXPECT_EQ(mime_obrazu("\xFF\xD8\xFF"), "image/jpeg");
    // JPEG is also the answer when no signature matches, even for empty data.
    EXPECT_EQ(mime_obrazu(""), "image/jpeg");
}

}  // namespace
}  // namespace korvana
