#include <taglib/flacfile.h>
#include <taglib/flacpicture.h>
#include <taglib/xiphcomment.h>

#include "korvana/biblioteka/tagi_rodziny.h"

namespace korvana::rodziny {
namespace {

TagLib::Ogg::XiphComment* _komentarz(TagLib::File& plik) {
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&plik)) return flac->xiphComment(false);
    // Every Ogg flavour (Vorbis, Opus, FLAC in Ogg) keeps its tags as a Xiph comment.
    return dynamic_cast<TagLib::Ogg::XiphComment*>(plik.tag());
}

// Field names in order of preference; the later ones are older spellings.
std::vector<const char*> _nazwy(Pole pole) {
    switch (pole) {
        case Pole::artysta: return {"ARTIST"};
        case Pole::tytul: return {"TITLE"};
        case Pole::gatunek: return {"GENRE"};
        case Pole::album: return {"ALBUM"};
        case Pole::rok: return {"DATE", "YEAR"};
        case Pole::komentarz: return {"COMMENT", "DESCRIPTION"};
    }
    return {};
}

}  // namespace

std::vector<std::string> vorbis(TagLib::File& plik, Pole pole) {
    std::vector<std::string> wynik;
    auto* kom = _komentarz(plik);
    if (!kom) return wynik;
    // Field names are stored upper-cased, so this is a case-insensitive lookup.
    const auto& pola = kom->fieldListMap();
    for (const char* nazwa : _nazwy(pole)) {
        auto it = pola.find(nazwa);
        if (it == pola.end()) continue;
        for (const auto& w : it->second) wynik.push_back(utf8(w));
        if (!wynik.empty()) break;
    }
    return wynik;
}

std::optional<std::string> obraz_vorbis(TagLib::File& plik) {
    TagLib::List<TagLib::FLAC::Picture*> obrazy;
    if (auto* flac = dynamic_cast<TagLib::FLAC::File*>(&plik)) obrazy = flac->pictureList();
    else if (auto* kom = _komentarz(plik)) obrazy = kom->pictureList();
    if (obrazy.isEmpty()) return std::nullopt;
    const TagLib::FLAC::Picture* wybrany = obrazy.front();
    for (auto* o : obrazy)
        if (o->type() == TagLib::FLAC::Picture::FrontCover) {
            wybrany = o;
            break;
        }
    auto dane = wybrany->data();
    return std::string(dane.data(), dane.size());
}

}  // namespace korvana::rodziny
