#pragma once
// Small audio files built byte by byte from the formats' published layouts,
// as seeds: each is the least a reader needs to get past its first checks.
#include <cstdint>
#include <string>
#include <string_view>

namespace korvana::fuzz::probki {

// MPEG-1 layer III, 128 kb/s, 44.1 kHz, joint stereo, no CRC: 417-byte frames.
inline constexpr std::string_view NAGLOWEK_MP3 = "\xFF\xFB\x90\x44";
inline constexpr std::size_t RAMKA_MP3 = 417;

// `ramek` frames with silent payload; the first carries a "Xing", "Info" or
// "VBRI" header when `vbr` names one, counting all the frames.
std::string mp3(int ramek, std::string_view vbr = "");
// An ID3v2.3 tag with artist and title frames and, optionally, a cover.
std::string id3v2(std::string_view artist, std::string_view title, bool okladka = false);
// An ID3v1 tag (the last 128 bytes of a file).
std::string id3v1(std::string_view artist, std::string_view title);
// An APEv2 footer closing a tag of `dlugosc` bytes (footer included).
std::string ape_stopka(std::uint32_t dlugosc);

// "fLaC", STREAMINFO (16 bits, 2 channels, 44.1 kHz, one second, a non-zero
// MD5), a Vorbis comment and a few bytes standing for frames.
std::string flac(std::string_view artist, std::string_view title);
// ftyp, moov (mvhd; one sound track; artist and title atoms) and mdat; the
// mdat claims more bytes than follow when `urwany`.
std::string mp4(std::string_view artist, std::string_view title, bool urwany = false);
// RIFF/WAVE, 16-bit stereo 44.1 kHz, a LIST chunk of odd size, then `bajtow` bytes of data.
std::string wav(std::uint32_t bajtow, std::uint32_t deklarowane);
// FORM/AIFF with COMM and SSND, 16-bit stereo 44.1 kHz.
std::string aiff(std::uint32_t ramek);

}  // namespace korvana::fuzz::probki
