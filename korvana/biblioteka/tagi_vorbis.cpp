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

}  // namespace

std::vector<std::string> vorbis(TagLib::File& plik, Pole pole) {
    std::vector<std::string> wynik;
    auto* kom = _komentarz(plik);
    if (!kom) return wynik;
    // Field names are stored upper-cased, so this is a case-insensitive lookup.
    const auto& pola = kom->fieldListMap();
    auto it = pola.find(pole == Pole::artysta ? "ARTIST" : "TITLE");
    if (it == pola.end()) return wynik;
    for (const auto& w : it->second) wynik.push_back(utf8(w));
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
