/*
 * Finds the first MPEG audio frame of a file, its VBR header and the end of its audio bytes. Both
 * public entry points end in _strumien, which gets bytes through a callback, so a path and a
 * caller's own reader take the same route: skip the ID3v2 tags, scan for a header that the next
 * frame confirms, read the VBR header from the same window, then cut off trailing tags. The two
 * duration methods of StrumienMp3 only do arithmetic on what that pass stored.
 */
#include "korvana/biblioteka/mp3_ramki.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

namespace korvana {
namespace {

// How far past the ID3v2 tags the first frame is looked for.
constexpr std::size_t OKNO_SZUKANIA = 256 * 1024;

// Kilobits per second, by table row and then by the header's 4-bit index. Columns 0 and 15 are
// placeholders: czytaj_ramke rejects both indexes before the lookup.
constexpr std::array<std::array<int, 16>, 5> BITRATY = {{
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, -1},  // MPEG-1 layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, -1},     // MPEG-1 layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, -1},      // MPEG-1 layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, -1},     // MPEG-2/2.5 layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, -1},          // MPEG-2/2.5 layers II, III
}};

std::uint32_t _be32(const unsigned char* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::uint32_t _le32(const unsigned char* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}

class Plik {
public:
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; czytaj_strumien_mp3 then
    // rejects whatever is not a regular file. A failed open leaves a negative descriptor for the
    // caller to check.
    explicit Plik(const std::filesystem::path& s) : fd_(::open(s.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)) {}
    ~Plik() {
        if (fd_ >= 0) ::close(fd_);
    }
    // A copy would close the same descriptor a second time.
    Plik(const Plik&) = delete;
    Plik& operator=(const Plik&) = delete;
    int fd() const { return fd_; }
    // Up to n bytes at `od`; fewer at the end of the file.
    std::vector<unsigned char> czytaj(std::uint64_t od, std::size_t n) const {
        std::vector<unsigned char> b(n);
        std::size_t jest = 0;
        while (jest < n) {
            // pread may deliver less than asked, so the loop goes on until the block is full or
            // nothing more comes; callers must check the size they got.
            auto r = ::pread(fd_, b.data() + jest, n - jest, static_cast<off_t>(od + jest));
            if (r <= 0) break;
            jest += static_cast<std::size_t>(r);
        }
        b.resize(jest);
        return b;
    }

private:
    int fd_;
};

// Offset just past the ID3v2 tags at the start of the file (there may be several).
std::uint64_t _za_id3v2(const CzytajBajty& czytaj, std::uint64_t rozmiar) {
    std::uint64_t poz = 0;
    while (poz + 10 <= rozmiar) {
        auto h = czytaj(poz, 10);
        if (h.size() < 10 || std::memcmp(h.data(), "ID3", 3) != 0) break;
        // Tag sizes carry 7 bits per byte: 00 00 02 01 means 2 * 128 + 1 = 257, so the next tag is
        // looked for 267 bytes on, or 277 when the footer flag is set. The result may pass the end
        // of the file if a tag claims too much; _strumien then sees zero bytes left.
        std::uint64_t dl = (std::uint64_t{h[6] & 0x7Fu} << 21) | (std::uint64_t{h[7] & 0x7Fu} << 14) |
                           (std::uint64_t{h[8] & 0x7Fu} << 7) | (h[9] & 0x7Fu);
        poz += 10 + dl + ((h[5] & 0x10) ? 10 : 0);
    }
    return poz;
}

// Bitrate is not compared, because in a VBR stream it changes from frame to frame.
bool _zgodne(const RamkaMp3& a, const RamkaMp3& b) {
    return a.wersja == b.wersja && a.warstwa == b.warstwa && a.sr == b.sr;
}

}  // namespace

// Worked example: FF FB 90 00 gives v = 3, l = 1, bi = 9 and si = 0, that is MPEG-1 layer III at
// 128 kbps, 44100 Hz, two channels, no CRC. Its length is 1152 / 8 * 128000 / 44100 = 417 bytes,
// and 418 with the padding bit.
std::optional<RamkaMp3> czytaj_ramke(const unsigned char* p, std::size_t n) {
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
    int v = (p[1] >> 3) & 3, l = (p[1] >> 1) & 3;
    int bi = p[2] >> 4, si = (p[2] >> 2) & 3;
    // Reserved, free-format and invalid values stop here, which keeps SR[si] within its three
    // entries and the bitrate above zero.
    if (v == 1 || l == 0 || bi == 0 || bi == 15 || si == 3) return std::nullopt;
    RamkaMp3 r;
    r.wersja = v == 3 ? 10 : v == 2 ? 20 : 25;
    r.warstwa = 4 - l;
    int tabela = r.wersja == 10 ? r.warstwa - 1 : (r.warstwa == 1 ? 3 : 4);
    r.bitrate_kbps = BITRATY[tabela][bi];
    static constexpr int SR[3] = {44100, 48000, 32000};
    r.sr = SR[si] / (r.wersja == 10 ? 1 : r.wersja == 20 ? 2 : 4);
    r.kanaly = (p[3] >> 6) == 3 ? 1 : 2;
    r.crc = (p[1] & 1) == 0;
    bool padding = (p[2] >> 1) & 1;
    if (r.warstwa == 1) {
        r.probek = 384;
        r.dlugosc = (12 * r.bitrate_kbps * 1000 / r.sr + padding) * 4;
    } else {
        r.probek = (r.warstwa == 3 && r.wersja != 10) ? 576 : 1152;
        r.dlugosc = r.probek / 8 * r.bitrate_kbps * 1000 / r.sr + padding;
    }
    return r;
}

std::optional<NaglowekVbr> czytaj_naglowek_vbr(const unsigned char* ramka, std::size_t n, const RamkaMp3& h) {
    // Xing/Info follows the side information of a layer III frame.
    std::size_t boczne = h.wersja == 10 ? (h.kanaly == 1 ? 17 : 32) : (h.kanaly == 1 ? 9 : 17);
    // For an MPEG-1 stereo frame without CRC this is 4 + 32 = 36; for mono it is 21.
    std::size_t xing = 4 + (h.crc ? 2 : 0) + boczne;
    if (h.warstwa == 3 && n >= xing + 8 &&
        (std::memcmp(ramka + xing, "Xing", 4) == 0 || std::memcmp(ramka + xing, "Info", 4) == 0)) {
        NaglowekVbr v;
        v.rodzaj.assign(reinterpret_cast<const char*>(ramka + xing), 4);
        std::uint32_t flagi = _be32(ramka + xing + 4);
        std::size_t poz = xing + 8;
        // Fields are present only when flagged, so the byte count moves up to the first place when
        // there is no frame count.
        if ((flagi & 1) && n >= poz + 4) {
            v.ramki = _be32(ramka + poz);
            poz += 4;
        }
        if ((flagi & 2) && n >= poz + 4) v.bajty = _be32(ramka + poz);
        // The LAME tag follows every field the flags announce (frames, bytes,
        // TOC, quality); it is read only from a whole frame.
        const std::size_t lame =
            xing + 8 + ((flagi & 1) ? 4 : 0) + ((flagi & 2) ? 4 : 0) + ((flagi & 4) ? 100 : 0) + ((flagi & 8) ? 4 : 0);
        if (n >= static_cast<std::size_t>(h.dlugosc) && n > lame)
            v.koder.assign(reinterpret_cast<const char*>(ramka + lame), std::min<std::size_t>(9, n - lame));
        return v;
    }
    // VBRI sits at a fixed place, 32 bytes after the header.
    if (n >= 36 + 18 && std::memcmp(ramka + 36, "VBRI", 4) == 0) {
        NaglowekVbr v;
        v.rodzaj = "VBRI";
        v.bajty = _be32(ramka + 36 + 10);
        v.ramki = _be32(ramka + 36 + 14);
        return v;
    }
    return std::nullopt;
}

std::optional<double> StrumienMp3::dlugosc_deklarowana() const {
    // Zero frames counts as no promise at all. Otherwise 10000 frames of 1152 samples at 44100 Hz
    // give about 261.2 seconds.
    if (!vbr || !vbr->ramki || *vbr->ramki == 0 || ramka.sr <= 0) return std::nullopt;
    return static_cast<double>(*vbr->ramki) * ramka.probek / ramka.sr;
}

std::optional<double> StrumienMp3::dlugosc_faktyczna() const {
    auto deklarowana = dlugosc_deklarowana();
    // A declared length implies that vbr is set, so it can be dereferenced here. If the header
    // promises 200 seconds in 4000000 bytes and 3000000 are present, the result is 150 seconds.
    if (!deklarowana || !vbr->bajty || *vbr->bajty == 0) return std::nullopt;
    double bajty = koniec > pierwsza_ramka ? static_cast<double>(koniec - pierwsza_ramka) : 0.0;
    return *deklarowana * bajty / static_cast<double>(*vbr->bajty);
}

namespace {

std::optional<StrumienMp3> _strumien(const CzytajBajty& czytaj, std::uint64_t rozmiar) {
    StrumienMp3 s;
    s.rozmiar = rozmiar;

    std::uint64_t start = _za_id3v2(czytaj, s.rozmiar);
    // The first frame nearly always follows the tags at once: look in a small
    // window first and read the wide one only for files with junk in front.
    bool jest = false;
    for (std::size_t szukane : {std::size_t{16384}, OKNO_SZUKANIA}) {
        const std::uint64_t zostalo = s.rozmiar > start ? s.rozmiar - start : 0;
        // The extra 4096 bytes let a header found at the very end of the search range still be
        // confirmed: the longest frame the tables allow is 2881 bytes.
        auto okno = czytaj(start, static_cast<std::size_t>(std::min<std::uint64_t>(szukane + 4096, zostalo)));
        std::size_t szukaj_do = std::min(okno.size(), szukane);
        for (std::size_t i = 0; i + 4 <= szukaj_do && !jest; ++i) {
            auto r = czytaj_ramke(okno.data() + i, okno.size() - i);
            if (!r) continue;
            // A lone sync pattern inside junk is common; the next frame must agree.
            std::size_t dalej = i + static_cast<std::size_t>(r->dlugosc);
            // A frame that reaches the end of the file has no successor to compare with and is
            // accepted alone.
            if (start + dalej < s.rozmiar) {
                auto nastepna = dalej + 4 <= okno.size() ? czytaj_ramke(okno.data() + dalej, okno.size() - dalej)
                                                          : std::nullopt;
                if (!nastepna || !_zgodne(*r, *nastepna)) continue;
            }
            s.pierwsza_ramka = start + i;
            s.ramka = *r;
            s.vbr = czytaj_naglowek_vbr(okno.data() + i, okno.size() - i, *r);
            jest = true;
        }
        // A window shorter than the search range already held the rest of the file, so a wider
        // read would bring nothing new.
        if (jest || okno.size() < szukane) break;
    }
    if (!jest) return std::nullopt;

    std::uint64_t koniec = s.rozmiar;
    // ID3v1 takes the last 128 bytes, so it is removed first; an APE footer is then looked for
    // right before it.
    if (koniec > 128) {
        auto v1 = czytaj(koniec - 128, 3);
        if (v1.size() == 3 && std::memcmp(v1.data(), "TAG", 3) == 0) koniec -= 128;
    }
    if (koniec > 32) {
        auto ape = czytaj(koniec - 32, 32);
        if (ape.size() == 32 && std::memcmp(ape.data(), "APETAGEX", 8) == 0) {
            // The APE size field covers items and footer but not the header, hence 32 more: a
            // field of 200 removes 232 bytes. A size beyond the file start gives an end of 0,
            // which dlugosc_faktyczna treats as no audio bytes.
            std::uint64_t dl = std::uint64_t{_le32(ape.data() + 12)} + 32;
            koniec = dl < koniec ? koniec - dl : 0;
        }
    }
    s.koniec = koniec;
    return s;
}

}  // namespace

std::optional<StrumienMp3> czytaj_strumien_mp3(const std::filesystem::path& sciezka) {
    Plik plik(sciezka);
    struct stat st {};
    if (plik.fd() < 0 || ::fstat(plik.fd(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    // The lambda borrows plik, which stays open until _strumien returns.
    return _strumien([&](std::uint64_t od, std::size_t n) { return plik.czytaj(od, n); },
                     static_cast<std::uint64_t>(st.st_size));
}

std::optional<StrumienMp3> czytaj_strumien_mp3(const CzytajBajty& czytaj, std::uint64_t rozmiar) {
    return _strumien(czytaj, rozmiar);
}

}  // namespace korvana
