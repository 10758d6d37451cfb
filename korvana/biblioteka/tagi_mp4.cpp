/*
 * Reads text fields and cover pictures from MP4 files by looking up atoms in TagLib's item map,
 * and gives nothing when the file is another format or has no tag.
 */
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>

#include "korvana/biblioteka/tagi_rodziny.h"

namespace korvana::rodziny {
namespace {

TagLib::MP4::Tag* _tag(TagLib::File& plik) {
    auto* mp4 = dynamic_cast<TagLib::MP4::File*>(&plik);
    return mp4 && mp4->hasMP4Tag() ? mp4->tag() : nullptr;
}

// Text atoms by field; the empty name after the switch is there for a value outside the enum.
const char* _atom(Pole pole) {
    switch (pole) {
        case Pole::artysta: return "\251ART";
        case Pole::tytul: return "\251nam";
        case Pole::gatunek: return "\251gen";
        case Pole::album: return "\251alb";
        case Pole::rok: return "\251day";
        case Pole::komentarz: return "\251cmt";
    }
    return "";
}

}  // namespace

std::vector<std::string> mp4(TagLib::File& plik, Pole pole) {
    std::vector<std::string> wynik;
    auto* tag = _tag(plik);
    // Atom names are Latin-1: \251 is the copyright sign.
    TagLib::String klucz(_atom(pole), TagLib::String::Latin1);
    // The check comes before item(), so a missing atom gives an empty list.
    if (!tag || !tag->contains(klucz)) return wynik;
    for (const auto& w : tag->item(klucz).toStringList()) wynik.push_back(utf8(w));
    return wynik;
}

std::optional<std::string> obraz_mp4(TagLib::File& plik) {
    auto* tag = _tag(plik);
    if (!tag || !tag->contains("covr")) return std::nullopt;
    auto obrazy = tag->item("covr").toCoverArtList();
    // `covr` may hold several images or none; front() needs at least one.
    if (obrazy.isEmpty()) return std::nullopt;
    auto dane = obrazy.front().data();
    return std::string(dane.data(), dane.size());
}

}  // namespace korvana::rodziny
