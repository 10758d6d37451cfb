#pragma once
// The one place that opens a file for a tag write by its type and saves it
// back: Vorbis comments in FLAC and Ogg, the ID3v2 tag of MP3 (created when
// absent) and the ID3 chunk inside WAV and AIFF. An ID3v2.4 tag stays v2.4;
// older ones are saved as v2.3, whose text frames must be UTF-16.
#include <filesystem>
#include <functional>
#include <string>

namespace TagLib {
class String;
namespace Ogg {
class XiphComment;
}
namespace ID3v2 {
class Tag;
}
}  // namespace TagLib

namespace korvana {

struct ZmianaTagow {
    std::function<void(TagLib::Ogg::XiphComment&)> vorbis;
    // `v23`: the tag will be saved as v2.3 (write text frames in UTF-16).
    std::function<void(TagLib::ID3v2::Tag&, bool v23)> id3;
};

// Changes and saves the tags of a FLAC, Ogg, MP3, WAV or AIFF file. Throws
// Blad niepoprawne "nierozpoznany format audio: {path}" for a file the tag
// library cannot open or "{co} nie jest obsługiwany dla plików {ext}" for other
// types, wewnetrzny "nie udało się zapisać: {co} w pliku „{name}”" when saving fails.
// Does not carry cached analyses over: wrap it in cache::zachowaj_analizy.
void zmien_tagi(const std::filesystem::path& plik, const ZmianaTagow& zmiana, const std::string& co);

// Replaces every TXXX frame with this description (case-insensitive) by one new frame.
void ustaw_txxx(TagLib::ID3v2::Tag& tag, const std::string& opis, const std::string& wartosc, bool v23);

}  // namespace korvana
