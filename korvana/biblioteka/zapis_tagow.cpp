/*
 * Applies a caller's edit to a file's tags and saves it. The extension picks the TagLib class, the
 * class picks which of the caller's two callbacks runs, and the callback works on the open file's
 * tag in memory before one save writes it out. For ID3 files the version is settled first, because
 * the callback needs it to choose its text encoding and the save must use the same one. A missing
 * callback, an unreadable file and a failed save each end in a Blad.
 */
#include "korvana/biblioteka/zapis_tagow.h"

#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana {
namespace {

// Only a tag already in the file can hold the version down: majorVersion 2 or 3 gives v2.3, while
// 4 or no tag at all gives v2.4.
TagLib::ID3v2::Version _wersja(bool istnieje, TagLib::ID3v2::Tag* tag) {
    return istnieje && tag->header()->majorVersion() < 4 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

}  // namespace

void ustaw_txxx(TagLib::ID3v2::Tag& tag, const std::string& opis, const std::string& wartosc, bool v23) {
    const TagLib::String szukany = TagLib::String(opis, TagLib::String::UTF8).upper();
    // The loop walks its own copy of the list, since removeFrame changes the tag's list and
    // deletes the frame.
    for (auto* f : TagLib::ID3v2::FrameList(tag.frameList("TXXX"))) {
        auto* u = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
        if (u && u->description().upper() == szukany) tag.removeFrame(u);
    }
    auto* ramka = new TagLib::ID3v2::UserTextIdentificationFrame(v23 ? TagLib::String::UTF16 : TagLib::String::UTF8);
    ramka->setDescription(TagLib::String(opis, TagLib::String::UTF8));
    ramka->setText(TagLib::String(wartosc, TagLib::String::UTF8));
    // The tag takes ownership of the new frame, so it is not deleted here.
    tag.addFrame(ramka);
}

void zmien_tagi(const std::filesystem::path& plik, const ZmianaTagow& zmiana, const std::string& co) {
    const auto ext = rozszerzenie(plik);
    // Both lambdas only build the error; the throw stays at the place that found the problem.
    auto nierozpoznany = [&] { return Blad(RodzajBledu::niepoprawne, "nierozpoznany format audio: " + plik.string()); };
    auto nieobslugiwany = [&] {
        return Blad(RodzajBledu::niepoprawne,
                    co + " nie jest obsługiwany dla plików " + (ext.empty() ? plik.filename().string() : ext));
    };
    bool ok = false;
    if (ext == ".flac" || ext == ".ogg") {
        if (!zmiana.vorbis) throw nieobslugiwany();
        if (ext == ".flac") {
            TagLib::FLAC::File f(plik.c_str());
            if (!f.isValid()) throw nierozpoznany();
            zmiana.vorbis(*f.xiphComment(true));
            ok = f.save();
        } else {
            TagLib::Ogg::Vorbis::File f(plik.c_str());
            if (!f.isValid()) throw nierozpoznany();
            zmiana.vorbis(*f.tag());
            ok = f.save();
        }
    } else if (ext == ".mp3" || ext == ".wav" || ext == ".aiff" || ext == ".aif") {
        if (!zmiana.id3) throw nieobslugiwany();
        if (ext == ".mp3") {
            TagLib::MPEG::File f(plik.c_str());
            if (!f.isValid()) throw nierozpoznany();
            const bool istnieje = f.hasID3v2Tag();
            auto* tag = f.ID3v2Tag(true);
            const auto wersja = _wersja(istnieje, tag);
            zmiana.id3(*tag, wersja == TagLib::ID3v2::v3);
            // Only the ID3v2 tag is written. StripNone leaves other tags in the file, and
            // DoNotDuplicate stops TagLib copying values between ID3v1 and ID3v2.
            ok = f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, wersja, TagLib::File::DoNotDuplicate);
        } else if (ext == ".wav") {
            TagLib::RIFF::WAV::File f(plik.c_str());
            if (!f.isValid()) throw nierozpoznany();
            const auto wersja = _wersja(f.hasID3v2Tag(), f.ID3v2Tag());
            zmiana.id3(*f.ID3v2Tag(), wersja == TagLib::ID3v2::v3);
            ok = f.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone, wersja);
        } else {
            TagLib::RIFF::AIFF::File f(plik.c_str());
            if (!f.isValid()) throw nierozpoznany();
            const auto wersja = _wersja(f.hasID3v2Tag(), f.tag());
            zmiana.id3(*f.tag(), wersja == TagLib::ID3v2::v3);
            ok = f.save(wersja);
        }
    } else {
        throw nieobslugiwany();
    }
    if (!ok)
        throw Blad(RodzajBledu::wewnetrzny,
                   "nie udało się zapisać: " + co + " w pliku „" + plik.filename().string() + "”");
}

}  // namespace korvana
