// The records kept in the cache and the state files, and sent to the
// dashboard: the exact text each one writes, and what each reads back.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/loudness.h"
#include "korvana/analiza/quality.h"
#include "korvana/analiza/siatka.h"
#include "korvana/analiza/waveform.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/analiza/integralnosc.h"
#include "korvana/uzytkownik/hotcue.h"
#include "korvana/uzytkownik/reczna_siatka.h"

namespace korvana {
namespace {

// Stands for a number that was not measured. JSON text has no NaN, so the writers turn it into
// null, and the expected strings below show null wherever this value is written out.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// One record's texts, made by zapis() or obieg() and compared in the loop at the end of the first
// test. Comparing text rather than the records lets rows hold NaN, which is not equal even to
// itself, and pins key names, key order and number format as well as the values.
struct Wiersz {
    // The helpers fill these by position, and three strings in a row would still compile if
    // swapped: the name for the failure message, the text the record wrote, then the text it
    // should have written.
    std::string nazwa, zapis, oczekiwany;
    std::optional<std::string> po_odczycie;  // written again after reading its own text back
};

// Makes a row that checks writing only: the record goes through its json conversion and zrzut(),
// and the read-back text stays empty. It asks nothing of T but a conversion to json, so it also
// serves a type that cannot be read back.
template <class T>
Wiersz zapis(const char* nazwa, const T& v, const char* tekst) {
    return {nazwa, zrzut(json(v)), tekst, std::nullopt};
}

// Makes a row that checks both directions, so T must also be readable through get<T>(). The second
// text can only show a reading mistake in a field that the writer puts out.
template <class T>
Wiersz obieg(const char* nazwa, const T& v, const char* tekst) {
    Wiersz w = zapis(nazwa, v, tekst);
    // Reads the text the record has just written, not the expected literal, so the two directions
    // are tested as a pair. With an empty Loudness the three nulls have to return as missing
    // values: if one were read as 0.0, the second text would say 0.0 and differ from the first.
    w.po_odczycie = zrzut(json(parsuj(w.zapis).get<T>()));
    return w;
}

// The expected texts have sorted keys, no spaces, whole doubles with ".0" and Polish letters
// unescaped. Missing values are mostly written as null, but RecznaSiatka leaves the key out: an
// anchor at 1.5 with beat 2 gives just battito and first_beat_s. A QualityReport without
// measurements writes cechy as an empty object, not null.
TEST(RekordyJson, KazdyRekordPiszeSwojeKluczeIWartosciIOdczytujeSieBezZmian) {
    // Long fractions show the rounding to four places: 19876.54321 is written as 19876.5432,
    // 31.23456 as 31.2346 and 0.012345 as 0.0123. The empty optional, the NaN and the last member,
    // which is given no value here, come out as null alike.
    quality::Cechy cechy{44100, 19876.54321, 31.23456, std::nullopt, -70.5, 0.012345, 120, NaN};
    // The five leading times differ from one another, so two of them written under each other's
    // key would change the text. The exact tempo 128.004 next to the grid's 128.0 shows that it is
    // kept to three places and not rounded to the grid.
    Cues cues{300.5,   0.25,         30.0, 270.0,        90.5,
              3,       128.0,        0.8,  std::nullopt, std::vector<ZnacznikTempa>{{0.25, 128.0, 3}},
              "stała", std::nullopt, 1.5,  128.004,      128.0};
    // The second tempo entry has NaN for its start and is left out on writing, so the expected
    // tempa holds one entry. The second marker's NaN end is written as null, the same as the first
    // one's empty optional, and the marker itself stays.
    rbimport::WpisRekordbox rb{
        "file://localhost/m/a.mp3",
        "Artysta",
        "Tytuł",
        128.0,
        "Am",
        0.05,
        2,
        "0xFF0000",
        std::nullopt,
        7,
        "",
        {{0.05, 128.0, "4/4", 2}, {NaN, 120.0, "4/4", 1}},
        "rekordbox",
        {Znacznik{16.0, std::nullopt, 0, "0", "intro", "#28E214"}, Znacznik{32.0, NaN, -1, "4", "", ""}}};
    // The rows are built, reading back included, before the first comparison. An exception from a
    // conversion therefore ends the test here, without the name of the row that caused it.
    // Neighbouring raw strings join with nothing between them, so where a long text is split does
    // not matter.
    const Wiersz wiersze[] = {
        zapis(
            "Integralnosc", integralnosc::Integralnosc{false, "urwany koniec", 2, 180.5, std::nullopt, "koniec"},
            R"({"bledow":2,"deklarowane_s":null,"gdzie":"koniec","ok":false,"opis":"urwany koniec","zdekodowane_s":180.5})"),
        zapis(
            "RecznaSiatka",
            RecznaSiatka{0.25, 128.0, std::nullopt, std::vector<ZnacznikTempa>{{0.25, 128.0, 1}, {60.5, 130.0, 3}}},
            R"({"bpm":128.0,"first_beat_s":0.25,"znaczniki":[{"battito":1,"bpm":128.0,"t":0.25},{"battito":3,"bpm":130.0,"t":60.5}]})"),
        zapis("RecznaSiatka sama kotwica", RecznaSiatka{1.5, std::nullopt, 2, std::nullopt},
              R"({"battito":2,"first_beat_s":1.5})"),
        obieg("Znacznik", Znacznik{12.5, std::nullopt, 2, "0", "Drop", "#305AFF"},
              R"({"kolor":"#305AFF","koniec_s":null,"nazwa":"Drop","num":2,"start_s":12.5,"typ":"0"})"),
        obieg("Znacznik pętla", Znacznik{12.5, 16.5, -1, "4", "", ""},
              R"({"kolor":"","koniec_s":16.5,"nazwa":"","num":-1,"start_s":12.5,"typ":"4"})"),
        obieg("Loudness", loudness::Loudness{-9.5, -0.25, 6.5, -8.5},
              R"({"gain_db":-8.5,"integrated_lufs":-9.5,"loudness_range_lu":6.5,"true_peak_dbtp":-0.25})"),
        obieg("Loudness nieudana", loudness::Loudness{},
              R"({"gain_db":0.0,"integrated_lufs":null,"loudness_range_lu":null,"true_peak_dbtp":null})"),
        obieg("ZnacznikTempa", ZnacznikTempa{60.5, 130.0, 3}, R"({"battito":3,"bpm":130.0,"t":60.5})"),
        zapis(
            "Siatka",
            Siatka{128.0,
                   0.25,
                   2,
                   0.75,
                   0.5,
                   40,
                   "stopa",
                   {{0.25, 128.0, 2}},
                   "stała",
                   128.004,
                   std::nullopt,
                   std::nullopt},
            R"({"battito":2,"bpm":128.0,"bpm_dokladne":128.004,"first_beat_s":0.25,"flaga":null,"kickow":40,"odchylka_ms":null,)"
            R"("opis":"stopa","pewnosc":0.75,"pewnosc_taktu":0.5,"tryb":"stała","znaczniki":[{"battito":2,"bpm":128.0,"t":0.25}]})"),
        zapis(
            "QualityReport",
            quality::QualityReport{"/m/a.flac", ".flac", 44100, 16, std::nullopt, 19876.5, "warn", "podejrzany",
                                   std::nullopt, cechy},
            R"({"bitrate_kbps":null,"cechy":{"cisza_db":-70.5,"cutoff":19876.5432,"dziury":0.0123,"przyciete_ramki":null,)"
            R"("ramek":120.0,"sciana_db":31.2346,"siatka_kodeka":null,"sr":44100.0,"zaniki":null},"cutoff_hz":19876.5,)"
            R"("effective_bits":null,"ext":".flac","grade":"warn","nominal_bits":16,"path":"/m/a.flac","sample_rate":44100,)"
            R"("verdict":"podejrzany"})"),
        zapis(
            "QualityReport bez pomiaru",
            quality::QualityReport{"a.mp3", ".mp3", 44100, std::nullopt, std::nullopt, 0.0, "ok", "", 320,
                                   std::nullopt},
            R"({"bitrate_kbps":320,"cechy":{},"cutoff_hz":0.0,"effective_bits":null,"ext":".mp3","grade":"ok","nominal_bits":null,)"
            R"("path":"a.mp3","sample_rate":44100,"verdict":""})"),
        zapis("Waveform", waveform::Waveform{{0.5, 1.0}, {0.25, 0.5}, 12.345, 2},
              R"({"czas_s":12.345,"punkty":2,"rms":[0.25,0.5],"szczyt":[0.5,1.0]})"),
        obieg(
            "Cues", cues,
            R"({"battito":3,"bpm_dokladne":128.004,"bpm_siatki":128.0,"drop_s":90.5,"duration_s":300.5,"first_beat_s":0.25,)"
            R"("flaga_siatki":null,"intro_end_s":30.0,"odchylka_siatki_ms":1.5,"outro_start_s":270.0,"pewnosc_siatki":0.8,)"
            R"("pewnosc_taktu":null,"podpowiedz_bpm":128.0,"tryb_siatki":"stała","znaczniki":[{"battito":3,"bpm":128.0,"t":0.25}]})"),
        obieg(
            "Cues bez siatki", Cues{},
            R"({"battito":1,"bpm_dokladne":null,"bpm_siatki":null,"drop_s":null,"duration_s":0.0,"first_beat_s":0.0,)"
            R"("flaga_siatki":null,"intro_end_s":0.0,"odchylka_siatki_ms":null,"outro_start_s":0.0,"pewnosc_siatki":null,)"
            R"("pewnosc_taktu":null,"podpowiedz_bpm":0.0,"tryb_siatki":null,"znaczniki":null})"),
        obieg(
            "TrackAnalysis", harmonic::TrackAnalysis{128.0, "A minor", "8A", 0.91, 0.75, "9A"},
            R"({"bpm":128.0,"camelot":"8A","confidence_bpm":0.91,"confidence_key":0.75,"key":"A minor","key_alt":"9A"})"),
        obieg("WpisRekordbox", rb,
              R"({"artist":"Artysta","battito":2,"bpm":128.0,"first_beat_s":0.05,"kolor":"0xFF0000","komentarz":"",)"
              R"("location":"file://localhost/m/a.mp3","ocena":null,"odtworzen":7,)"
              R"("tempa":[{"battito":2,"bpm":128.0,"inizio_s":0.05,"metro":"4/4"}],"title":"Tytuł","tonality":"Am",)"
              R"("znaczniki":[{"kolor":"#28E214","koniec_s":null,"nazwa":"intro","num":0,"start_s":16.0,"typ":"0"},)"
              R"({"kolor":"","koniec_s":null,"nazwa":"","num":-1,"start_s":32.0,"typ":"4"}],"zrodlo":"rekordbox"})"),
    };
    // The checks are EXPECT and not ASSERT, so a row that differs does not hide the ones after it.
    for (const auto& w : wiersze) {
        // Adds the row's name to a failure of either check below; it lasts for one pass of the
        // loop.
        SCOPED_TRACE(w.nazwa);
        EXPECT_EQ(w.zapis, w.oczekiwany);
        // Rows from zapis() have no second text and skip this check. For the others, writing,
        // reading and writing again must end at the same expected text, so a record does not drift
        // as it is saved and loaded repeatedly.
        if (w.po_odczycie) {
            EXPECT_EQ(*w.po_odczycie, w.oczekiwany);
        }
    }
    // The cache keeps a failed measurement as NaN, not as null.
    EXPECT_TRUE(std::isnan(json(loudness::Loudness{})["integrated_lufs"].get<double>()));
}

// Starts from hand-written text instead of a record: parses it, reads it as T and writes the
// result, so defaults filled in by the reader become visible. T has to be named in the call, since
// the argument does not determine it.
template <class T>
std::string po_odczycie(const char* tekst) {
    return zrzut(json(parsuj(tekst).get<T>()));
}

// A bad field costs only itself. The string "5" is not converted and start_s stays 0.0, while the
// integer 1 is accepted as 1.0; num stays -1 for both 1.5 and 1e12. Text that is not an object
// gives a record of defaults. In lists the unusable elements go and the rest stay: of three
// Rekordbox markers the one without start_s is dropped, and those at 5.0 and 1.0 come out as 1.0,
// 5.0.
TEST(RekordyJson, BrakujaceIZleTypowanePolaZostajaPrzyDomyslnych) {
    // The tempo hint has two distinct empty states: a stored 0 reads as 0.0, but an absent key
    // reads as -1.0. Changing either default would blur a record known to have no hint with one
    // that never recorded it. In the Rekordbox row battito 9 falls back to 1 and an empty metro to
    // "4/4".
    const struct {
        const char* nazwa;
        // The first string already holds the rewritten text, because po_odczycie() runs while the
        // table is being filled; an exception for badly typed input would stop the test there.
        std::string odczytany, oczekiwany;
    } przypadki[] = {
        {"Znacznik",
         po_odczycie<Znacznik>(R"({"start_s":"5","koniec_s":"x","num":1.5,"typ":4,"nazwa":"Intro","kolor":null})"),
         R"({"kolor":"","koniec_s":null,"nazwa":"Intro","num":-1,"start_s":0.0,"typ":"0"})"},
        {"Znacznik nie obiekt", po_odczycie<Znacznik>("[1,2]"),
         R"({"kolor":"","koniec_s":null,"nazwa":"","num":-1,"start_s":0.0,"typ":"0"})"},
        {"TrackAnalysis",
         po_odczycie<harmonic::TrackAnalysis>(R"({"bpm":"128","key":"A minor","camelot":8,"confidence_key":0.5})"),
         R"({"bpm":0.0,"camelot":"?","confidence_bpm":0.0,"confidence_key":0.5,"key":"A minor","key_alt":""})"},
        {"TrackAnalysis nie obiekt", po_odczycie<harmonic::TrackAnalysis>("null"),
         R"({"bpm":0.0,"camelot":"?","confidence_bpm":0.0,"confidence_key":0.0,"key":"?","key_alt":""})"},
        {"Loudness", po_odczycie<loudness::Loudness>(R"({"integrated_lufs":"x","true_peak_dbtp":-1.0,"gain_db":"3"})"),
         R"({"gain_db":0.0,"integrated_lufs":null,"loudness_range_lu":null,"true_peak_dbtp":-1.0})"},
        {"ZnacznikTempa", po_odczycie<ZnacznikTempa>(R"({"t":1.0})"), R"({"battito":1,"bpm":0.0,"t":1.0})"},
        {"ZnacznikTempa źle typowany", po_odczycie<ZnacznikTempa>(R"({"t":"1","bpm":null,"battito":2.5})"),
         R"({"battito":1,"bpm":0.0,"t":0.0})"},
        {"ZnacznikTempa nie obiekt", po_odczycie<ZnacznikTempa>("7"), R"({"battito":1,"bpm":0.0,"t":0.0})"},
        {"Znacznik poza zakresem", po_odczycie<Znacznik>(R"({"start_s":1,"num":1e12})"),
         R"({"kolor":"","koniec_s":null,"nazwa":"","num":-1,"start_s":1.0,"typ":"0"})"},
        {"Cues źle typowane",
         po_odczycie<Cues>(R"({"duration_s":"200","battito":2.5,"drop_s":"x","tryb_siatki":5,)"
                           R"("znaczniki":[{"t":1.0,"bpm":128.0},7],"podpowiedz_bpm":0})"),
         R"({"battito":1,"bpm_dokladne":null,"bpm_siatki":null,"drop_s":null,"duration_s":0.0,"first_beat_s":0.0,)"
         R"("flaga_siatki":null,"intro_end_s":0.0,"odchylka_siatki_ms":null,"outro_start_s":0.0,"pewnosc_siatki":null,)"
         R"("pewnosc_taktu":null,"podpowiedz_bpm":0.0,"tryb_siatki":null,"znaczniki":[{"battito":1,"bpm":128.0,"t":1.0}]})"},
        // A record from before the tempo hint was kept reads as made with no known hint.
        {"Cues", po_odczycie<Cues>(R"({"duration_s":200.0,"drop_s":null})"),
         R"({"battito":1,"bpm_dokladne":null,"bpm_siatki":null,"drop_s":null,"duration_s":200.0,"first_beat_s":0.0,)"
         R"("flaga_siatki":null,"intro_end_s":0.0,"odchylka_siatki_ms":null,"outro_start_s":0.0,"pewnosc_siatki":null,)"
         R"("pewnosc_taktu":null,"podpowiedz_bpm":-1.0,"tryb_siatki":null,"znaczniki":null})"},
        {"WpisRekordbox",
         po_odczycie<rbimport::WpisRekordbox>(
             R"({"location":5,"battito":9,"ocena":3,"tempa":[{"inizio_s":0.5,"bpm":128.0,"metro":""},{"bpm":1}],)"
             R"("znaczniki":[{"start_s":5.0},{"nazwa":"x"},{"start_s":1.0,"num":0}]})"),
         R"({"artist":"","battito":1,"bpm":null,"first_beat_s":null,"kolor":"","komentarz":"","location":"","ocena":3,)"
         R"("odtworzen":null,"tempa":[{"battito":1,"bpm":128.0,"inizio_s":0.5,"metro":"4/4"}],"title":"","tonality":"",)"
         R"("znaczniki":[{"kolor":"","koniec_s":null,"nazwa":"","num":0,"start_s":1.0,"typ":"0"},)"
         R"({"kolor":"","koniec_s":null,"nazwa":"","num":-1,"start_s":5.0,"typ":"0"}],"zrodlo":""})"},
    };
    // One check per row, so the name is attached to the message directly and no trace scope is
    // needed.
    for (const auto& p : przypadki) EXPECT_EQ(p.odczytany, p.oczekiwany) << p.nazwa;
}

}  // namespace
}  // namespace korvana
