#pragma once
// The matcher's inner pieces: the structural word fold, title and name
// parsing, the file readings and the verdict. Shared by the matcher's files
// and its tests; nothing else should need them.
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/playlisty/matcher.h"

namespace korvana::playlisty {

using Zbior = std::set<std::string, std::less<>>;

// Lower-cased, accents folded, letters of every script kept; apostrophes join
// ("don't" is one word) and synonyms are applied. `_words` also drops NOISE.
std::vector<std::string> _raw_words(std::string_view tekst);
std::vector<std::string> _words(std::string_view tekst);
bool _same_digits(std::string_view slowo);  // digit-only

// One word set per credited artist, in order, without "dj", "mc" and numbers.
std::vector<Zbior> _artist_names(std::string_view artysta);
Zbior _artist_words(std::string_view artysta);

struct _Title {
    std::vector<std::string> core, extra, ver, feat;
};
_Title _parse_title(std::string_view tytul);

struct ArtystaITytul {
    std::string artist;  // empty when the name credits nobody
    std::string title;
};
// A file or folder name read as "Artist - Title": track numbers, key and
// tempo prefixes dropped.
ArtystaITytul _split_stem(std::string_view nazwa);

struct _Want {
    std::vector<Zbior> names;
    Zbior all_artist;
    _Title title;
    std::optional<double> duration;
};
_Want _want(const Track& utwor);

struct _View {
    Zbior artist, evidence;
    _Title title;
    Zbior folder;
    bool named = false;
};
std::vector<_View> _views(std::string_view nazwa_bez_rozszerzenia, std::string_view tag_artist,
                          std::string_view tag_title, std::string_view folder);

// 0 another track, 1 same track other version, 2 same track and version.
int _compare(const _Want& chciany, const _View& widok, std::optional<double> dlugosc_pliku);
int _judge(const _Want& chciany, const std::vector<_View>& widoki, std::optional<double> dlugosc_pliku);

// Tags through the memo: the entry of one file.
IndexEntry _file_info(PamiecOpisow& opisy, const std::filesystem::path& plik);

}  // namespace korvana::playlisty
