/*
 * Builds very small MP3, FLAC, MP4, WAV and AIFF files and separate tags as byte strings in
 * memory, for the fuzz targets to start from. Integer and padding helpers feed the chunk and frame
 * builders, which nest from the inside out, so that a container's size is taken from content
 * already assembled. The MP3 pieces are meant to be joined by the caller: ID3v2 before the frames,
 * APE and ID3v1 after them. Two builders can deliberately declare more audio than they hold, to
 * imitate cut or streamed files.
 */
#include "fuzz/probki.h"

#include <initializer_list>

namespace korvana::fuzz::probki {
namespace {

// Highest byte first; bits above `bajtow` bytes are dropped, and `bajtow` must not exceed 8, the
// width of `x`.
std::string be(std::uint64_t x, int bajtow) {
    std::string b;
    for (int i = bajtow - 1; i >= 0; --i) b += static_cast<char>((x >> (8 * i)) & 0xFF);
    return b;
}
// Lowest byte first: le(2000, 4) gives D0 07 00 00.
std::string le(std::uint64_t x, int bajtow) {
    std::string b;
    for (int i = 0; i < bajtow; ++i) b += static_cast<char>((x >> (8 * i)) & 0xFF);
    return b;
}
std::string zera(std::size_t n) { return std::string(n, '\0'); }

// An MP4 box: 32-bit size (header included), type, content.
std::string atom(std::string_view typ, std::string_view tresc) {
    return be(8 + tresc.size(), 4) + std::string(typ) + std::string(tresc);
}
std::string atom(std::string_view typ, std::initializer_list<std::string> dzieci) {
    std::string tresc;
    for (const auto& d : dzieci) tresc += d;
    return atom(typ, tresc);
}
// The text sits in a "data" box inside the named one, after a type and a locale field of four
// bytes each. "Artysta" (7 bytes) makes a data box of 23 bytes and an outer box of 31.
std::string atom_tekstu(std::string_view typ, std::string_view tekst) {
    return atom(typ, atom("data", be(1, 4) + be(0, 4) + std::string(tekst)));  // type 1: UTF-8
}

// ID3v2.3 frame sizes are plain 32-bit numbers, unlike the 7-bit size in the tag header; the two
// zero bytes are the frame flags.
std::string ramka_id3(std::string_view id, std::string_view tresc) {
    return std::string(id) + be(tresc.size(), 4) + zera(2) + std::string(tresc);
}

// Exactly 30 bytes, counted as bytes and not characters: longer text is cut, shorter text filled
// with zeros.
std::string pole_id3v1(std::string_view tekst) {
    std::string pole(tekst.substr(0, 30));
    return pole + zera(30 - pole.size());
}

// The signature and the 13 bytes of IHDR: 1 by 1 pixel, 8 bits per channel, RGB.
const std::string PNG = "\x89PNG\r\n\x1A\n" + be(13, 4) + "IHDR" + be(1, 4) + be(1, 4) + "\x08\x02" + zera(3);

}  // namespace

// Every frame is a header and zeros. An empty `vbr` adds no VBR header, "VBRI" selects that
// layout, and any other value is written as the name of a Xing-style one.
std::string mp3(int ramek, std::string_view vbr) {
    std::string wynik;
    for (int i = 0; i < ramek; ++i) {
        std::string ramka = std::string(NAGLOWEK_MP3) + zera(RAMKA_MP3 - NAGLOWEK_MP3.size());
        // The counts include the frame that carries them. Xing's flags value 3 announces the frame
        // and byte counts, in that order; VBRI puts bytes before frames.
        if (i == 0 && !vbr.empty()) {
            // Xing/Info after the 32 bytes of MPEG-1 stereo side information; VBRI at a fixed 36.
            std::string naglowek = vbr == "VBRI" ? "VBRI" + be(1, 2) + be(0, 2) + be(75, 2) +
                                                       be(RAMKA_MP3 * ramek, 4) + be(ramek, 4)
                                                 : std::string(vbr) + be(3, 4) + be(ramek, 4) + be(RAMKA_MP3 * ramek, 4);
            // Overwrites as many zeros as it inserts, so the frame keeps its length and the next
            // header stays where a reader expects it. For Xing, 36 is the 4-byte frame header plus
            // the 32 bytes of side information.
            ramka.replace(36, naglowek.size(), naglowek);
        }
        wynik += ramka;
    }
    return wynik;
}

std::string id3v2(std::string_view artist, std::string_view title, bool okladka) {
    std::string ramki = ramka_id3("TPE1", '\0' + std::string(artist)) + ramka_id3("TIT2", '\0' + std::string(title));
    // The explicit length 13 is needed because the literal contains zero bytes; type 3 is the
    // front cover, with an empty description.
    if (okladka) ramki += ramka_id3("APIC", std::string("\0image/png\0\x03\0", 13) + PNG);
    const std::size_t n = ramki.size();
    // The tag size uses 7 bits per byte, so no size byte looks like an MPEG sync: 300 becomes 00
    // 00 02 2C. It leaves out the 10-byte header.
    const std::string rozmiar = {static_cast<char>((n >> 21) & 0x7F), static_cast<char>((n >> 14) & 0x7F),
                                 static_cast<char>((n >> 7) & 0x7F), static_cast<char>(n & 0x7F)};
    return std::string("ID3\x03\x00\x00", 6) + rozmiar + ramki;
}

std::string id3v1(std::string_view artist, std::string_view title) {
    // Adds up to the fixed 128 bytes. Readers look for it at the very end of a file, so it must be
    // the last piece joined. Genre 0xFF means none.
    return "TAG" + pole_id3v1(title) + pole_id3v1(artist) + pole_id3v1("") + "2024" + pole_id3v1("") + '\xFF';
}

// A 32-byte footer with no items. `dlugosc` counts the items and this footer, so 32 describes an
// empty tag and a larger value claims bytes in front of it.
std::string ape_stopka(std::uint32_t dlugosc) {
    return "APETAGEX" + le(2000, 4) + le(dlugosc, 4) + le(0, 4) + le(0, 4) + zera(8);
}

std::string flac(std::string_view artist, std::string_view title) {
    const std::uint64_t probki = 44100;
    // STREAMINFO packs four fields into 64 bits: 20 of sample rate, 3 of channels minus one, 5 of
    // bits per sample minus one and 36 of sample count. Here that is 44.1 kHz, stereo, 16 bits,
    // one second.
    const std::uint64_t pola = (std::uint64_t{44100} << 44) | (std::uint64_t{1} << 41) | (std::uint64_t{15} << 36) | probki;
    // Not all zeros, since FLAC uses that to say no MD5 was stored.
    std::string md5;
    for (int i = 1; i <= 16; ++i) md5 += static_cast<char>(i);
    const std::string streaminfo = be(4096, 2) + be(4096, 2) + be(0, 3) + be(0, 3) + be(pola, 8) + md5;
    const std::string dostawca = "korvana";
    // Vorbis comment lengths are little-endian, although the FLAC block headers around them are
    // big-endian.
    std::string komentarz = le(dostawca.size(), 4) + dostawca + le(2, 4);
    for (const std::string& wpis : {"ARTIST=" + std::string(artist), "TITLE=" + std::string(title)})
        komentarz += le(wpis.size(), 4) + wpis;
    // Block type 0 is STREAMINFO; 0x84 is type 4, the comments, with the last-block bit set. Only
    // the start of an audio frame follows.
    return "fLaC" + std::string(1, '\x00') + be(streaminfo.size(), 3) + streaminfo + '\x84' +
           be(komentarz.size(), 3) + komentarz + "\xFF\xF8\x69\x08" + zera(12);
}

std::string mp4(std::string_view artist, std::string_view title, bool urwany) {
    const std::string macierz = be(0x10000, 4) + zera(12) + be(0x10000, 4) + zera(12) + be(0x40000000, 4);
    const std::string mvhd = atom("mvhd", zera(4) + zera(8) + be(1000, 4) + be(1000, 4) + be(0x10000, 4) +
                                              be(0x100, 2) + zera(10) + macierz + zera(24) + be(2, 4));
    const std::string mdhd = atom("mdhd", zera(4) + zera(8) + be(44100, 4) + be(44100, 4) + be(0x55C4, 2) + zera(2));
    const std::string hdlr = atom("hdlr", zera(8) + "soun" + zera(12) + '\0');
    // The rate is 16.16 fixed point; 44100 shifted by 16 would overflow a 32-bit int, hence the
    // 64-bit operand.
    const std::string mp4a = atom("mp4a", zera(6) + be(1, 2) + zera(8) + be(2, 2) + be(16, 2) + zera(4) +
                                              be(std::uint64_t{44100} << 16, 4));
    const std::string stsd = atom("stsd", zera(4) + be(1, 4) + mp4a);
    const std::string trak = atom("trak", {atom("mdia", {mdhd, hdlr, atom("minf", {atom("stbl", {stsd})})})});
    // The first literal is split because the A of "ART" would otherwise be read as another hex
    // digit of the escape.
    const std::string ilst = atom("ilst", {atom_tekstu("\xA9" "ART", artist), atom_tekstu("\xA9nam", title)});
    const std::string meta = atom("meta", zera(4) + atom("hdlr", zera(8) + "mdirappl" + zera(9)) + ilst);
    const std::string moov = atom("moov", {mvhd, trak, atom("udta", {meta})});
    const std::string dane = zera(16);
    // The cut variant declares 1,008 bytes but holds 24. As moov comes first, tags and duration
    // are still present in it.
    const std::string mdat = urwany ? be(8 + 1000, 4) + "mdat" + dane : atom("mdat", dane);
    return atom("ftyp", "M4A " + be(0, 4) + "M4A isom") + moov + mdat;
}

std::string wav(std::uint32_t bajtow, std::uint32_t deklarowane) {
    const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(44100, 4) + le(176400, 4) + le(4, 2) + le(16, 2);
    // Placed before the data, so a reader must walk the chunks and skip the padding to find it.
    const std::string junk = "JUNK" + le(3, 4) + "abc" + '\0';  // odd size: one byte of padding follows
    const std::string data = "data" + le(deklarowane, 4) + zera(bajtow);
    const std::string tresc = "WAVE" + fmt + junk + data;
    // Counts the bytes really present, whatever `deklarowane` says: wav(64, 0xFFFFFFFF) still gets
    // a RIFF size of 112.
    return "RIFF" + le(tresc.size(), 4) + tresc;
}

std::string aiff(std::uint32_t ramek) {
    const std::string comm = "COMM" + be(18, 4) + be(2, 2) + be(ramek, 4) + be(16, 2) +
                             std::string("\x40\x0E\xAC\x44\0\0\0\0\0\0", 10);  // 44100 as an 80-bit float
    // The 8 extra bytes are the offset and block size fields; each stereo 16-bit frame takes 4, so
    // 16 frames give a size of 72.
    const std::string ssnd = "SSND" + be(8 + 4 * std::uint64_t{ramek}, 4) + zera(8) + zera(4 * std::size_t{ramek});
    const std::string tresc = "AIFF" + comm + ssnd;
    return "FORM" + be(tresc.size(), 4) + tresc;
}

}  // namespace korvana::fuzz::probki
