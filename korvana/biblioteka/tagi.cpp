/*
 * Reads tags, covers and lengths from audio files, and gets artist, title and track keys from tags
 * and file names. The tag, cover and length readers open the file through _otworz, then ask the
 * format families through _pole and _obraz, which stop at the first family with something to give.
 * Exceptions end in the public readers, which return an absent or empty result. The name functions
 * work on text alone: clean_stem strips junk, and klucz_utworu and name_candidates build on its
 * result. Calls share no state but the static expressions, built on first use.
 */
#include "korvana/biblioteka/tagi.h"

#include <sys/stat.h>
#include <taglib/fileref.h>
#include <taglib/aiffproperties.h>
#include <taglib/flacproperties.h>
#include <taglib/mp4properties.h>
#include <taglib/mpegfile.h>
#include <taglib/tstring.h>
#include <taglib/wavproperties.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/biblioteka/strumien_odczytu.h"
#include "korvana/biblioteka/tagi_rodziny.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana {

namespace {

// Bad sequences become U+FFFD and NULs are dropped, so tag texts are always
// safe to compare, print and send.
std::string _czysty_utf8(std::string_view surowy) {
    std::string wynik;
    wynik.reserve(surowy.size());
    std::size_t i = 0;
    while (i < surowy.size()) {
        utf8proc_int32_t z = 0;
        auto n = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(surowy.data() + i),
                                  static_cast<utf8proc_ssize_t>(surowy.size() - i), &z);
        // Only one byte is skipped after a failure, so decoding can resume at the very next byte.
        // Each undecodable byte gets its own replacement mark: "a\xFFb" becomes a, U+FFFD, b.
        if (n <= 0) {
            wynik += "\xEF\xBF\xBD";
            ++i;
            continue;
        }
        if (z != 0) wynik.append(surowy.substr(i, static_cast<std::size_t>(n)));
        i += static_cast<std::size_t>(n);
    }
    return wynik;
}

using rodziny::Pole;

// A file opened by the tag reader, with the stream it reads through.
struct Otwarty {
    // Held by pointer so that the stream keeps its address when an Otwarty is moved; the FileRef
    // holds a raw pointer to it and does not own it.
    std::unique_ptr<StrumienOdczytu> strumien;
    TagLib::FileRef ref;  // declared last: closed before its stream
    bool isNull() const { return ref.isNull(); }
    TagLib::File* file() const { return ref.file(); }
    TagLib::AudioProperties* audioProperties() const { return ref.audioProperties(); }
};

// Opens a regular file with the tag reader, the format told by the content
// when the extension lies. Null when unrecognised; FIFOs and folders are
// never opened (reading a FIFO would hang the listing).
Otwarty _otworz(const fs::path& sciezka, bool wlasciwosci, const struct stat* znany = nullptr) {
    // A caller that has already stat'ed the file passes the result as `znany` and saves a system
    // call. The size from it also becomes the length that the stream reports to TagLib.
    struct stat st {};
    if (znany) st = *znany;
    else if (::stat(sciezka.c_str(), &st) != 0) return {};
    if (!S_ISREG(st.st_mode) || st.st_size == 0) return {};
    Otwarty plik;
    plik.strumien = std::make_unique<StrumienOdczytu>(sciezka.string(), st.st_size);
    if (!plik.strumien->isOpen()) return {};
    // With `wlasciwosci` false TagLib skips the audio properties, which saves work when just tags
    // or a picture are wanted. Callers that need length or bitrate must pass true.
    plik.ref = TagLib::FileRef(plik.strumien.get(), wlasciwosci);
    if (plik.ref.isNull() || !plik.ref.file()->isValid()) return {};
    return plik;
}

// Gives the joined text of the first family that has any. A field holding nothing but blanks joins
// to an empty text and counts as missing, so a present result is never empty.
std::optional<std::string> _pole(TagLib::File& plik, Pole pole) {
    // Each family answers only for its own files, so asking all three in order
    // reads exactly the family the file carries.
    for (auto rodzina : {rodziny::vorbis, rodziny::id3, rodziny::mp4}) {
        auto tekst = _wszystkie(rodzina(plik, pole));
        if (!tekst.empty()) return tekst;
    }
    return std::nullopt;
}

