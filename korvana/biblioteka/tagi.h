#pragma once
// Who is the artist and what is the title, is this the same track in the same
// version as that one, does the name look like an accidental copy; plus the
// cheap readers the library listing calls for every row (cover, truncation).
// Every reader here swallows file and format errors: a damaged file has no
// tags, never an exception.
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvana/biblioteka/slowa.h"

namespace TagLib {
class File;
}

namespace korvana {

namespace fs = std::filesystem;

struct ArtystaTytul {
    std::string artist;
    std::string title;
    bool operator==(const ArtystaTytul&) const = default;
};

// Artist and title from the tags; empty texts when missing or unreadable.
ArtystaTytul czytaj_tagi(const fs::path& sciezka);

struct TagiPliku {
    std::optional<std::string> artist;
    std::optional<std::string> title;
};
// Vorbis comments, then ID3 frames, then MP4 atoms, each for what is still missing.
TagiPliku _read_tags(TagLib::File& plik);
// All values of a field as one text: trimmed, empty and repeated ones dropped, joined with ", ".
std::string _wszystkie(const std::vector<std::string>& wartosci);
// Display identity: the tags, completed from "Artist - Title" in the file name.
ArtystaTytul _identity(const fs::path& sciezka, std::string_view artist_tag, std::string_view title_tag);

// Two files are the same track in the same version exactly when keys are equal.
struct KluczUtworu {
    Slowa rdzen;   // words of artist and title, version words left out
    Slowa wersja;  // version words (MIX_WORDS)
    auto operator<=>(const KluczUtworu&) const = default;
};
// Absent when neither the tags nor the file name yield a word.
std::optional<KluczUtworu> klucz_utworu(const fs::path& sciezka, const std::optional<std::string>& artist,
                                        const std::optional<std::string>& title);

// The name ends with " (n)" or "_" and six or more digits.
bool nazwa_kopii(const fs::path& sciezka);
// "m:ss"; absent counts as 0.
std::string _mm_ss(std::optional<double> sekundy);

// A file name (without extension) stripped of download junk.
std::string clean_stem(std::string_view nazwa);
// A title without brackets, remix words and noise tails.
std::string _bare_title(std::string_view tytul);
// (artist, title) guesses from a file name, most likely first.
std::vector<ArtystaTytul> name_candidates(std::string_view nazwa);

// The embedded cover picture's bytes, or absent.
std::optional<std::string> embedded_art(const fs::path& sciezka);
std::string mime_obrazu(std::string_view bajty);
// (paths with a picture, paths without), in input order.
std::pair<std::vector<fs::path>, std::vector<fs::path>> audit(const std::vector<fs::path>& sciezki);

inline constexpr double UCIECIE_TOLERANCJA_S = 2.0;
struct Uciecie {
    double deklarowane_s;
    double faktyczne_s;
};
// An MP3 whose VBR header promises more than its bytes hold, without decoding.
std::optional<Uciecie> uciecie_mp3(const fs::path& sciezka);

// Stream length in seconds as the tag reader reports it; absent when unreadable.
std::optional<double> dlugosc_pliku(const fs::path& sciezka);

// Everything the library listing needs from one opening of the file.
struct OpisPliku {
    bool czytelny = false;  // the tag reader recognised the file
    std::string artist, title;
    std::string genre, album, comment;  // empty when the tags lack them
    std::optional<int> year;            // from a date that starts with four digits
    double dlugosc_s = 0.0;
    int sr = 0;
    std::optional<int> bits;  // formats without a sample size have none
    int bitrate_kbps = 0;
    int kanaly = 0;
    bool okladka = false;
    std::optional<Uciecie> uciecie;
};
OpisPliku opisz_plik(const fs::path& sciezka);
// For a file already stat'ed.
OpisPliku opisz_plik(const fs::path& sciezka, const struct stat& st);

}  // namespace korvana
