/*
 * Decides whether an audio file is whole by decoding its first audio stream with ffmpeg and
 * comparing the result with what the file's own header promises. zbadaj drives it: the header
 * gives a declared length and, for some FLAC files, a checksum; the decode gives error lines, a
 * decoded length and perhaps a checksum to match. Checks of the MP3 and MP4 structure then look
 * for a cut the lengths did not reveal. The findings become a list of reasons and a place, middle
 * or end, from which the Polish description is built; a second decode of the tail settles the
 * place when needed.
 */
#include "korvana/analiza/integralnosc.h"

#include <taglib/flacfile.h>
#include <taglib/flacproperties.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/mp3_ramki.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/json_typy.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/proces.h"
#include "korvana/wspolne/skrot.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::integralnosc {
namespace {

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t _be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
std::uint32_t _le32(const unsigned char* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

// A file read in small pieces at given offsets; a read error reads as the end of the file.
struct Naglowki {
    // The size stays 0 for anything but a regular file and after an error, so loops bounded by it
    // do not start.
    explicit Naglowki(const fs::path& s) : we(s, std::ios::binary) {
        std::error_code ec;
        rozmiar = fs::is_regular_file(s, ec) ? fs::file_size(s, ec) : 0;
        if (ec) rozmiar = 0;
    }
    std::string czytaj(std::uint64_t od, std::size_t n) {
        std::string b(n, '\0');
        // A read that ran past the end leaves the stream in a failed state, in which the next seek
        // and read would do nothing.
        we.clear();
        we.seekg(static_cast<std::streamoff>(od));
        we.read(b.data(), static_cast<std::streamsize>(n));
        // Cut to the bytes really read: callers recognise the end of the file by a size smaller
        // than they asked for.
        b.resize(static_cast<std::size_t>(std::max<std::streamsize>(we.gcount(), 0)));
        return b;
    }
    std::ifstream we;
    std::uint64_t rozmiar = 0;
};

const unsigned char* _u(const std::string& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

bool _mp4(const std::string& ext) { return ext == ".m4a" || ext == ".mp4" || ext == ".aac" || ext == ".alac"; }

}  // namespace

KORVANA_JSON_ZAPIS(Integralnosc, ok, opis, bledow, zdekodowane_s, deklarowane_s, gdzie)

std::string _mmss(double sekundy) {
    // Written as a negation so that NaN, which compares false with everything, also becomes 0.
    if (!(sekundy > 0) || !std::isfinite(sekundy)) sekundy = 0;
    // Rounded to tenths before it is split, so the carry reaches the minutes: 59.96 s gives 600
    // tenths and "1:00.0", never "0:60.0".
    const long long dziesiate = std::llround(sekundy * 10.0);
    char b[48];
    std::snprintf(b, sizeof b, "%lld:%02lld.%lld", dziesiate / 600, dziesiate % 600 / 10, dziesiate % 10);
    return b;
}

// Polish plural by the last digits: 1 takes `jeden`; 2–4, 22 and 104 take `kilka`; 5, 12, 21 and
// 112 take `wiele`, because 12–14 are excluded by the last two digits and 21 ends in 1.
std::string odmiana(long long n, const std::string& jeden, const std::string& kilka, const std::string& wiele) {
    if (n == 1) return jeden;
    const long long j = n % 10, d = n % 100;
    return j >= 2 && j <= 4 && !(d >= 12 && d <= 14) ? kilka : wiele;
}

std::string _slowo_bledu(long long n) { return odmiana(n, "błąd", "błędy", "błędów"); }

// Has two modes. Without a pattern the sound is thrown away and the length is read from ffmpeg's
// progress report on stdout; with one, stdout carries raw samples, which are hashed and counted as
// they arrive, so the decoded sound is not collected here.
Dekod _dekoduj(const fs::path& sciezka, const OpcjeDekodu& o) {
    std::vector<std::string> argv{narzedzia::ffmpeg_path(), "-v", "error", "-nostdin", "-nostats"};
    if (!o.md5) argv.insert(argv.end(), {"-progress", "pipe:1"});  // else stdout carries the samples
    // Placed before -i, these options seek in the input instead of decoding and discarding
    // everything up to the start. A length given alone starts at 0.
    if (o.start_s || o.dlugosc_s) {
        argv.insert(argv.end(), {"-ss", dekoder::argument_sekund(o.start_s.value_or(0.0))});
        if (o.dlugosc_s) argv.insert(argv.end(), {"-t", dekoder::argument_sekund(*o.dlugosc_s)});
    }
    argv.insert(argv.end(), {"-i", dekoder::argument_pliku(sciezka), "-map", "0:a:0"});
    OpcjeProcesu op;
    op.limit_s = o.limit_s;
    op.max_bledy = 256 * 1024;
    Md5 skrot;
    std::uint64_t bajtow = 0;
    if (o.md5) {
        // Cutting off "pcm_" turns the codec name into the raw format's name: "pcm_s16le" gives
        // "s16le", a stream with no header bytes that would change the checksum.
        argv.insert(argv.end(), {"-c:a", o.md5->kodek, "-f", o.md5->kodek.substr(4), "pipe:1"});
        op.na_wyjscie = [&](std::string_view dane) {
            skrot.dodaj(dane);
            bajtow += dane.size();
        };
    } else {
        argv.insert(argv.end(), {"-f", "null", "-"});
    }
    // A non-zero exit is a verdict here: a broken file makes the decoder give up.
    const auto w = dekoder::uruchom_narzedzie(argv, sciezka, op, true);
    Dekod d;
    d.kod = w.kod;
    d.bledy = dekoder::linie_narzedzia(w.bledy);
    if (o.md5) {
        d.md5 = skrot.hex();
        // The byte count stands in for the progress report: 1,764,000 bytes at 176,400 per second
        // are 10 s.
        if (o.md5->bajtow_na_s > 0) d.sekundy = static_cast<double>(bajtow) / o.md5->bajtow_na_s;
    }
    // ffmpeg repeats the progress time while it runs, and each valid value replaces the one
    // before, so the last one is the length: 183500000 µs gives 183.5 s.
    for (const auto& linia : dekoder::linie_narzedzia(w.wyjscie)) {
        if (linia.starts_with("out_time_us=")) {
            const auto us = parsuj_liczbe(std::string_view(linia).substr(12), false);
            if (us && std::isfinite(*us) && *us >= 0) d.sekundy = *us / 1e6;
        } else if (linia.starts_with("MD5=")) {
            d.md5 = male_litery(przytnij(std::string_view(linia).substr(4)));
        }
    }
    return d;
}

// Hops from frame to frame by the length in each header, starting at the first audio frame, and
// counts the frames that fit whole. Gives nothing when no MP3 stream is found or the file cannot
// be read.
std::optional<RamkiMp3> _mp3_ramki(const fs::path& sciezka) {
    const auto strumien = czytaj_strumien_mp3(sciezka);
    if (!strumien) return std::nullopt;
    const auto dane = czytaj_plik(sciezka);
    if (!dane) return std::nullopt;
    const auto* b = reinterpret_cast<const unsigned char*>(dane->data());
    const std::size_t n = dane->size();

    RamkiMp3 r;
    r.xing = strumien->vbr.has_value();
    r.probek_w_ramce = strumien->ramka.probek;
    r.sr = strumien->ramka.sr;
    // Clamped to the file size, so an offset past the end skips the loop instead of making n - i
    // wrap around.
    std::size_t i = static_cast<std::size_t>(std::min<std::uint64_t>(strumien->pierwsza_ramka, n));
    while (i < n) {
        const auto ramka = czytaj_ramke(b + i, n - i);
        // A length of zero or less ends the walk too, since it would never move `i` forward.
        if (!ramka || ramka->dlugosc <= 0) {
            // A sync byte with too little after it to hold a header is the stub of a cut frame;
            // anything else (an ID3v1 tag, padding) simply ends the audio.
            r.urwana = n - i < 4 && b[i] == 0xFF;
            break;
        }
        // With 417 bytes announced and 300 left, the frame is cut: it is flagged and not counted.
        if (i + static_cast<std::size_t>(ramka->dlugosc) > n) {
            r.urwana = true;
            break;
        }
        ++r.ramek;
        i += static_cast<std::size_t>(ramka->dlugosc);
    }
    return r;
}

// Walks the top-level atoms by their sizes; the file is cut when one reaches past the end. `poz`
// never exceeds the file size, so the unsigned subtractions cannot wrap.
bool _mp4_urwany(const fs::path& sciezka) {
    Naglowki plik(sciezka);
    const std::uint64_t rozmiar = plik.rozmiar;
    std::uint64_t poz = 0;
    while (rozmiar - poz >= 8) {
        const auto h = plik.czytaj(poz, 16);
        if (h.size() < 8) return false;
        std::uint64_t dl = _be32(_u(h));
        // Size 1 means the real size is the 64-bit number after the atom's type, in bytes 8–15,
        // which is why 16 bytes are read.
        if (dl == 1) {
            if (h.size() < 16) return false;
            dl = (std::uint64_t{_be32(_u(h) + 8)} << 32) | _be32(_u(h) + 12);
        }
        if (dl < 8) return false;  // 0 runs to the end; anything else below 8 is not an atom
        // Compared with what is left rather than adding to `poz`, as a huge 64-bit size could
        // overflow the sum. In a file of 1000 bytes, an atom of 200 at 900 exceeds the remaining
        // 100.
        if (dl > rozmiar - poz) return true;
        poz += dl;
    }
    // One to seven bytes left over are too few for an atom header, so it was cut itself; zero
    // means the last atom ends exactly with the file.
    const std::uint64_t reszta = rozmiar - poz;
    return reszta >= 1 && reszta <= 7;
}

// Returns the size the "data" chunk declares and the number of bytes that really follow its
// header. Gives nothing for a file of another kind or one that ends before such a chunk.
std::optional<std::pair<std::uint64_t, std::uint64_t>> _wav_dane(const fs::path& sciezka) {
    Naglowki plik(sciezka);
    const auto h = plik.czytaj(0, 12);
    if (h.size() < 12 || (h.compare(0, 4, "RIFF") != 0 && h.compare(0, 4, "RF64") != 0) || h.compare(8, 4, "WAVE") != 0)
        return std::nullopt;
    for (std::uint64_t poz = 12;;) {
        const auto k = plik.czytaj(poz, 8);
        if (k.size() < 8) return std::nullopt;
        const std::uint64_t dl = _le32(_u(k) + 4);
        if (k.compare(0, 4, "data") == 0) {
            const std::uint64_t po = poz + 8;
            return std::pair{dl, plik.rozmiar > po ? plik.rozmiar - po : 0};
        }
        // RIFF chunks are padded to an even length that their size leaves out: a chunk of 5 bytes
        // moves the position by 8 + 5 + 1 = 14.
        poz += 8 + dl + (dl & 1);
    }
}

// Reads the checksum of the unpacked sound from the FLAC header, with the PCM codec that
// reproduces the hashed bytes. Without a usable one, zbadaj still decodes the file but compares no
// checksum.
std::optional<WzorzecMd5> _flac_md5(const fs::path& sciezka) {
    try {
        TagLib::FLAC::File f(sciezka.c_str(), true, TagLib::AudioProperties::Fast);
        if (!f.isValid() || !f.audioProperties()) return std::nullopt;
        const auto* p = f.audioProperties();
        const auto podpis = p->signature();
        if (podpis.size() != 16) return std::nullopt;
        // The checksum covers little-endian samples at the stream's own depth, so the decode must
        // produce exactly that depth; other depths are left without a pattern.
        const int bity = p->bitsPerSample();
        if (bity != 16 && bity != 24) return std::nullopt;
        if (std::all_of(podpis.begin(), podpis.end(), [](char c) { return c == 0; })) return std::nullopt;
        WzorzecMd5 w;
        for (char c : podpis) {
            char b[3];
            // Without the cast a negative char would be widened with its sign and print as
            // "ffffff…", of which the buffer keeps just two digits.
            std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(c));
            w.md5 += b;
        }
        w.kodek = bity == 16 ? "pcm_s16le" : "pcm_s24le";
        // For 16-bit stereo at 44100 Hz this is 44100 · 2 · 2 = 176,400.
        w.bajtow_na_s = static_cast<double>(p->sampleRate()) * p->channels() * (bity / 8);
        return w;
    } catch (...) {
        return std::nullopt;
    }
}

// Returns the length with the name of the header field it rests on, or nothing and an empty name
// when the file promises no length. zbadaj then skips the length comparison, so a mere estimate
// must not be returned here.
std::pair<std::optional<double>, std::string> deklarowana_dlugosc(const fs::path& sciezka) {
    const auto ext = rozszerzenie(sciezka);
    if (ext == ".flac") {
        try {
            TagLib::FLAC::File f(sciezka.c_str(), true, TagLib::AudioProperties::Fast);
            if (f.isValid() && f.audioProperties()) {
                const auto* p = f.audioProperties();
                // A FLAC header may leave the number of samples at 0, meaning unknown; that must
                // not pass as a declared length of 0 s.
                if (p->sampleFrames() > 0 && p->sampleRate() > 0)
                    return {static_cast<double>(p->sampleFrames()) / p->sampleRate(), "STREAMINFO"};
            }
        } catch (...) {
        }
        return {std::nullopt, ""};
    }
    auto zgloszona = [&]() -> std::optional<double> {
        auto d = dlugosc_pliku(sciezka);
        return d && *d > 0 ? d : std::nullopt;
    };
    if (ext == ".mp3") {
        // Without a VBR header the length is only the file size over the bitrate: no promise at all.
        const auto strumien = czytaj_strumien_mp3(sciezka);
        if (strumien && strumien->vbr)
            if (auto d = zgloszona()) return {d, "Xing"};
        return {std::nullopt, ""};
    }
    if (_mp4(ext)) {
        if (auto d = zgloszona()) return {d, "mvhd"};
        return {std::nullopt, ""};
    }
    if (ext == ".wav") {
        // A streamed recording leaves the size 0 or all ones: nothing is declared.
        const auto dane = _wav_dane(sciezka);
        if (dane && dane->first != 0 && dane->first != 0xFFFFFFFFull)
            if (auto d = zgloszona()) return {d, "RIFF"};
        return {std::nullopt, ""};
    }
    if (ext == ".aif" || ext == ".aiff") {
        if (auto d = zgloszona()) return {d, "COMM"};
        return {std::nullopt, ""};
    }
    return {std::nullopt, ""};
}

// The order of the checks matters: `gdzie` is set by the first one that finds a place, and the
// later structure checks run only while it is empty, so one cut is not reported twice.
Integralnosc zbadaj(const fs::path& sciezka) {
    const auto ext = rozszerzenie(sciezka);
    const auto wzorzec = ext == ".flac" ? _flac_md5(sciezka) : std::nullopt;
    const auto deklarowane = deklarowana_dlugosc(sciezka).first;

    OpcjeDekodu o;
    // An undeclared length goes in as 0, and the floor of 600 s still leaves time for a long file.
    o.limit_s = std::max(600.0, dekoder::limit_dla(deklarowane.value_or(0.0)));
    o.md5 = wzorzec;
    auto d = _dekoduj(sciezka, o);
    // A failure without a message is turned into an error line before the lines are counted;
    // otherwise the file could pass as whole.
    if (d.kod != 0 && d.bledy.empty()) d.bledy.push_back("ffmpeg zakończył się kodem " + std::to_string(d.kod));
    const auto n = static_cast<long long>(d.bledy.size());

    // The last 30 s decoded on their own, at most once: do the errors sit at the end?
    const double dlugosc = deklarowane.value_or(d.sekundy.value_or(0.0));
    std::optional<bool> koniec_caly;
    auto ogon_caly = [&] {
        if (!koniec_caly) {
            OpcjeDekodu ogon;
            ogon.start_s = std::max(0.0, dlugosc - OGON_S);
            ogon.dlugosc_s = OGON_S;
            ogon.limit_s = std::max(120.0, dekoder::limit_dla(OGON_S));
            const auto t = _dekoduj(sciezka, ogon);
            // A file shorter than the tail window is measured by its own length: 20 s of sound
            // needs 10 s decoded here, not 15.
            const double oczekiwane = std::min(OGON_S, dlugosc);
            // Seeking lands by bytes, so sound lost earlier shortens the tail a little; a cut
            // transfer leaves (almost) nothing to decode there, or errors at the cut.
            koniec_caly = t.bledy.empty() && t.kod == 0 && t.sekundy.value_or(0.0) >= oczekiwane / 2;
        }
        return *koniec_caly;
    };

    std::vector<std::string> powody;
    std::string gdzie;
    // Only a shortfall counts, and only beyond the larger of a fixed and a proportional tolerance;
    // a decode longer than declared is accepted.
    if (deklarowane && *deklarowane > 0 && d.sekundy &&
        *deklarowane - *d.sekundy > std::max(TOLERANCJA_S, TOLERANCJA_WZGL * *deklarowane)) {
        // Damage the decoder skips over shortens the sound too; only a missing tail is a cut transfer.
        if (n > 0 && ogon_caly()) {
            powody.push_back("zdekodowano " + _mmss(*d.sekundy) + " z " + _mmss(*deklarowane) +
                             " zapowiadanych w nagłówku");
            gdzie = "środek";
        } else {
            powody.push_back("brakuje końca: zdekodowano " + _mmss(*d.sekundy) + " z " + _mmss(*deklarowane) +
                             " zapowiadanych w nagłówku");
            gdzie = "koniec";
        }
    }
    if (ext == ".mp3" && gdzie.empty())
        if (auto r = _mp3_ramki(sciezka); r && r->urwana) {
            powody.push_back("ostatnia ramka urwana w połowie");
            gdzie = "koniec";
        }
    if (_mp4(ext) && gdzie.empty() && _mp4_urwany(sciezka)) {
        powody.push_back("plik urwany — ostatni blok danych sięga za koniec pliku");
        gdzie = "koniec";
    }
    // Missing sound changes the checksum as well, so a mismatch is named only when no reason has
    // been found yet. Decoder errors are added below, so the two can appear together. A mismatch
    // alone leaves `gdzie` empty.
    if (wzorzec && d.md5 && *d.md5 != wzorzec->md5 && powody.empty())
        powody.push_back("suma kontrolna dźwięku (MD5) nie zgadza się z nagłówkiem");
    if (n > 0) {
        // With no length known there is no tail to try, and the errors are placed in the middle.
        if (gdzie.empty()) gdzie = dlugosc > 0 && !ogon_caly() ? "koniec" : "środek";
        powody.insert(powody.begin(), std::to_string(n) + " " + _slowo_bledu(n) + " dekodowania");
    }

    Integralnosc w;
    w.zdekodowane_s = d.sekundy;
    w.deklarowane_s = deklarowane;
    if (powody.empty()) {
        w.opis = "dekoduje się w całości, bez błędów";
        return w;
    }
    w.ok = false;
    // May be 0 in a damaged file, for example when only the last frame is cut.
    w.bledow = static_cast<int>(n);
    w.gdzie = gdzie;
    // Two errors and a cut last frame read "2 błędy dekodowania; ostatnia ramka urwana w połowie —
    // przy końcu (ucięty transfer) — pobierz ponownie".
    for (std::size_t i = 0; i < powody.size(); ++i) w.opis += (i ? "; " : "") + powody[i];
    if (!gdzie.empty())
        w.opis += std::string(" — ") + (gdzie == "koniec" ? "przy końcu (ucięty transfer)" : "w środku utworu");
    w.opis += " — pobierz ponownie";
    return w;
}

// Costs a full decode on every call, as nothing is remembered here.
std::optional<std::string> problem(const fs::path& sciezka) {
    auto w = zbadaj(sciezka);
    if (w.ok) return std::nullopt;
    return w.opis;
}

}  // namespace korvana::integralnosc
