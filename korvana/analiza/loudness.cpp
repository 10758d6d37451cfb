#include "korvana/analiza/loudness.h"

#include <taglib/id3v2tag.h>
#include <taglib/xiphcomment.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/biblioteka/zapis_tagow.h"
#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/proces.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::loudness {
namespace {

constexpr double NAN_ = std::numeric_limits<double>::quiet_NaN();
const std::string BRAK_RAPORTU = "brak raportu loudnorm w wyjściu ffmpeg";

double _liczba_json(const json& j, const char* klucz) {
    auto it = j.find(klucz);
    return it != j.end() && it->is_number() ? it->get<double>() : NAN_;
}

// A measurement given as text: "-23.41", "-inf", "inf".
std::optional<double> _z_tekstu(const json& raport, const char* klucz) {
    auto it = raport.find(klucz);
    if (it == raport.end() || !it->is_string()) return std::nullopt;
    const auto tekst = przytnij(it->get<std::string>());
    if (tekst == "-inf") return -std::numeric_limits<double>::infinity();
    if (tekst == "inf" || tekst == "+inf") return std::numeric_limits<double>::infinity();
    char* koniec = nullptr;
    const double x = std::strtod(tekst.c_str(), &koniec);
    if (tekst.empty() || koniec != tekst.c_str() + tekst.size() || std::isnan(x)) return std::nullopt;
    return x;
}

std::string _absolutna(const std::filesystem::path& plik) {
    std::error_code ec;
    const auto p = std::filesystem::absolute(plik, ec);
    return (ec ? plik : p).string();
}

}  // namespace

void to_json(json& j, const Loudness& l) {
    j = {{"integrated_lufs", l.integrated_lufs},
         {"true_peak_dbtp", l.true_peak_dbtp},
         {"loudness_range_lu", l.loudness_range_lu},
         {"gain_db", l.gain_db}};
}

void from_json(const json& j, Loudness& l) {
    l.integrated_lufs = _liczba_json(j, "integrated_lufs");
    l.true_peak_dbtp = _liczba_json(j, "true_peak_dbtp");
    l.loudness_range_lu = _liczba_json(j, "loudness_range_lu");
    const double g = _liczba_json(j, "gain_db");
    l.gain_db = std::isfinite(g) ? g : 0.0;
}

bool rekord_pasuje(const json& j) {
    return ma_pola(j, {{"integrated_lufs", Typ::liczba_lub_null},
                       {"true_peak_dbtp", Typ::liczba_lub_null},
                       {"loudness_range_lu", Typ::liczba_lub_null},
                       {"gain_db", Typ::liczba_lub_null}});
}

bool zmierzono(const Loudness& l) { return std::isfinite(l.integrated_lufs) && std::isfinite(l.true_peak_dbtp); }

double true_peak_linear(const Loudness& l) {
    if (std::isnan(l.true_peak_dbtp)) return NAN_;
    return std::pow(10.0, l.true_peak_dbtp / 20.0);
}

double _compute_gain(double integrated_lufs, double true_peak_dbtp) {
    // Silence (−inf) and failures (NaN) get no correction, never "+inf dB".
    if (!std::isfinite(integrated_lufs)) return 0.0;
    double gain = TARGET_LUFS - integrated_lufs;
    if (std::isfinite(true_peak_dbtp)) gain = std::min(gain, PEAK_CEILING_DBTP - true_peak_dbtp);
    return gain;
}

std::optional<Loudness> _z_raportu(std::string_view bledy) {
    // The report is the last brace block (it holds no nested braces) that mentions input_i.
    for (std::size_t koniec = bledy.size(); koniec > 0;) {
        const auto zamkniecie = bledy.rfind('}', koniec - 1);
        if (zamkniecie == std::string_view::npos) break;
        const auto otwarcie = bledy.rfind('{', zamkniecie);
        if (otwarcie == std::string_view::npos) break;
        koniec = otwarcie;
        const auto blok = bledy.substr(otwarcie, zamkniecie - otwarcie + 1);
        if (blok.find("\"input_i\"") == std::string_view::npos) continue;
        const auto raport = parsuj(blok);
        if (raport.is_discarded() || !raport.is_object()) return std::nullopt;
        const auto i = _z_tekstu(raport, "input_i"), tp = _z_tekstu(raport, "input_tp"),
                   lra = _z_tekstu(raport, "input_lra");
        if (!i || !tp || !lra) return std::nullopt;
        Loudness l;
        l.integrated_lufs = *i;
        l.true_peak_dbtp = *tp;
        l.loudness_range_lu = *lra;
        l.gain_db = _compute_gain(*i, *tp);
        return l;
    }
    return std::nullopt;
}

