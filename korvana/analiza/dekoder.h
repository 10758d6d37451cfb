#pragma once
// The decoder tools (ffmpeg, ffprobe) as child processes. Every call has a
// time-out that grows with the amount of audio it decodes and checks the exit
// status: a tool that cannot start, fails or hangs raises BladDekodera, so a
// broken decoder is never mistaken for short or silent audio.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/proces.h"

namespace korvana::dekoder {

// Kind brak_narzedzia when a tool cannot start, narzedzie_zawiodlo when it failed on the file.
struct BladDekodera : Blad {
    using Blad::Blad;
};

struct OpcjePcm {
    // -ss/-t are given together; without them the whole file is decoded.
    std::optional<double> start_s;
    std::optional<double> dlugosc_s;
    // The caller's options between the input and the output, e.g. {"-ac", "1", "-ar", "22050"}.
    std::vector<std::string> opcje;
    std::string format = "f32le";  // or "s32le" (the block readers set it themselves)
    // Seconds of audio the call is expected to decode when the length is not
    // given (a whole-file decode); sets the time-out. 0: unknown.
    double sekund_dzwieku = 0.0;
};

// Runs ffmpeg or ffprobe (argv[0]) on `plik` and raises BladDekodera, one
// sentence per kind of failure, when the tool cannot start, does not finish
// within op.limit_s or is killed, or exits non-zero. With `kod_jest_wynikiem`
// a non-zero exit is returned instead (a check that reads the status itself).
WynikProcesu uruchom_narzedzie(const std::vector<std::string>& argv, const std::filesystem::path& plik,
                               const OpcjeProcesu& op, bool kod_jest_wynikiem = false);
// The file as a tool argument: absolute, so a name starting with '-' or
// holding ':' is never read as an option or protocol.
std::string argument_pliku(const std::filesystem::path& plik);
// Seconds as a tool option (-ss, -t): three decimals, never negative.
std::string argument_sekund(double s);

// Time-out for decoding this many seconds of audio: generous enough for a
// slow, busy machine, short enough to notice a hung tool.
double limit_dla(double sekund_dzwieku);

// Full argument list of a PCM decode (ffmpeg path first).
std::vector<std::string> argumenty_pcm(const std::filesystem::path& plik, const OpcjePcm& o);

// Runs a PCM decode and hands stdout to `na_dane` in chunks as it arrives.
void dekoduj_strumien(const std::filesystem::path& plik, const OpcjePcm& o,
                      const std::function<void(std::string_view)>& na_dane);

// Stdout as whole 4-byte little-endian samples (float or int32), handed over
// in blocks as they arrive, so long decodes need no buffer of their own.
void dekoduj_f32_bloki(const std::filesystem::path& plik, const OpcjePcm& o,
                       const std::function<void(std::span<const float>)>& na_blok);
void dekoduj_s32_bloki(const std::filesystem::path& plik, const OpcjePcm& o,
                       const std::function<void(std::span<const std::int32_t>)>& na_blok);

// A reader of a byte stream of 4-byte little-endian floats that hands
// `na_blok` whole samples only (a chunk may end inside one).
std::function<void(std::string_view)> f32_bloki(std::function<void(std::span<const float>)> na_blok);

// One output of a shared decode: the options of a separate call and the
// reader of its bytes.
struct WyjsciePcm {
    OpcjePcm opcje;
    std::function<void(std::string_view)> na_dane;
};
// Several decodes of the same stretch of one file (the outputs' start_s and
// dlugosc_s must agree) from one decoder process: the file is read and
// decoded once and each output gets exactly the samples a separate call with
// its options would. With `watki` each reader runs on a thread of its own, so
// the readers' work shares the cores; without, they take turns on the
// caller's. Raises BladDekodera like a separate call when the decoder fails;
// returns per output what its reader raised (null: nothing) — a reader that
// gives up never stops the others.
std::vector<std::exception_ptr> dekoduj_wiele(const std::filesystem::path& plik, const std::vector<WyjsciePcm>& wyjscia,
                                              bool watki = true);

// 32-bit float samples (interleaved when several channels); empty when nothing
// was decodable. `zarezerwuj` is a size hint in samples. `po_kawalku`, when
// set, sees every whole sample decoded so far after each chunk, so work on
// them can start while the decoder runs.
std::vector<float> dekoduj_f32(const std::filesystem::path& plik, const OpcjePcm& o, std::size_t zarezerwuj = 0,
                               const std::function<void(std::span<const float>)>& po_kawalku = {});

// A tool's message as users may see it: without the "[mp3 @ 0x5626…] "
// prefixes ffmpeg puts before its messages (a heap address tells nobody anything).
std::string bez_adresow(std::string_view tekst);
// The non-blank lines of a tool's output, trimmed and bez_adresow.
std::vector<std::string> linie_narzedzia(std::string_view wyjscie);

// Duration in seconds from ffprobe; 0.0 when it reports nothing parsable.
double czas_trwania(const std::filesystem::path& plik);

// Channels and sample rate of the first audio stream as ffprobe reports them;
// zeros when there is no such stream or nothing parsable.
struct FormatAudio {
    int kanaly = 0;
    int sr = 0;
};

// The file's duration and first audio stream from one ffprobe run.
struct Sonda {
    double czas = 0.0;  // as czas_trwania
    FormatAudio format;
};
Sonda sonda(const std::filesystem::path& plik);

}  // namespace korvana::dekoder
