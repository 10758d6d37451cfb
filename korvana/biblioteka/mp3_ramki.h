#pragma once
// MPEG audio frame headers and the VBR headers (Xing/Info, VBRI) that sit in
// the first frame, read straight from the bytes without decoding.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvana {

struct RamkaMp3 {
    int wersja = 0;   // 10 = MPEG-1, 20 = MPEG-2, 25 = MPEG-2.5
    int warstwa = 0;  // 1, 2 or 3
    int bitrate_kbps = 0;
    int sr = 0;
    int kanaly = 0;
    bool crc = false;
    int probek = 0;   // samples per frame
    int dlugosc = 0;  // frame length in bytes, padding included
};

// A frame header at `p` (4 bytes); nothing for a free-format or invalid one.
std::optional<RamkaMp3> czytaj_ramke(const unsigned char* p, std::size_t n);

struct NaglowekVbr {
    std::string rodzaj;  // "Xing", "Info" or "VBRI"
    std::optional<std::uint32_t> ramki;
    std::optional<std::uint32_t> bajty;
    // The 9 bytes after a Xing/Info header's fields, where a LAME tag opens
    // with its encoder ("LAME3.100", "Lavc60.31" …); empty for VBRI and when
    // the bytes given end inside the frame.
    std::string koder;
};

// The VBR header inside a first frame that starts at `ramka` (n bytes available).
std::optional<NaglowekVbr> czytaj_naglowek_vbr(const unsigned char* ramka, std::size_t n, const RamkaMp3& naglowek);

struct StrumienMp3 {
    std::uint64_t rozmiar = 0;         // file size
    std::uint64_t pierwsza_ramka = 0;  // offset of the first audio frame
    std::uint64_t koniec = 0;          // end of audio data: file size less trailing ID3v1 and APE tags
    RamkaMp3 ramka;                    // the first frame's header
    std::optional<NaglowekVbr> vbr;

    // Length promised by the VBR header's frame count.
    std::optional<double> dlugosc_deklarowana() const;
    // Length the bytes present can hold, at the average bitrate the VBR header
    // gives (its byte count over its frame count); nothing without both.
    std::optional<double> dlugosc_faktyczna() const;
};

// The first frame (after any ID3v2 tags, confirmed by the frame that follows
// it), its VBR header and the end of the audio data. Nothing when the file
// cannot be read or holds no MPEG audio near its start. Never throws.
std::optional<StrumienMp3> czytaj_strumien_mp3(const std::filesystem::path& sciezka);
// Up to n bytes at `od`; fewer at the end of the file.
using CzytajBajty = std::function<std::vector<unsigned char>(std::uint64_t od, std::size_t n)>;
// The same for a regular file of `rozmiar` bytes the caller reads already.
std::optional<StrumienMp3> czytaj_strumien_mp3(const CzytajBajty& czytaj, std::uint64_t rozmiar);

}  // namespace korvana
