/*
 * Reduces text to folded words that can be compared, and holds the word tables that sort those
 * words into version notes, junk and names. Text passes through one chain: apostrophes go first,
 * slowa_tekstu cuts the rest into words, synonyms are swapped in, and _words then drops NOISE.
 * Artist credits are first cut at separators and each piece goes down the same chain. The tables
 * are constants shared with the title parser, which looks up words that already had their synonyms
 * replaced.
 */
#include "korvana/playlisty/matcher_slowa.h"

#include <algorithm>
#include <map>

#include "korvana/playlisty/matcher_czesci.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::playlisty {

// MIX_WORDS spelled out again: a table built from another file's table at
// start-up could be read before that one exists.
const Slowa _VERSION_HINTS = {
    "dub",    "rmx",      "vip",      "club",      "edit",     "radio",   "remix",   "rework",  "bootleg",
    "acapella", "extended", "instrumental", "mix",  "version",  "remaster", "remastered", "live", "acoustic",
    "unplugged", "demo",   "reprise",  "karaoke",   "original", "mono",    "stereo",  "edition", "intro",
    "outro",  "flip",     "mashup",   "remake",    "session",  "sessions", "rerecorded", "mixed", "single",
    "album",  "explicit", "clean",    "deluxe",    "anniversary", "vocal", "short",   "remixed"};
const Slowa _GENERIC_VER = {"original", "mix",      "version",  "album",   "single",  "remaster",   "remastered",
                            "mono",     "stereo",   "explicit", "clean",   "digital", "edition",    "deluxe",
                            "bonus",    "track",    "anniversary", "expanded", "special", "re",     "master",
                            "mastered", "lp",       "from",     "the",     "and",     "of",         "a",
                            "with",     "by",       "in",       "on",      "official", "audio",     "remasterd",
                            "feat",     "ft",       "featuring"};
const Slowa _LENGTH_VER = {"cut", "club", "edit", "full", "inch", "long", "radio", "short", "length", "extended"};
// These count as junk only together: _klasyfikuj drops a text when all its significant words are
// listed here. That test runs before the version test, so a lone "explicit" or "clean" can be
// dropped although _VERSION_HINTS holds it too.
const Slowa _JUNK_WORDS = {"m",     "v",     "4k",    "hd",       "hq",    "mv",     "com",    "net",
                           "org",   "www",   "audio", "clean",    "lyric", "video",  "lyrics", "explicit",
                           "official", "visualiser", "visualizer"};
// One of these is enough to drop a whole bracket, whatever else it says.
const Slowa _JUNK_MARKERS = {"com", "net", "org", "www", "lyric", "video", "lyrics", "visualiser", "visualizer"};
// The version words that count even bare at the end of a title. "live" is left out, so "Song Live"
// keeps it as a title word while "Song (Live)" makes it a version note.
const Slowa _TRAIL_VER = {"dub",     "mix",    "rmx",      "vip",      "club",     "edit",     "radio",       "remix",
                          "rework",  "bootleg", "version", "acapella", "extended", "original", "instrumental"};
const Slowa _ARTIST_NOISE = {"dj", "mc"};
const Slowa _NOT_ARTISTS = {"va",          "ost", "unknown", "various", "soundtrack", "compilation", "v.a.",
                            "unknown artist", "various artists"};

namespace {

// Looked up once per word, so a value must be a final spelling and not itself a key. The values
// are also the spellings the version tables need: "rmx" is recognised as "remix".
const std::map<std::string, std::string, std::less<>> SYNONYMS = {
    {"rmx", "remix"},          {"remixed", "remix"}, {"accapella", "acapella"},
    {"acappella", "acapella"}, {"instr", "instrumental"}, {"ext", "extended"}};

// Apostrophe, right single quotation mark, grave and acute accent: removed so
// that "don't" and "dont" meet.
std::string _bez_apostrofow(std::string_view tekst) {
    std::string s;
    s.reserve(tekst.size());
    for (std::size_t i = 0; i < tekst.size(); ++i) {
        // Unsigned, because a plain char may be negative and would then never equal 0xC2 or 0xE2.
        const auto c = static_cast<unsigned char>(tekst[i]);
        if (c == '\'' || c == '`') continue;
        // The length checks keep a sequence cut off at the end of the text from being read past;
        // its bytes are copied as they are.
        if (c == 0xC2 && i + 1 < tekst.size() && static_cast<unsigned char>(tekst[i + 1]) == 0xB4) {
            ++i;
            continue;
        }
        if (c == 0xE2 && i + 2 < tekst.size() && static_cast<unsigned char>(tekst[i + 1]) == 0x80 &&
            static_cast<unsigned char>(tekst[i + 2]) == 0x99) {
            i += 2;
            continue;
        }
        s.push_back(tekst[i]);
    }
    return s;
}

}  // namespace

bool _same_digits(std::string_view slowo) {
    // The empty test matters: all_of over nothing is true, and an empty word would pass as a
    // number.
    return !slowo.empty() && std::all_of(slowo.begin(), slowo.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string> _raw_words(std::string_view tekst) {
    auto slowa = slowa_tekstu(_bez_apostrofow(tekst));
    for (auto& s : slowa)
        if (auto it = SYNONYMS.find(s); it != SYNONYMS.end()) s = it->second;
    return slowa;
}

std::vector<std::string> _words(std::string_view tekst) {
    auto slowa = _raw_words(tekst);
    std::erase_if(slowa, [](const std::string& s) { return NOISE.contains(s); });
    return slowa;
}

std::vector<Zbior> _artist_names(std::string_view artysta) {
    // Guest markers count only as whole words: "Ftampa" and "Featurecast" are names.
    static const Wyrazenie SEPARATOR(
        R"(\s*(?:[,;&/+]|\bfeat\b\.?|\bft\b\.?|\bfeaturing\b|\bvs\b\.?|(?<!\S)x(?!\S)|\bwith\b)\s*)", true);
    // Punctuation cuts without spaces around it, but "x" must stand alone, so "Foo x Bar" gives
    // two names and "Xavier" one.
    const std::string podzielony = SEPARATOR.zamien(artysta, "\x1f");
    std::vector<Zbior> imiona;
    std::size_t poczatek = 0;
    // "<=" lets an empty last piece through harmlessly; after the final piece poczatek is size +
    // 1, which ends the loop.
    while (poczatek <= podzielony.size()) {
        auto koniec = podzielony.find('\x1f', poczatek);
        if (koniec == std::string::npos) koniec = podzielony.size();
        Zbior imie;
        for (auto& w : _words(std::string_view(podzielony).substr(poczatek, koniec - poczatek)))
            if (!_ARTIST_NOISE.contains(w) && !_same_digits(w)) imie.insert(std::move(w));
        // A piece made only of "dj", numbers or noise leaves no name, and a repeated one is kept
        // once: "Foo & Bar feat. Foo" gives {foo}, {bar}.
        if (!imie.empty() && std::find(imiona.begin(), imiona.end(), imie) == imiona.end())
            imiona.push_back(std::move(imie));
        poczatek = koniec + 1;
    }
    return imiona;
}

Zbior _artist_words(std::string_view artysta) {
    Zbior wynik;
    for (auto& imie : _artist_names(artysta)) wynik.merge(imie);
    return wynik;
}

}  // namespace korvana::playlisty
