// Tempo, key and Camelot tags: Vorbis comments in FLAC and Ogg, ID3v2 frames
// in MP3 and inside WAV and AIFF.
#include <taglib/aifffile.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::harmonic {
namespace {

struct Wartosci {
    std::optional<std::string> tempo, klucz, camelot;
};

TagLib::String _t(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

bool _kod_camelot(std::string_view s) {
    if (s.size() < 2 || s.size() > 3) return false;
    const char tryb = s.back();
    if (tryb != 'A' && tryb != 'B') return false;
    return std::all_of(s.begin(), s.end() - 1, [](unsigned char c) { return std::isdigit(c); });
}

void _vorbis(TagLib::Ogg::XiphComment* xc, const Wartosci& w) {
    if (w.tempo) xc->addField("BPM", _t(*w.tempo), true);
    if (w.klucz) xc->addField("INITIALKEY", _t(*w.klucz), true);
    if (!w.camelot) return;
    xc->addField("CAMELOT", _t(*w.camelot), true);
    // A comment the DJ wrote is never replaced; one holding only a code is ours.
    bool tylko_kody = true;
    const auto pola = xc->fieldListMap();
    if (auto it = pola.find("COMMENT"); it != pola.end())
        for (const auto& v : it->second) {
            const auto tekst = przytnij(v.to8Bit(true));
            if (!tekst.empty() && !_kod_camelot(tekst)) tylko_kody = false;
        }
    if (tylko_kody) xc->addField("COMMENT", _t(*w.camelot), true);
}

// v2.3 has no UTF-8, so its text frames are written in UTF-16.
void _id3(TagLib::ID3v2::Tag* tag, const Wartosci& w, bool v23) {
    const auto kodowanie = v23 ? TagLib::String::UTF16 : TagLib::String::UTF8;
    auto ustaw = [&](const char* id, const std::string& wartosc) {
        tag->removeFrames(id);
        auto* ramka = new TagLib::ID3v2::TextIdentificationFrame(id, kodowanie);
        ramka->setText(_t(wartosc));
        tag->addFrame(ramka);
    };
    if (w.tempo) ustaw("TBPM", *w.tempo);
    if (w.klucz) ustaw("TKEY", *w.klucz);
    if (w.camelot) {
        for (auto* f : TagLib::ID3v2::FrameList(tag->frameList("TXXX"))) {
            auto* u = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
            if (u && u->description().upper() == "CAMELOT") tag->removeFrame(u);
        }
        auto* ramka = new TagLib::ID3v2::UserTextIdentificationFrame(kodowanie);
        ramka->setDescription("CAMELOT");
        ramka->setText(_t(*w.camelot));
        tag->addFrame(ramka);
    }
}

// Version to save an existing tag in: v2.4 stays v2.4, older ones become v2.3.
TagLib::ID3v2::Version _wersja(bool istnieje, TagLib::ID3v2::Tag* tag) {
    return istnieje && tag->header()->majorVersion() < 4 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
}

void _zapisz(const std::filesystem::path& plik, const Wartosci& w) {
    const auto ext = male_litery(plik.extension().string());
    const auto nazwa = plik.filename().string();
    auto nierozpoznany = [&] { return BladHttp(400, "nierozpoznany format audio: " + plik.string()); };
    bool ok = false;
    if (ext == ".flac") {
        TagLib::FLAC::File f(plik.c_str());
        if (!f.isValid()) throw nierozpoznany();
        _vorbis(f.xiphComment(true), w);
        ok = f.save();
    } else if (ext == ".ogg") {
        TagLib::Ogg::Vorbis::File f(plik.c_str());
        if (!f.isValid()) throw nierozpoznany();
        _vorbis(f.tag(), w);
        ok = f.save();
    } else if (ext == ".mp3") {
        TagLib::MPEG::File f(plik.c_str());
        if (!f.isValid()) throw nierozpoznany();
        const bool istnieje = f.hasID3v2Tag();
        auto* tag = f.ID3v2Tag(true);
        const auto wersja = _wersja(istnieje, tag);
        _id3(tag, w, wersja == TagLib::ID3v2::v3);
        ok = f.save(TagLib::MPEG::File::ID3v2, TagLib::File::StripNone, wersja, TagLib::File::DoNotDuplicate);
    } else if (ext == ".wav") {
        TagLib::RIFF::WAV::File f(plik.c_str());
        if (!f.isValid()) throw nierozpoznany();
        const bool istnieje = f.hasID3v2Tag();
        const auto wersja = _wersja(istnieje, f.ID3v2Tag());
        _id3(f.ID3v2Tag(), w, wersja == TagLib::ID3v2::v3);
        ok = f.save(TagLib::RIFF::WAV::File::AllTags, TagLib::File::StripNone, wersja);
    } else if (ext == ".aiff" || ext == ".aif") {
        TagLib::RIFF::AIFF::File f(plik.c_str());
        if (!f.isValid()) throw nierozpoznany();
        const bool istnieje = f.hasID3v2Tag();
        const auto wersja = _wersja(istnieje, f.tag());
        _id3(f.tag(), w, wersja == TagLib::ID3v2::v3);
        ok = f.save(wersja);
    } else {
        throw BladHttp(400, "zapis tempa i tonacji nie jest obsługiwany dla plików " + (ext.empty() ? nazwa : ext));
    }
    if (!ok) throw BladHttp(500, "nie udało się zapisać tempa i tonacji w pliku „" + nazwa + "”");
}

std::string _liczba(double x) {
    char bufor[32];
    std::snprintf(bufor, sizeof bufor, "%.10g", x);
    return bufor;
}

}  // namespace

void write_tags(const std::filesystem::path& plik, const TrackAnalysis& a) {
    Wartosci w;
    if (a.bpm > 0.0) w.tempo = _liczba(a.bpm);
    if (a.key != "?" && !a.key.empty()) w.klucz = standard_key(a);
    if (a.camelot != "?" && !a.camelot.empty()) w.camelot = a.camelot;
    if (!w.tempo && !w.klucz && !w.camelot)
        throw BladHttp(400, "utwór „" + plik.filename().string() +
                                "” nie ma jeszcze tempa ani tonacji — nie zapisuję pustych znaczników");
    cache::zachowaj_analizy(plik, [&] { _zapisz(plik, w); });
}

}  // namespace korvana::harmonic