// A picture of zero bytes counts as none, and the next family is asked.
std::optional<std::string> _obraz(TagLib::File& plik) {
    for (auto rodzina : {rodziny::obraz_vorbis, rodziny::obraz_mp4, rodziny::obraz_id3})
        if (auto obraz = rodzina(plik); obraz && !obraz->empty()) return obraz;
    return std::nullopt;
}

// Compares the last four bytes in lower case, so "a.MP3" passes. A file named just ".mp3" passes
// too, although std::filesystem would give it no extension.
bool _konczy_sie_mp3(const fs::path& sciezka) {
    auto nazwa = sciezka.filename().string();
    if (nazwa.size() < 4) return false;
    auto ogon = male_litery(nazwa.substr(nazwa.size() - 4));
    return ogon == ".mp3";
}

std::string _przytnij_myslniki(std::string_view tekst) {
    // White space, hyphens and underscores at both ends.
    std::string s = przytnij(tekst);
    // Trimming one kind of character can uncover the other, so the loop runs until a pass removes
    // nothing. "- _ A -" becomes "_ A" after the first pass and "A" after the second. A text of
    // nothing but dashes ends up empty.
    for (;;) {
        std::size_t a = 0, b = s.size();
        while (a < b && (s[a] == '-' || s[a] == '_')) ++a;
        while (b > a && (s[b - 1] == '-' || s[b - 1] == '_')) --b;
        if (a == 0 && b == s.size()) return s;
        s = przytnij(std::string_view(s).substr(a, b - a));
    }
}

// Value of one hex digit, or -1 for any other character, which _odkoduj_procenty uses as its test.
int _hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Percent-decoded as UTF-8; the text unchanged when the result is not UTF-8.
std::string _odkoduj_procenty(std::string_view s) {
    std::string wynik;
    bool bylo = false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Both digits must exist and be hex, otherwise the percent sign is kept as it stands:
        // "%20" gives 2 * 16 + 0 = 32, a space, while "100%" and "5%x1" pass through.
        if (s[i] == '%' && i + 2 < s.size() && _hex(s[i + 1]) >= 0 && _hex(s[i + 2]) >= 0) {
            wynik.push_back(static_cast<char>(_hex(s[i + 1]) * 16 + _hex(s[i + 2])));
            i += 2;
            bylo = true;
        } else {
            wynik.push_back(s[i]);
        }
    }
    if (!bylo) return std::string(s);
    // The cleaner changes nothing exactly when the bytes are valid UTF-8 without NULs, so equality
    // serves as the validity test. A lone "%E9" or a "%00" therefore leaves the whole text
    // undecoded.
    return _czysty_utf8(wynik) == wynik ? wynik : std::string(s);
}

// Split on runs of Unicode white space.
std::vector<std::string> _slowa(std::string_view tekst) {
    static const Wyrazenie SPACJE(R"(\s+)");
    std::vector<std::string> wynik;
    std::string s = SPACJE.zamien(tekst, " ");
    std::size_t i = 0;
    while (i < s.size()) {
        auto j = s.find(' ', i);
        if (j == std::string::npos) j = s.size();
        // A leading space would give an empty piece here, and the length test drops it.
        if (j > i) wynik.push_back(s.substr(i, j - i));
        i = j + 1;
    }
    return wynik;
}

