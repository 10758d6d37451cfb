// Reading a large collection XML: 20,000 tracks (each with a grid and marks,
// as Rekordbox writes them) and 200 dated history playlists of 40 tracks.
// Memory is the point as much as time, so each reading runs in a process of
// its own under /usr/bin/time (bench/historia.sh).
//
//   bench_historia --generuj KATALOG   KATALOG/Muzyka (20,000 small files) and KATALOG/kolekcja.xml
//   bench_historia --sesje KATALOG     the history sessions of the XML
//   bench_historia --rbimport KATALOG  every track's entry, as the round trip reads them
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "korvana/biblioteka/uklad.h"
#include "korvana/dj/dj_export.h"
#include "korvana/dj/historia.h"
#include "korvana/dj/rb_import.h"

namespace fs = std::filesystem;
using namespace korvana;

namespace {

// Either writes a test collection or times one reading of it, as the first argument says. The
// --generuj mode has to run first on the same directory, because the two reading modes open the
// XML it leaves there. _plik() names both the files on disk and the Location values, which is what
// lets a reader match one with the other. A reading prints its item count, the sum of the
// sub-items and the elapsed time.
constexpr int UTWOROW = 20000;
constexpr int SESJI = 200;
constexpr int W_SESJI = 40;
constexpr int PRZENIESIONE_CO = 50;  // every 50th track moved since the export: found by name

// 100 files to a folder: i = 12345 gives "Wykonawca 123/45 - Utwor 12345.mp3". The full number in
// the name keeps it unique, which finding moved tracks by name depends on.
fs::path _plik(const fs::path& bib, int i) {
    return bib / ("Wykonawca " + std::to_string(i / 100)) / (std::to_string(i % 100) + " - Utwor " + std::to_string(i) + ".mp3");
}

void _generuj(const fs::path& katalog) {
    const auto bib = katalog / "Muzyka";
    // The directory has to exist already, as opening a stream does not create it.
    std::ofstream xml(katalog / "kolekcja.xml");
    xml << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<DJ_PLAYLISTS Version=\"1.0.0\">\n"
           "  <PRODUCT Name=\"rekordbox\" Version=\"6.6.2\" Company=\"AlphaTheta\"/>\n"
        << "  <COLLECTION Entries=\"" << UTWOROW << "\">\n";
    // A formatted record has to fit in 2,047 characters, Location included, to stay whole.
    char bufor[2048];
    for (int i = 0; i < UTWOROW; ++i) {
        const auto plik = _plik(bib, i);
        fs::create_directories(plik.parent_path());
        std::ofstream(plik) << "utwor " << i;
        // Tracks 0, 50, 100 and so on, 400 in all, get a folder that does not exist here and keep
        // just their file name.
        const auto location =
            i % PRZENIESIONE_CO == 0 ? "file://localhost/C:/Stare/" + plik.filename().string() : dj::_location(plik.string());
        const double bpm = 120.0 + i % 10;
        // The arguments follow the placeholders in order. TrackID is i + 1, which the playlist
        // keys below rely on, and bpm is passed twice so that the average and the grid agree.
        std::snprintf(bufor, sizeof bufor,
                      "    <TRACK TrackID=\"%d\" Name=\"Utwor %d\" Artist=\"Wykonawca %d\" Composer=\"\" Album=\"Album\" "
                      "Grouping=\"\" Genre=\"House\" Kind=\"MP3 File\" Size=\"7340032\" TotalTime=\"360\" "
                      "DiscNumber=\"0\" TrackNumber=\"%d\" Year=\"2024\" AverageBpm=\"%.2f\" DateAdded=\"2026-01-01\" "
                      "BitRate=\"320\" SampleRate=\"44100\" Comments=\"\" PlayCount=\"%d\" Rating=\"0\" "
                      "Location=\"%s\" Remixer=\"\" Tonality=\"Am\" Label=\"\" Mix=\"\">\n"
                      "      <TEMPO Inizio=\"0.025\" Bpm=\"%.2f\" Metro=\"4/4\" Battito=\"1\"/>\n"
                      "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"0.025\" Num=\"-1\"/>\n"
                      "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"32.025\" Num=\"0\" Red=\"40\" Green=\"226\" Blue=\"20\"/>\n"
                      "      <POSITION_MARK Name=\"\" Type=\"0\" Start=\"64.025\" Num=\"1\" Red=\"230\" Green=\"40\" Blue=\"40\"/>\n"
                      "    </TRACK>\n",
                      i + 1, i, i / 100, i % 100, bpm, i % 7, location.c_str(), bpm);
        xml << bufor;
    }
    xml << "  </COLLECTION>\n  <PLAYLISTS>\n    <NODE Type=\"0\" Name=\"ROOT\" Count=\"1\">\n"
        << "      <NODE Name=\"HISTORY\" Type=\"0\" Count=\"" << SESJI << "\">\n";
    for (int s = 0; s < SESJI; ++s) {
        // Days stop at 28, so the date is valid in any month. Session 0 is 2025-01-01 and session
        // 199 is 2025-08-04; 200 sessions fit in the 336 possible dates without a repeat.
        std::snprintf(bufor, sizeof bufor, "        <NODE Name=\"2025-%02d-%02d\" Type=\"1\" KeyType=\"0\" Entries=\"%d\">\n",
                      1 + s / 28 % 12, 1 + s % 28, W_SESJI);
        xml << bufor;
        // Keys stay within the TrackID range 1 to 20,000. Steps of 13 keep the 40 tracks of a
        // session distinct: s = 1, t = 2 gives key 124.
        for (int t = 0; t < W_SESJI; ++t) xml << "          <TRACK Key=\"" << 1 + (s * 97 + t * 13) % UTWOROW << "\"/>\n";
        xml << "        </NODE>\n";
    }
    xml << "      </NODE>\n    </NODE>\n  </PLAYLISTS>\n</DJ_PLAYLISTS>\n";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "użycie: bench_historia --generuj|--sesje|--rbimport KATALOG\n";
        return 2;
    }
    const fs::path katalog = argv[2];
    if (std::strcmp(argv[1], "--generuj") == 0) {
        _generuj(katalog);
        return 0;
    }
    const auto start = std::chrono::steady_clock::now();
    std::size_t ile = 0, wpisow = 0;
    const char* co = "wpisów";
    if (std::strcmp(argv[1], "--sesje") == 0) {
        PamiecUkladu pamiec;
        // The XML holds 200 sessions of 40 tracks, so a reading that resolves them all prints 200
        // and 8,000.
        for (const auto& s : historia::wczytaj_sesje(pamiec, katalog / "kolekcja.xml", katalog / "Muzyka")) {
            ++ile;
            wpisow += s.sciezki.size();
        }
    } else if (std::strcmp(argv[1], "--rbimport") == 0) {
        co = "znaczników";
        // The XML has three POSITION_MARK elements for each of its 20,000 tracks.
        for (const auto& w : rbimport::wczytaj_xml(katalog / "kolekcja.xml")) {
            ++ile;
            wpisow += w.znaczniki.size();
        }
    } else {
        std::cerr << "nieznany tryb: " << argv[1] << "\n";
        return 2;
    }
    // The time also covers summing the results and freeing them.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::cout << argv[1] << ": " << ile << " (" << wpisow << " " << co << "), czas odczytu: " << s << " s\n";
    return 0;
}
