/*
 * Turns names and tags into comparable word tokens and classifies files by extension. Text passes
 * through _rozloz, which case-folds and decomposes it, and then _tokeny, which drops accents,
 * folds stroked letters and cuts at whatever is not a letter, mark or number. The word sets are
 * matched against tokens folded this way, so their entries must be lower case and without accents.
 */
#include "korvana/biblioteka/slowa.h"

#include <utf8proc.h>

#include <cstdlib>

#include "korvana/wspolne/tekst.h"

namespace korvana {

// Holds the same name as kosz::KOSZ; the two have to change together.
const Slowa SKIP_DIRS = {"_korvana_kosz"};
const Slowa MIX_WORDS = {"dub",     "rmx",    "vip",     "club",     "edit",     "radio",
                         "remix",   "rework", "bootleg", "acapella", "extended", "instrumental"};
// Shares no word with MIX_WORDS, so tokens from normalize still carry everything mix_signature
// looks for.
const Slowa NOISE = {"ft",  "pl",  "and",  "com",  "mix",  "mp3",      "the",
                     "wav", "www", "feat", "flac", "original", "featuring"};

namespace {

char _male_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Only the name is folded, so the ending must be passed in lower case, as in AUDIO_EXT.
bool _konczy_sie(std::string_view nazwa, std::string_view koncowka) {
    if (nazwa.size() < koncowka.size()) return false;
    auto ogon = nazwa.substr(nazwa.size() - koncowka.size());
    for (std::size_t i = 0; i < ogon.size(); ++i)
        if (_male_ascii(ogon[i]) != koncowka[i]) return false;
    return true;
}

// The generic diacritics (acute, grave, caron, breve, ...) that Latin, Greek
// and Cyrillic letters decompose into. Marks of other scripts (Indic vowel
// signs, kana voicing) are part of their letters and stay.
bool _akcent(utf8proc_int32_t z) {
    return (z >= 0x0300 && z <= 0x036F) || (z >= 0x1AB0 && z <= 0x1AFF) || (z >= 0x1DC0 && z <= 0x1DFF) ||
           (z >= 0x20D0 && z <= 0x20FF) || (z >= 0xFE20 && z <= 0xFE2F);
}

// Latin letters with a stroke or ligatures have no decomposition; fold them
// like accents so that "Łódź" and "Lodz" give the same token.
const char* _bez_kreski(utf8proc_int32_t z) {
    // Lower-case forms are enough, because _rozloz has already case-folded the text.
    switch (z) {
        case 0x0142: return "l";   // ł
        case 0x00F8: return "o";   // ø
        case 0x0111: return "d";   // đ
        case 0x0127: return "h";   // ħ
        case 0x0167: return "t";   // ŧ
        case 0x0180: return "b";   // ƀ
        case 0x0131: return "i";   // ı
        case 0x00E6: return "ae";  // æ
        case 0x0153: return "oe";  // œ
        case 0x00F0: return "d";   // ð
        case 0x00FE: return "th";  // þ
        default: return nullptr;
    }
}

// Marks count as word characters, so a vowel sign does not split an Indic word; _tokeny has
// removed the accents before asking.
bool _znak_slowa(utf8proc_int32_t z) {
    switch (utf8proc_category(z)) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_MN:
        case UTF8PROC_CATEGORY_MC:
        case UTF8PROC_CATEGORY_ME:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            return false;
    }
}

void _dopisz(std::string& s, utf8proc_int32_t z) {
    utf8proc_uint8_t bufor[4];
    auto n = utf8proc_encode_char(z, bufor);
    s.append(reinterpret_cast<const char*>(bufor), static_cast<std::size_t>(n));
}

// Case-folded compatibility decomposition; invalid bytes become separators.
std::vector<utf8proc_int32_t> _rozloz(std::string_view tekst) {
    std::vector<utf8proc_int32_t> wynik;
    wynik.reserve(tekst.size() + 8);
    const auto opcje = static_cast<utf8proc_option_t>(UTF8PROC_COMPAT | UTF8PROC_DECOMPOSE | UTF8PROC_CASEFOLD);
    std::size_t i = 0;
    while (i < tekst.size()) {
        utf8proc_int32_t z = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(tekst.data() + i),
                                  static_cast<utf8proc_ssize_t>(tekst.size() - i), &z);
        if (n <= 0) {
            wynik.push_back(' ');
            // Skipping a single byte keeps the loop moving and picks up again at the next valid
            // character.
            ++i;
            continue;
        }
        i += static_cast<std::size_t>(n);
        utf8proc_int32_t bufor[32];
        int last = 0;
        auto m = utf8proc_decompose_char(z, bufor, 32, opcje, &last);
        // A negative result is an error and one above 32 did not fit the buffer; in both cases the
        // character is kept undecomposed.
        if (m < 0 || m > 32) wynik.push_back(z);
        else wynik.insert(wynik.end(), bufor, bufor + m);
    }
    return wynik;
}

// For example, "Łódź (Remix)" becomes "lodz" and "remix": the accents split off from "ó" and "ź"
// are skipped without ending the word, while the space and brackets end it. Separators in a row
// add no empty tokens.
std::vector<std::string> _tokeny(std::string_view tekst, bool bez_szumu) {
    std::vector<std::string> tokeny;
    std::string slowo;
    bool ascii = true;
    auto zamknij = [&] {
        if (slowo.empty()) return;
        // Recompose what the decomposition split but did not fold (Hangul, kana).
        if (!ascii) slowo = nfc(slowo);
        if (!bez_szumu || !NOISE.contains(slowo)) tokeny.push_back(std::move(slowo));
        // Needed after a move, which leaves the string in an unspecified state, and also to
        // discard a noise word.
        slowo.clear();
        ascii = true;
    };
    for (auto z : _rozloz(tekst)) {
        if (_akcent(z)) continue;
        if (z < 0x80) {
            if ((z >= 'a' && z <= 'z') || (z >= '0' && z <= '9')) slowo.push_back(static_cast<char>(z));
            else zamknij();
        } else if (const char* litery = _bez_kreski(z)) {
            // The replacements are plain ASCII, so the word still needs no recomposing.
            slowo += litery;
        } else if (_znak_slowa(z)) {
            _dopisz(slowo, z);
            ascii = false;
        } else {
            zamknij();
        }
    }
    // The last word has no separator after it to close it.
    zamknij();
    return tokeny;
}

}  // namespace

bool jest_audio(std::string_view nazwa) {
    for (auto ext : AUDIO_EXT)
        if (_konczy_sie(nazwa, ext)) return true;
    return false;
}

std::vector<std::string> normalize(std::string_view tekst) { return _tokeny(tekst, true); }

std::vector<std::string> slowa_tekstu(std::string_view tekst) { return _tokeny(tekst, false); }

// Expects folded tokens; repeats collapse, so two mixes can be compared as sets.
Slowa mix_signature(const std::vector<std::string>& tokeny) {
    Slowa wynik;
    for (const auto& t : tokeny)
        if (MIX_WORDS.contains(t)) wynik.insert(t);
    return wynik;
}

// Judges by the extension alone, without opening the file; ".ogg" shares the last rank with
// unknown types.
int format_rank(const std::filesystem::path& sciezka) {
    const std::string ext = rozszerzenie(sciezka);
    if (ext == ".flac") return 0;
    if (ext == ".aiff" || ext == ".aif") return 1;
    if (ext == ".wav") return 2;
    if (ext == ".m4a") return 3;
    if (ext == ".mp3") return 4;
    return 5;
}

}  // namespace korvana