// "2019", "2019-05-03", "2019/2020": the first year; nothing else counts.
std::optional<int> _rok(std::string_view data) {
    if (data.size() < 4 || !std::all_of(data.begin(), data.begin() + 4, [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    // A fifth digit means the first four are not a year by themselves: "20190503" gives none,
    // "2019-05-03" gives 2019.
    if (data.size() > 4 && data[4] >= '0' && data[4] <= '9') return std::nullopt;
    const int rok = std::stoi(std::string(data.substr(0, 4)));
    // "0000" is a common filler for an unknown date and counts as no year.
    return rok > 0 ? std::optional(rok) : std::nullopt;
}

}  // namespace

// The adapters pass their texts through here, so the cleaning rules are the same for all formats.
std::string rodziny::utf8(const TagLib::String& tekst) { return _czysty_utf8(tekst.to8Bit(true)); }

// Repeats are found after trimming and by exact bytes, and the first occurrence sets the order:
// {"House ", "", "House", "Techno"} gives "House, Techno", while "house" would be kept beside
// "House".
std::string _wszystkie(const std::vector<std::string>& wartosci) {
    std::vector<std::string> jest;
    std::string wynik;
    for (const auto& w : wartosci) {
        auto t = przytnij(w);
        if (t.empty() || std::find(jest.begin(), jest.end(), t) != jest.end()) continue;
        if (!wynik.empty()) wynik += ", ";
        wynik += t;
        // Must come last in the loop, since the move leaves `t` without its text.
        jest.push_back(std::move(t));
    }
    return wynik;
}

// The artist is stored before the title is read, so an exception on the title still leaves the
// artist. Fields stay absent, not empty, when nothing was found.
TagiPliku _read_tags(TagLib::File& plik) {
    TagiPliku wynik;
    try {
        wynik.artist = _pole(plik, Pole::artysta);
        wynik.title = _pole(plik, Pole::tytul);
    } catch (...) {
    }
    return wynik;
}

ArtystaTytul czytaj_tagi(const fs::path& sciezka) {
    try {
        auto plik = _otworz(sciezka, false);
        if (plik.isNull()) return {};
        auto tagi = _read_tags(*plik.file());
        return {tagi.artist.value_or(""), tagi.title.value_or("")};
    } catch (...) {
        return {};
    }
}

// Each half is completed separately: with the tag artist "X", no title and a name that splits into
// "A" and "B", the result is X and B. A name that does not split serves whole as the title, with
// no artist. The stem is used raw here, without clean_stem.
ArtystaTytul _identity(const fs::path& sciezka, std::string_view artist_tag, std::string_view title_tag) {
    if (!artist_tag.empty() && !title_tag.empty()) return {std::string(artist_tag), std::string(title_tag)};
    std::string stem = sciezka.stem().string();
    ArtystaTytul z_nazwy{"", stem};
    if (auto czesci = artysta_i_tytul(stem)) z_nazwy = {czesci->first, czesci->second};
    return {artist_tag.empty() ? z_nazwy.artist : std::string(artist_tag),
            title_tag.empty() ? z_nazwy.title : std::string(title_tag)};
}

std::optional<KluczUtworu> klucz_utworu(const fs::path& sciezka, const std::optional<std::string>& artist,
                                        const std::optional<std::string>& title) {
    std::string stem = sciezka.stem().string();
    std::vector<std::string> slowa, tytul;
    // Tags are used only as a pair. If either is missing or blank, both halves come from the file
    // name, so a key never mixes a tag artist with a title from the name.
    if (artist && title && !przytnij(*artist).empty() && !przytnij(*title).empty()) {
        slowa = normalize(*artist);
        tytul = normalize(*title);
    } else {
        auto czysty = clean_stem(stem);
        // A name made up wholly of junk cleans to nothing; the raw stem then still gives the key
        // some words.
        if (czysty.empty()) czysty = stem;
        const auto czesci = artysta_i_tytul(czysty);
        if (czesci) slowa = normalize(czesci->first);
        tytul = normalize(czesci ? czesci->second : czysty);
    }
    // A title without words of its own would key every such track of one
    // artist alike, and they would be grouped as duplicates.
    if (std::all_of(tytul.begin(), tytul.end(), [](const auto& s) { return MIX_WORDS.contains(s); }))
        return std::nullopt;
    // Artist and title words are pooled, so the key does not record which side a word came from.
    slowa.insert(slowa.end(), tytul.begin(), tytul.end());
    KluczUtworu klucz;
    for (const auto& s : slowa)
        if (!MIX_WORDS.contains(s)) klucz.rdzen.insert(s);
    // A version remark often stands only in the file name.
    klucz.wersja = mix_signature(slowa);
    // The raw stem is used, not the cleaned one, because clean_stem may cut a bracket that holds a
    // version word. The stem adds to the signature even when the tags gave the core, so renaming a
    // file can change its key.
    klucz.wersja.merge(mix_signature(normalize(stem)));
    return klucz;
}

// The pattern is tied to the end of the stem and needs white space before the bracket: "Track (1)"
// matches, "Track(1)" and "Track_12345" do not.
bool nazwa_kopii(const fs::path& sciezka) {
    static const Wyrazenie KOPIA(R"((\s\(\d+\)|_\d{6,})$)");
    return KOPIA.szukaj(sciezka.stem().string());
}

// Absent, infinite, NaN and negative lengths all show as "0:00". Rounding comes before the split
// into minutes, so 119.5 becomes 120 and shows as "2:00", never "1:60". Hours are not split off:
// 3725 shows as "62:05".
std::string _mm_ss(std::optional<double> sekundy) {
    double s = sekundy && std::isfinite(*sekundy) ? std::max(0.0, *sekundy) : 0.0;
    auto calosc = static_cast<long long>(std::nearbyint(s));  // halves to even
    char bufor[32];
    std::snprintf(bufor, sizeof bufor, "%lld:%02lld", calosc / 60, calosc % 60);
    return bufor;
}

std::string clean_stem(std::string_view nazwa) {
    static const Wyrazenie PROCENT(R"(%[0-9A-Fa-f]{2})");
    static const Wyrazenie NAWIASY(
        R"([\[\(]\s*[^\]\)]*(?:\.cc|\.com|\.org|\.net|\.ru|\.pl|\.to|kbps|\b320\b|mp3|download|rip|promo)[^\]\)]*\s*[\]\)])",
        true);
    static const Wyrazenie DOMENA(R"(\s*[a-z0-9-]{2,}\.(?:cc|com|eu|net|org|ru|pl|to|me|biz)\b\.?)", true);
    static const Wyrazenie POBIERZ(R"(\s*\+?\s*(?:FREE\s*)?DOWNLOAD\s*$)", true);
    static const Wyrazenie NUMER(R"(^\s*\d{1,3}\s*[.)\-_]\s+)");
    static const Wyrazenie PUSTE(R"([\[\(]\s*[\]\)])");
    static const Wyrazenie SPACJE(R"(\s{2,})");

    std::string s(nazwa);
    // Decoding comes first because the patterns below look for real spaces and brackets, not "%20"
    // or "%5B".
    if (PROCENT.szukaj(s)) s = _odkoduj_procenty(s);
    // Whole brackets go before bare domains, so a remark such as "[320kbps]" leaves with all its
    // text. Domains must go before the track number, which is sought only at the start: "site.com
    // 01. Title" exposes "01." once the site is gone.
    s = NAWIASY.zamien(s, " ");
    s = DOMENA.zamien(s, " ");
    s = POBIERZ.zamien(s, "");
    // The number needs a separator and then white space, so "01. Title" loses it while "2-Step"
    // keeps its digit.
    s = NUMER.zamien(s, "");
    // Removing a domain can leave a hollow bracket: "[site.eu]" has become "[ ]" by now.
    s = PUSTE.zamien(s, " ");
    // Run again because the pattern is tied to the end of the text: in "Title DOWNLOAD ()" the
    // word becomes last only after the empty bracket is removed.
    s = POBIERZ.zamien(s, "");
    s = SPACJE.zamien(s, " ");
    return _przytnij_myslniki(s);
}

std::string _bare_title(std::string_view tytul) {
    static const Wyrazenie NAWIASY(R"(\s*[\(\[][^\)\]]*[\)\]])");
    static const Wyrazenie SLOWA(R"(\b(?:bootleg|remix|rmx|edit|mix|mashup|flip|rework|refix|vip)\b)", true);
    static const Wyrazenie OGON(
        R"(\b(?:master|mastered|hq|hd|official\s*video|audio|full|version|remaster|remastered)\b\s*\d{0,4}$)", true);
    static const Wyrazenie SPACJE(R"(\s+)");

    std::string s = SLOWA.zamien(NAWIASY.zamien(tytul, " "), " ");
    // One noise word, with up to four digits after it, goes per pass, since the pattern matches
    // only at the end. "Song Remastered 2019 HQ" loses "HQ", then "Remastered 2019". The loop ends
    // when a pass changes nothing.
    for (;;) {
        auto nastepny = OGON.zamien(przytnij(s), "");
        if (nastepny == s) break;
        s = std::move(nastepny);
    }
    // The result may be empty, as for "(Remix)"; name_candidates checks for that.
    return _przytnij_myslniki(SPACJE.zamien(s, " "));
}

std::vector<ArtystaTytul> name_candidates(std::string_view nazwa) {
    std::vector<ArtystaTytul> wynik;
    auto czysty = clean_stem(nazwa);
    if (czysty.empty()) return wynik;
    if (auto czesci = artysta_i_tytul(czysty)) {
        auto artist = przytnij(czesci->first);
        auto title = przytnij(czesci->second);
        if (artist.empty() || title.empty()) return wynik;
        wynik.push_back({artist, title});
        auto goly = _bare_title(title);
        // The full title is the first guess, and the bare one follows only if it differs: "Title
        // (Club Remix)" is followed by "Title".
        if (!goly.empty() && goly != title) wynik.push_back({artist, goly});
        return wynik;
    }
    auto slowa = _slowa(czysty);
    for (std::size_t n = 1; n <= 2; ++n) {
        // At least two words must remain for the title. "alfa beta gama delta" gives alfa / beta
        // gama delta and alfa beta / gama delta; three words give one guess, two words none.
        if (slowa.size() < n + 2) break;
        std::string artist, title;
        for (std::size_t i = 0; i < slowa.size(); ++i) {
            auto& cel = i < n ? artist : title;
            if (!cel.empty()) cel += ' ';
            cel += slowa[i];
        }
        auto goly = _bare_title(title);
        // Without a separator just one title is offered per split, the bare one unless stripping
        // left nothing.
        wynik.push_back({artist, goly.empty() ? title : goly});
    }
    return wynik;
}

std::optional<std::string> embedded_art(const fs::path& sciezka) {
    try {
        auto plik = _otworz(sciezka, false);
        if (plik.isNull()) return std::nullopt;
        return _obraz(*plik.file());
    } catch (...) {
        return std::nullopt;
    }
}

std::string mime_obrazu(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1A\n")) return "image/png";
    if (b.starts_with("GIF")) return "image/gif";
    // RIFF is a shared container, also used by WAV, so the form type after the four size bytes
    // must be checked as well.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
    // The default for everything else, including unknown or empty data.
    return "image/jpeg";
}

std::pair<std::vector<fs::path>, std::vector<fs::path>> audit(const std::vector<fs::path>& sciezki) {
    std::pair<std::vector<fs::path>, std::vector<fs::path>> wynik;
    // A file that cannot be opened or read counts as one without a picture.
    for (const auto& s : sciezki) (embedded_art(s) ? wynik.first : wynik.second).push_back(s);
    return wynik;
}

namespace {

std::optional<Uciecie> _uciecie(const std::optional<StrumienMp3>& strumien) {
    if (!strumien) return std::nullopt;
    // Without a VBR header the length is only a guess from the file size.
    auto deklarowane = strumien->dlugosc_deklarowana();
    auto faktyczne = strumien->dlugosc_faktyczna();
    // A gap of exactly the tolerance is still accepted: 240 s declared against 238 s found is no
    // truncation, against 237.5 s it is. More audio than declared gives a negative gap and is not
    // reported.
    if (!deklarowane || !faktyczne || *deklarowane - *faktyczne <= UCIECIE_TOLERANCJA_S) return std::nullopt;
    return Uciecie{*deklarowane, *faktyczne};
}

}  // namespace

std::optional<Uciecie> uciecie_mp3(const fs::path& sciezka) {
    // The name is checked first, so other files are not opened at all.
    if (!_konczy_sie_mp3(sciezka)) return std::nullopt;
    return _uciecie(czytaj_strumien_mp3(sciezka));
}

std::optional<double> dlugosc_pliku(const fs::path& sciezka) {
    try {
        auto plik = _otworz(sciezka, true);
        if (plik.isNull() || !plik.audioProperties()) return std::nullopt;
        int ms = plik.audioProperties()->lengthInMilliseconds();
        if (ms <= 0) return std::nullopt;  // an unknown length must not equal another unknown one
        return ms / 1000.0;
    } catch (...) {
        return std::nullopt;
    }
}

OpisPliku opisz_plik(const fs::path& sciezka) {
    struct stat st {};
    // When stat fails, the default description is returned, with `czytelny` false.
    return ::stat(sciezka.c_str(), &st) == 0 ? opisz_plik(sciezka, st) : OpisPliku{};
}

OpisPliku opisz_plik(const fs::path& sciezka, const struct stat& st) {
    OpisPliku opis;
    try {
        auto plik = _otworz(sciezka, true, &st);
        if (plik.isNull()) return opis;
        auto* f = plik.file();
        auto tagi = _read_tags(*f);
        opis.artist = tagi.artist.value_or("");
        opis.title = tagi.title.value_or("");
        // A failure in these secondary fields keeps artist, title and whatever was read before it,
        // and the row goes on to the audio properties.
        try {
            opis.genre = _pole(*f, Pole::gatunek).value_or("");
            opis.album = _pole(*f, Pole::album).value_or("");
            opis.comment = _pole(*f, Pole::komentarz).value_or("");
            opis.year = _rok(_pole(*f, Pole::rok).value_or(""));
        } catch (...) {
        }
        if (auto* w = f->audioProperties()) {
            // An unknown length is 0.0 here, where dlugosc_pliku returns an absent value.
            opis.dlugosc_s = std::max(0, w->lengthInMilliseconds()) / 1000.0;
            opis.sr = w->sampleRate();
            opis.bitrate_kbps = w->bitrate();
            opis.kanaly = w->channels();
            // The sample size is not part of TagLib's common properties, so each format that has
            // one is asked through its own class. For the others, such as MP3, `bits` stays
            // absent.
            if (auto* p = dynamic_cast<TagLib::FLAC::Properties*>(w)) opis.bits = p->bitsPerSample();
            else if (auto* p = dynamic_cast<TagLib::RIFF::WAV::Properties*>(w)) opis.bits = p->bitsPerSample();
            else if (auto* p = dynamic_cast<TagLib::RIFF::AIFF::Properties*>(w)) opis.bits = p->bitsPerSample();
            else if (auto* p = dynamic_cast<TagLib::MP4::Properties*>(w)) opis.bits = p->bitsPerSample();
        }
        opis.okladka = _obraz(*f).has_value();
        opis.czytelny = true;
        // Content and name must both say MP3. The frames are read through the stream that is
        // already open, so the file is not opened again.
        if (dynamic_cast<TagLib::MPEG::File*>(f) && _konczy_sie_mp3(sciezka))
            opis.uciecie = _uciecie(czytaj_strumien_mp3(
                [&](std::uint64_t od, std::size_t n) { return plik.strumien->czytaj(od, n); },
                static_cast<std::uint64_t>(st.st_size)));
    } catch (...) {
        // Reached when something outside the inner block throws, the truncation check included.
        // The partly filled description is dropped whole, and `czytelny` returns to false.
        opis = {};
    }
    return opis;
}

}  // namespace korvana
