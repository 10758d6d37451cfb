#pragma once
// One adapter per tag family behind plain texts; nothing outside these files
// touches a format-specific frame or atom.
#include <optional>
#include <string>
#include <vector>

namespace TagLib {
class File;
class String;
}  // namespace TagLib

namespace korvana::rodziny {

enum class Pole { artysta, tytul, gatunek, album, rok, komentarz };

// Every value of the field in that family, in file order; empty when the file
// carries no such tag or field.
std::vector<std::string> vorbis(TagLib::File& plik, Pole pole);  // FLAC, Ogg
std::vector<std::string> id3(TagLib::File& plik, Pole pole);     // MP3, WAV, AIFF
std::vector<std::string> mp4(TagLib::File& plik, Pole pole);     // M4A

// Embedded picture bytes, each family by its own rule.
std::optional<std::string> obraz_vorbis(TagLib::File& plik);  // picture blocks: front cover, else the first
std::optional<std::string> obraz_mp4(TagLib::File& plik);     // first image of `covr`
std::optional<std::string> obraz_id3(TagLib::File& plik);     // first APIC frame

// Always valid UTF-8 (bad sequences become U+FFFD, NULs are dropped).
std::string utf8(const TagLib::String& tekst);

}  // namespace korvana::rodziny
