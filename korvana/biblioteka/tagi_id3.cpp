/*
 * Reads text fields and pictures from ID3 tags in MP3, WAV and AIFF files. Both entry points find
 * the ID3v2 tag through _id3v2 and look frames up by identifier. For text, id3 tries the field's
 * own frame, then for comments a user text frame, and last, for MP3 alone, the ID3v1 tag. Each
 * step runs only if those before it added no value.
 */
#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/commentsframe.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include <algorithm>

#include "korvana/biblioteka/tagi_rodziny.h"

namespace korvana::rodziny {
namespace {

// TagLib can hand out an empty tag object for a file without one, so presence is asked first and
// null means no ID3v2 tag. The tag belongs to `plik` and must not outlive it.
TagLib::ID3v2::Tag* _id3v2(TagLib::File& plik) {
    if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(&plik)) return mp3->hasID3v2Tag() ? mp3->ID3v2Tag() : nullptr;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&plik)) return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(&plik)) return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    return nullptr;
}

const char* _ramka(Pole pole) {
    switch (pole) {
        case Pole::artysta: return "TPE1";
        case Pole::tytul: return "TIT2";
        case Pole::gatunek: return "TCON";
        case Pole::album: return "TALB";
        case Pole::rok: return "TDRC";  // older tags' TYER is read as this
        case Pole::komentarz: return "COMM";
    }
    return "";
}

// A genre may be stored as its number in the old fixed list.
std::string _gatunek(const TagLib::String& w) {
    // Up to three digits are taken as an index, so "17" becomes "Rock", while "1984" stays a text.
    // The empty check matters because all_of is true for an empty string.
    if (!w.isEmpty() && std::all_of(w.begin(), w.end(), [](wchar_t c) { return c >= L'0' && c <= L'9'; }) &&
        w.size() <= 3)
        return utf8(TagLib::ID3v1::genre(w.toInt()));
    return utf8(w);
}

}  // namespace

std::vector<std::string> id3(TagLib::File& plik, Pole pole) {
    std::vector<std::string> wynik;
    if (auto* tag = _id3v2(plik)) {
        const auto& ramki = tag->frameListMap();
        auto it = ramki.find(_ramka(pole));
        if (it != ramki.end())
            for (auto* ramka : it->second) {
                // One text frame may carry several values; each becomes its own entry, and
                // _wszystkie joins them later.
                if (auto* tekst = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(ramka)) {
                    for (const auto& w : tekst->fieldList())
                        wynik.push_back(pole == Pole::gatunek ? _gatunek(w) : utf8(w));
                } else if (auto* kom = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(ramka)) {
                    // Described comments are players' private data (loudness, gapless timing).
                    if (kom->description().isEmpty()) wynik.push_back(utf8(kom->text()));
                }
            }
    }
    // Some encoders write the comment as a user text frame named "comment".
    if (auto* tag = _id3v2(plik); tag && wynik.empty() && pole == Pole::komentarz)
        if (auto* ramka = TagLib::ID3v2::UserTextIdentificationFrame::find(tag, "comment")) {
            const auto pola = ramka->fieldList();  // the name first, then the values
            for (auto it = pola.begin(); it != pola.end(); ++it)
                if (it != pola.begin()) wynik.push_back(utf8(*it));
        }
    // The list is tested, not its texts: a frame that is present but blank still keeps the ID3v1
    // tag from being asked.
    if (!wynik.empty()) return wynik;
    // An MP3 with only the old fixed-size tag still has a name.
    if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(&plik); mp3 && mp3->hasID3v1Tag()) {
        auto* v1 = mp3->ID3v1Tag();
        std::string w;
        switch (pole) {
            case Pole::artysta: w = utf8(v1->artist()); break;
            case Pole::tytul: w = utf8(v1->title()); break;
            case Pole::gatunek: w = utf8(v1->genre()); break;
            case Pole::album: w = utf8(v1->album()); break;
            // ID3v1 gives 0 for a missing year, which must not turn into the text "0".
            case Pole::rok: w = v1->year() ? std::to_string(v1->year()) : ""; break;
            case Pole::komentarz: w = utf8(v1->comment()); break;
        }
        if (!w.empty()) wynik.push_back(std::move(w));
    }
    return wynik;
}

std::optional<std::string> obraz_id3(TagLib::File& plik) {
    auto* tag = _id3v2(plik);
    if (!tag) return std::nullopt;
    const auto& ramki = tag->frameListMap();
    auto it = ramki.find("APIC");
    if (it == ramki.end()) return std::nullopt;
    // The first picture frame wins whatever its declared type, so a front cover gets no preference
    // here.
    for (auto* ramka : it->second)
        if (auto* obraz = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(ramka)) {
            // The size is passed explicitly because image data contains zero bytes.
            auto dane = obraz->picture();
            return std::string(dane.data(), dane.size());
        }
    return std::nullopt;
}

}  // namespace korvana::rodziny
