#pragma once
// Does an audio file decode completely, and is it cut short? A decoder that
// reports no errors is not enough: an interrupted transfer usually ends at a
// frame boundary, so the check compares what the header promises with what
// really decodes, and adds tests of its own per format (MP3 frame walk, FLAC
// STREAMINFO MD5, MP4 atom walk, WAV data size).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::integralnosc {

namespace fs = std::filesystem;

// A file misses its end when declared − decoded exceeds the larger of these.
inline constexpr double TOLERANCJA_S = 0.5;
inline constexpr double TOLERANCJA_WZGL = 0.002;
// How far back the second decode starts to tell damage at the end from damage in the middle.
inline constexpr double OGON_S = 30.0;

struct Integralnosc {
    bool ok = true;
    std::string opis;
    int bledow = 0;
    std::optional<double> zdekodowane_s;
    std::optional<double> deklarowane_s;
    std::string gdzie;  // "koniec", "środek" or empty
};
void to_json(json& j, const Integralnosc& w);

// The full check. A decoder that cannot start or does not finish in time
// raises dekoder::BladDekodera: that file could not be checked, which is not
// the same as damaged.
Integralnosc zbadaj(const fs::path& sciezka);
// The description when the file is not whole, else nothing. Raises like `zbadaj`.
std::optional<std::string> problem(const fs::path& sciezka);
// (declared seconds or nothing, where the declaration comes from: "STREAMINFO",
// "Xing", "mvhd", "RIFF", "COMM" or empty).
std::pair<std::optional<double>, std::string> deklarowana_dlugosc(const fs::path& sciezka);

// ---- pieces shared with the health scan, and tested on their own ----

struct Dekod {
    std::vector<std::string> bledy;  // non-blank lines of the decoder's error output
    std::optional<double> sekundy;   // the last progress time
    std::optional<std::string> md5;  // lower case, when asked for
    int kod = 0;                     // the decoder's exit status
};
// What a FLAC's STREAMINFO says its decoded samples hash to.
struct WzorzecMd5 {
    std::string md5;    // 32 lower-case hex digits
    std::string kodek;  // "pcm_s16le" / "pcm_s24le": reproduces the bytes the signature was computed over
    double bajtow_na_s = 0;
};
struct OpcjeDekodu {
    std::optional<double> start_s, dlugosc_s;
    // With a pattern the samples come back to this process, which hashes them
    // on its own core while the decoder works (the decoded length is then
    // their byte count); without one the decoder writes to a null output.
    std::optional<WzorzecMd5> md5;
    double limit_s = 600.0;
};
// One decode of the first audio stream with progress on stdout. Raises
// dekoder::BladDekodera when the decoder cannot start or times out; a
// non-zero exit is a result (a broken file makes the decoder give up).
Dekod _dekoduj(const fs::path& sciezka, const OpcjeDekodu& o);

// "m:ss.d", rounded to tenths before splitting; negative counts as 0.
std::string _mmss(double sekundy);
// The Polish form of a noun for n: one (1), few (2–4, 22–24, … but not 12–14), many.
std::string odmiana(long long n, const std::string& jeden, const std::string& kilka, const std::string& wiele);
// "błąd" / "błędy" / "błędów" for n errors.
std::string _slowo_bledu(long long n);

struct RamkiMp3 {
    bool xing = false;  // Xing/Info/VBRI header in the first frame
    std::uint64_t ramek = 0;
    bool urwana = false;  // the last frame is cut off
    int probek_w_ramce = 0;
    int sr = 0;
};
// Walks every frame from the first; nothing when no MPEG audio is found.
std::optional<RamkiMp3> _mp3_ramki(const fs::path& sciezka);
// The last top-level atom reaches past the end of the file.
bool _mp4_urwany(const fs::path& sciezka);
// (declared size of the `data` chunk, bytes present after its header).
std::optional<std::pair<std::uint64_t, std::uint64_t>> _wav_dane(const fs::path& sciezka);
// Nothing when STREAMINFO holds no MD5 or the sample size is not 16 or 24 bits.
std::optional<WzorzecMd5> _flac_md5(const fs::path& sciezka);

}  // namespace korvana::integralnosc