Pomiar _zmierz(const std::filesystem::path& plik, const Odsluch* odsluch) {
    // -nostdin: a server child must never wait on or eat the terminal's input.
    // -map 0:a:0: only the first audio stream is measured; a cover picture is
    // not decoded for nothing.
    std::vector<std::string> argv{narzedzia::ffmpeg_path(), "-hide_banner", "-nostats", "-nostdin",
                                  "-i", _absolutna(plik), "-map", "0:a:0", "-af", "loudnorm=print_format=json",
                                  "-f", "null", "-"};
    if (odsluch)
        argv.insert(argv.end(), {"-map", "0:a:0", "-ac", "1", "-ar", std::to_string(odsluch->sr), "-f", "f32le", "pipe:1"});
    OpcjeProcesu op;
    op.limit_s = dekoder::limit_dla(dlugosc_pliku(plik).value_or(0.0));
    op.max_bledy = 1 << 20;
    if (odsluch) op.na_wyjscie = dekoder::skladaj_f32(odsluch->na_blok);
    const auto w = uruchom_proces(argv, op);

    const auto nazwa = plik.filename().string();
    if (!w.uruchomiony)
        throw dekoder::BladDekodera(RodzajBledu::brak_narzedzia,
                                    "nie można uruchomić programu ffmpeg (" + w.blad +
                                        ") — zainstaluj ffmpeg albo wskaż jego folder w KORVANA_FFMPEG_DIR");
    if (w.przekroczono_czas)
        throw dekoder::BladDekodera(RodzajBledu::narzedzie_zawiodlo,
                                    "ffmpeg nie skończył pomiaru głośności pliku „" + nazwa + "” w ciągu " +
                                        std::to_string(std::lround(op.limit_s)) + " s");
    if (w.kod != 0) {
        const auto komunikaty = dekoder::linie_narzedzia(w.bledy);
        std::string powod = komunikaty.empty() ? std::string() : komunikaty.back();
        if (powod.empty()) powod = w.sygnal ? "sygnał " + std::to_string(w.sygnal) : "kod " + std::to_string(w.kod);
        throw dekoder::BladDekodera(RodzajBledu::narzedzie_zawiodlo,
                                    "ffmpeg nie odczytał pliku „" + nazwa + "”: " + pierwsze_znaki(powod, 300));
    }
    Pomiar p;
    if (auto l = _z_raportu(w.bledy)) p.wynik = *l;
    else p.blad = BRAK_RAPORTU;
    return p;
}

Loudness analyze(const std::filesystem::path& plik) {
    try {
        return _zmierz(plik).wynik;
    } catch (const std::exception&) {
        return {};
    }
}

Loudness analyze_cached(const std::filesystem::path& plik) {
    if (auto zapisany = cache::get(plik, RODZAJ, rekord_pasuje)) return zapisany->get<Loudness>();
    auto p = _zmierz(plik);
    if (p.blad)
        throw Blad(RodzajBledu::narzedzie_zawiodlo,
                   "pomiar głośności pliku „" + plik.filename().string() + "” nie powiódł się: " + *p.blad);
    try {
        cache::put(plik, RODZAJ, p.wynik);
    } catch (const std::exception&) {
    }
    return p.wynik;
}

std::string _tekst_gain(double gain_db) {
    char b[32];
    std::snprintf(b, sizeof b, "%+.2f dB", gain_db);
    return b;
}

std::string _tekst_peak(double liniowy) {
    char b[32];
    std::snprintf(b, sizeof b, "%.6f", liniowy);
    return b;
}

bool write_tags(const std::filesystem::path& plik, const Loudness& l) {
    // A "+inf dB" tag broke players that read ReplayGain.
    if (!zmierzono(l) || !std::isfinite(l.gain_db)) return false;
    const auto gain = _tekst_gain(l.gain_db), peak = _tekst_peak(true_peak_linear(l));
    ZmianaTagow z;
    z.vorbis = [&](TagLib::Ogg::XiphComment& xc) {
        xc.addField("REPLAYGAIN_TRACK_GAIN", TagLib::String(gain, TagLib::String::UTF8), true);
        xc.addField("REPLAYGAIN_TRACK_PEAK", TagLib::String(peak, TagLib::String::UTF8), true);
    };
    z.id3 = [&](TagLib::ID3v2::Tag& tag, bool v23) {
        ustaw_txxx(tag, "REPLAYGAIN_TRACK_GAIN", gain, v23);
        ustaw_txxx(tag, "REPLAYGAIN_TRACK_PEAK", peak, v23);
    };
    cache::zachowaj_analizy(plik, [&] { zmien_tagi(plik, z, "ReplayGain"); });
    return true;
}

}  // namespace korvana::loudness
