// Tempo, key and Camelot tags: Vorbis comments in FLAC and Ogg, ID3v2 frames
// in MP3 and inside WAV and AIFF.
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/xiphcomment.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/zapis_tagow.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::harmonic {
namespace {

// An empty optional means the tag stays as it is: the writers below test each field before they
// touch the file's value.
struct Wartosci {
    std::optional<std::string> tempo, klucz, camelot;
};

TagLib::String _t(const std::string& s) { return TagLib::String(s, TagLib::String::UTF8); }

// Checks the shape alone, one or two digits and then a capital A or B: "8A" and "12B" pass, "8a"
// and "Am" do not. _vorbis uses it to tell a bare code from a comment somebody wrote.
bool _kod_camelot(std::string_view s) {
    if (s.size() < 2 || s.size() > 3) return false;
    const char tryb = s.back();
    if (tryb != 'A' && tryb != 'B') return false;
    return std::all_of(s.begin(), s.end() - 1, [](unsigned char c) { return std::isdigit(c); });
}

void _vorbis(TagLib::Ogg::XiphComment& xc, const Wartosci& w) {
    if (w.tempo) xc.addField("BPM", _t(*w.tempo), true);
    if (w.klucz) xc.addField("INITIALKEY", _t(*w.klucz), true);
    if (!w.camelot) return;
    xc.addField("CAMELOT", _t(*w.camelot), true);
    // A comment the DJ wrote is never replaced; one holding only a code is ours.
    bool tylko_kody = true;
    // A COMMENT that is missing or blank counts as codes only, so the code is written there too.
    const auto pola = xc.fieldListMap();
    if (auto it = pola.find("COMMENT"); it != pola.end())
        for (const auto& v : it->second) {
            const auto tekst = przytnij(v.to8Bit(true));
            if (!tekst.empty() && !_kod_camelot(tekst)) tylko_kody = false;
        }
    // The last argument replaces every COMMENT value at once, so a single text that is not a code
    // must be enough to keep them all.
    if (tylko_kody) xc.addField("COMMENT", _t(*w.camelot), true);
}

// v2.3 has no UTF-8, so its text frames are written in UTF-16.
void _id3(TagLib::ID3v2::Tag& tag, const Wartosci& w, bool v23) {
    const auto kodowanie = v23 ? TagLib::String::UTF16 : TagLib::String::UTF8;
    auto ustaw = [&](const char* id, const std::string& wartosc) {
        // The old frames go first, otherwise the tag would end up with two frames of the same id.
        tag.removeFrames(id);
        // addFrame hands the frame over to the tag, which deletes it, so there is no delete here.
        auto* ramka = new TagLib::ID3v2::TextIdentificationFrame(id, kodowanie);
        ramka->setText(_t(wartosc));
        tag.addFrame(ramka);
    };
    if (w.tempo) ustaw("TBPM", *w.tempo);
    if (w.klucz) ustaw("TKEY", *w.klucz);
    if (w.camelot) ustaw_txxx(tag, "CAMELOT", *w.camelot, v23);
}

// %.10g drops trailing zeros: 128.0 becomes "128" and 127.5 stays "127.5".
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
        throw Blad(RodzajBledu::niepoprawne,
                   "utwór „" + plik.filename().string() +
                       "” nie ma jeszcze tempa ani tonacji — nie zapisuję pustych znaczników");
    // Both callbacks hold `w` by reference, so `zmiana` must not outlive this call.
    ZmianaTagow zmiana;
    zmiana.vorbis = [&](TagLib::Ogg::XiphComment& xc) { _vorbis(xc, w); };
    zmiana.id3 = [&](TagLib::ID3v2::Tag& tag, bool v23) { _id3(tag, w, v23); };
    cache::zachowaj_analizy(plik, [&] { zmien_tagi(plik, zmiana, "zapis tempa i tonacji"); });
}

}  // namespace korvana::harmonic
