/*
 * Checks that musical keys written in many notations are read as one key and written back.
 * tonacja_camelot turns free text into Camelot notation, and tonacja_rekordbox into a short name;
 * both give nullopt for text that is no key. Tonacja pairs a pitch class, counted in semitones
 * from C, with a minor flag, so {9, true} is A minor. parsuj_tonacje reads back what its four
 * printing methods write.
 */
#include "korvana/biblioteka/tonacja.h"

#include <gtest/gtest.h>

namespace korvana {
namespace {

TEST(Tonacja, KazdyZapisKlucza) {
    // The limit is 400 bytes: 3 + 397 is still read and 3 + 398 is refused, though both begin with
    // a valid 8A.
    const std::string dlugi_400 = "8A/" + std::string(397, 'x');
    const std::string dlugi_401 = "8A/" + std::string(398, 'x');
    // Open Key numbers lie seven steps from Camelot ones: 10m gives 10 + 7 - 12 = 5, so 5A, and 1d
    // gives 8B. Names for the same pitch meet, as E# and F do in 7B. In a text of several parts
    // one readable part is enough, so "x; 9A" gives 9A.
    struct {
        std::optional<std::string> wejscie;
        std::optional<std::string> camelot;
    } przypadki[] = {
        {"08a", "8A"},
        {"8 A", "8A"},
        {"10m", "5A"},
        {"1d", "8B"},
        {"Am", "8A"},
        {"A minor", "8A"},
        {"Bbm", "3A"},
        {"F", "7B"},
        {"C major", "8B"},
        {"Ebm", "2A"},
        {"E#", "7B"},
        {"AM", "8A"},  // a lone upper-case M is minor too
        {"8A/Am", "8A"},
        {"Am - 8A", "8A"},
        {"eyJrZXkiOiI4QiJ9", "8B"},  // Base64 of {"key":"8B"}
        {"H", std::nullopt},
        {"13A", std::nullopt},
        {dlugi_401, std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        // Beyond the examples: spacing, padding-free Base64, other spellings.
        {dlugi_400, "8A"},
        {"  A\u00a0\u00a0minor ", "8A"},
        {"eyJrZXkiOiAiQW0iLCAiZW5lcmd5IjogNn0", "8A"},  // {"key": "Am", "energy": 6} without its "="
        {"eyJrIjoxfQ==", std::nullopt},                  // an object without `key`
        {"eyJ!!!", std::nullopt},
        {"Db", "3B"},
        {"C#", "3B"},
        {"Gb Major", "2B"},
        {"B#", "8B"},
        {"Cb", "1B"},
        {"F♯ moll", "11A"},
        {"12b", "12B"},
        {"12m", "7A"},
        {"?", std::nullopt},
        {"Am-8A", std::nullopt},  // a hyphen without blanks does not separate
        {"x; 9A", "9A"},
    };
    for (const auto& p : przypadki) {
        // Cut to 40 characters so that the 400-byte rows do not flood a failure report.
        SCOPED_TRACE(p.wejscie.value_or("<null>").substr(0, 40));
        EXPECT_EQ(tonacja_camelot(p.wejscie), p.camelot);
    }
}

TEST(Tonacja, NazwaDlaRekordboxa) {
    // The short names use sharps only: Ebm comes back as D#m.
    struct {
        std::string wejscie;
        std::optional<std::string> nazwa;
    } przypadki[] = {
        {"8A", "Am"}, {"8B", "C"}, {"1A", "G#m"}, {"2B", "F#"}, {"Ebm", "D#m"}, {"3A", "A#m"}, {"H", std::nullopt},
    };
    for (const auto& p : przypadki) EXPECT_EQ(tonacja_rekordbox(p.wejscie), p.nazwa) << p.wejscie;
}

// Every notation a key is written in, for all 24 keys, reads back as that key.
TEST(Tonacja, KazdaNotacjaWracaDoTejSamejTonacji) {
    // The last two rows hold pitch classes outside 0 to 11: -3 wraps to 9 and 18 to 6. A plain C++
    // remainder would leave -3 negative.
    struct {
        Tonacja t;
        const char *camelot, *open_key, *krotka, *dluga;
    } przypadki[] = {
        {{9, true}, "8A", "1m", "Am", "A minor"},     {{0, false}, "8B", "1d", "C", "C major"},
        {{8, true}, "1A", "6m", "G#m", "G# minor"},   {{11, false}, "1B", "6d", "B", "B major"},
        {{6, false}, "2B", "7d", "F#", "F# major"},   {{1, true}, "12A", "5m", "C#m", "C# minor"},
        {{-3, true}, "8A", "1m", "Am", "A minor"},    {{18, false}, "2B", "7d", "F#", "F# major"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.camelot);
        EXPECT_EQ(p.t.camelot(), p.camelot);
        EXPECT_EQ(p.t.open_key(), p.open_key);
        EXPECT_EQ(p.t.krotka(), p.krotka);
        EXPECT_EQ(p.t.dluga(), p.dluga);
    }
    // Twelve pitch classes in two modes, each in four notations, make 96 readings.
    for (int pc = 0; pc < 12; ++pc)
        for (bool moll : {false, true}) {
            const Tonacja t{pc, moll};
            for (const auto& zapis : {t.camelot(), t.open_key(), t.krotka(), t.dluga()})
                EXPECT_EQ(parsuj_tonacje(zapis), t) << zapis;
        }
}

}  // namespace
}  // namespace korvana
