/*
 * Checks how text becomes comparable words and how names are classed by extension. normalize gives
 * an ordered list of folded words, and mix_signature picks the version words out of such a list,
 * so the tests chain the two. format_rank and jest_audio are given bare names that need not exist
 * on disk.
 */
#include "korvana/biblioteka/slowa.h"

#include <gtest/gtest.h>

namespace korvana {
namespace {

using Tokeny = std::vector<std::string>;

TEST(Normalize, TabelaPrzypadkow) {
    struct Przypadek {
        std::string tekst;
        Tokeny tokeny;
    };
    // Filler such as feat, original, mix, the and flac is dropped, but order and repeats stay.
    // Compatibility forms are expanded before the split: № turns into "no", giving no9, and ½
    // falls apart at its fraction slash into 1 and 2. Invalid UTF-8 bytes separate words like
    // punctuation does.
    const std::vector<Przypadek> przypadki = {
        {"Café Nova feat. MC-K - Deep In Love (Original Mix)", {"cafe", "nova", "mc", "k", "deep", "in", "love"}},
        {"Don't Stop", {"don", "t", "stop"}},
        {"The Mix & the Flac", {}},
        {"!!! --- ...", {}},
        {"", {}},
        {"Beyoncé ÖZIL naïve", {"beyonce", "ozil", "naive"}},
        {"song song", {"song", "song"}},
        {"a_b", {"a", "b"}},
        // Letters of every script are word characters; Latin accents and strokes still fold.
        {"Łódź", {"lodz"}},
        {"Straße", {"strasse"}},
        {"Кино - Группа крови", {"кино", "группа", "крови"}},
        {"ДДТ Ёлка", {"ддт", "елка"}},
        // Case folding: final sigma folds like the capital, so both spellings meet.
        {"Μύθος", {"μυθοσ"}},
        {"ΜΥΘΟΣ", {"μυθοσ"}},
        {"坂本龍一 - 戦場のメリークリスマス", {"坂本龍一", "戦場のメリークリスマス"}},
        {"ガガ", {"ガガ"}},
        {"방탄소년단 DNA", {"방탄소년단", "dna"}},
        {"संगीत", {"संगीत"}},
        {"Ｆｕｌｌｗｉｄｔｈ ①", {"fullwidth", "1"}},
        {"Track №9 ½", {"track", "no9", "1", "2"}},
        {std::string("Bad\xFF\xFEUtf"), {"bad", "utf"}},
    };
    for (const auto& p : przypadki) EXPECT_EQ(normalize(p.tekst), p.tokeny) << p.tekst;
}

TEST(MixSignature, WybieraSlowaWersji) {
    EXPECT_EQ(mix_signature(normalize("Song (Extended Mix)")), (Slowa{"extended"}));
    EXPECT_EQ(mix_signature(normalize("Song (Original Mix)")), Slowa{});
    EXPECT_EQ(mix_signature(normalize("Song (Radio Edit) [Club Dub RMX VIP]")),
              (Slowa{"club", "dub", "edit", "radio", "rmx", "vip"}));
    // The result is a set, so a version word written twice counts once.
    EXPECT_EQ(mix_signature(normalize("Song - Remix remix")), (Slowa{"remix"}));
}

TEST(FormatRank, TabelaPrzypadkow) {
    // Rank 5 takes whatever is not ranked by name, including "flac" without a dot and
    // "a.flac.part", where only the last extension counts.
    const std::vector<std::pair<std::string, int>> przypadki = {
        {"A.FLAC", 0}, {"x/a.aiff", 1}, {"a.AIF", 1}, {"a.wav", 2}, {"a.m4a", 3},
        {"a.Mp3", 4},  {"a.opus", 5},   {"a.ogg", 5}, {"flac", 5},  {"a.flac.part", 5},
    };
    for (const auto& [nazwa, ranga] : przypadki) EXPECT_EQ(format_rank(nazwa), ranga) << nazwa;
}

TEST(AudioExt, RozszerzeniaBezWzgleduNaWielkoscLiter) {
    for (std::string n : {"a.flac", "B.MP3", "c.Wav", "d.aiff", "e.m4a", "f.OGG"}) EXPECT_TRUE(jest_audio(n)) << n;
    // This list is not the one format_rank uses: a.aif has rank 1 there but is not audio here.
    for (std::string n : {"a.aif", "a.opus", "flac", "a.mp3.part", ".mp", ""}) EXPECT_FALSE(jest_audio(n)) << n;
    EXPECT_TRUE(SKIP_DIRS.contains("_korvana_kosz"));
}

}  // namespace
}  // namespace korvana
