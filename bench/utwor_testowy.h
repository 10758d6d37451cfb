#pragma once
// The track the analysis benchmarks measure: six minutes of a decaying kick at
// 128 BPM over a bass tone, a chord and noise, stereo 44.1 kHz, made by ffmpeg.
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/proces.h"

namespace korvana::bench {

// Writes `plik` encoded with the given ffmpeg codec options (e.g. {"-c:a", "flac", "-sample_fmt", "s16"});
// ends the program when ffmpeg fails.
inline void utwor_6min(const std::filesystem::path& plik, const std::vector<std::string>& kodek) {
    const std::string w =
        "0.6*sin(2*PI*(50*t+3*exp(-mod(t,0.46875)*30)))*exp(-mod(t,0.46875)*9)"
        "+0.15*sin(2*PI*110*t)+0.08*sin(2*PI*261.63*t)+0.08*sin(2*PI*329.63*t)+0.08*sin(2*PI*440*t)";
    std::vector<std::string> argv{narzedzia::ffmpeg_path(), "-nostdin", "-v", "error", "-y",
                                  "-f", "lavfi", "-i", "aevalsrc=exprs='" + w + "|" + w + "':s=44100:d=360",
                                  "-f", "lavfi", "-i", "anoisesrc=d=360:a=0.03:r=44100",
                                  "-filter_complex", "[0][1]amix=inputs=2:normalize=0"};
    argv.insert(argv.end(), kodek.begin(), kodek.end());
    argv.push_back(plik.string());
    OpcjeProcesu o;
    o.limit_s = 600;
    const auto r = uruchom_proces(argv, o);
    if (!r.ok()) {
        std::cerr << "ffmpeg nie zadziałał: " << r.blad << r.bledy << "\n";
        std::exit(1);
    }
}

}  // namespace korvana::bench
