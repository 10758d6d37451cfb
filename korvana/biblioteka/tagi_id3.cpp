#include <taglib/aifffile.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/wavfile.h>

#include "korvana/biblioteka/tagi_rodziny.h"

namespace korvana::rodziny {
namespace {

TagLib::ID3v2::Tag* _id3v2(TagLib::File& plik) {
    if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(&plik)) return mp3->hasID3v2Tag() ? mp3->ID3v2Tag() : nullptr;
    if (auto* wav = dynamic_cast<TagLib::RIFF::WAV::File*>(&plik)) return wav->hasID3v2Tag() ? wav->ID3v2Tag() : nullptr;
    if (auto* aiff = dynamic_cast<TagLib::RIFF::AIFF::File*>(&plik)) return aiff->hasID3v2Tag() ? aiff->tag() : nullptr;
    return nullptr;
}

}  // namespace

std::vector<std::string> id3(TagLib::File& plik, Pole pole) {
    std::vector<std::string> wynik;
    if (auto* tag = _id3v2(plik)) {
        const auto& ramki = tag->frameListMap();
        auto it = ramki.find(pole == Pole::artysta ? "TPE1" : "TIT2");
        if (it != ramki.end())
            for (auto* ramka : it->second) {
                if (auto* tekst = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(ramka))
                    for (const auto& w : tekst->fieldList()) wynik.push_back(utf8(w));
            }
    }
    if (!wynik.empty()) return wynik;
    // An MP3 with only the old fixed-size tag still has a name.
    if (auto* mp3 = dynamic_cast<TagLib::MPEG::File*>(&plik); mp3 && mp3->hasID3v1Tag()) {
        auto* v1 = mp3->ID3v1Tag();
        auto w = utf8(pole == Pole::artysta ? v1->artist() : v1->title());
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
    for (auto* ramka : it->second)
        if (auto* obraz = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(ramka)) {
            auto dane = obraz->picture();
            return std::string(dane.data(), dane.size());
        }
    return std::nullopt;
}

}  // namespace korvana::rodziny
