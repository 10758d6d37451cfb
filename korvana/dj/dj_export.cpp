/*
 * Turns library tracks into files for DJ software: a Rekordbox XML collection, an M3U8 playlist
 * and Serato crates. A track starts from its file name, tags and stored analysis, and may then be
 * enriched with beat grid and cues from the manual grid, Rekordbox's own record and the analysis.
 * Times inside a track are on the analysis axis; the Rekordbox offset is taken off when its record
 * is read and added back when XML is written. Each format is first built as one string and then
 * saved, so enrichment has to come before the export call.
 */
#include "korvana/dj/dj_export.h"

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <utf8proc.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <deque>
#include <pugixml.hpp>
#include <set>
#include <sstream>

#include "korvana/analiza/cues.h"
#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/harmonic.h"
#include "korvana/analiza/stopa.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi_rodziny.h"
#include "korvana/biblioteka/tonacja.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/dj/rbczas.h"
#include "korvana/sety/kolejnosc.h"
#include "korvana/uzytkownik/reczna_siatka.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/platforma.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wersja.h"

namespace korvana::dj {
namespace {

namespace fs = std::filesystem;

// The error_code overload makes a missing or unreachable path answer false instead of throwing.
bool _plik(const std::string& sciezka) {
    std::error_code ec;
    return fs::is_regular_file(sciezka, ec);
}


std::string _liczba(double x, int miejsc) {
    if (x == 0.0) x = 0.0;  // never "-0.000"
    char bufor[64];
    std::snprintf(bufor, sizeof bufor, "%.*f", miejsc, x);
    return bufor;
}

// Text an XML 1.0 reader accepts: valid UTF-8 (bad bytes become U+FFFD),
// no control characters but tab and line ends, no non-characters.
// Code points of UTF-8 text; an invalid byte is U+FFFD.
template <typename F>
void _kody(std::string_view s, F&& na_kod) {
    // The callback gets one code point at a time, so the XML and UTF-16 writers share the same
    // handling of bad input.
    const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(s.data());
    std::size_t i = 0;
    while (i < s.size()) {
        utf8proc_int32_t kod;
        auto n = utf8proc_iterate(p + i, static_cast<utf8proc_ssize_t>(s.size() - i), &kod);
        // A failed decode steps over exactly one byte, so the loop cannot stall and valid text
        // after the bad byte is still read.
        if (n <= 0) {
            kod = 0xFFFD;
            n = 1;
        }
        i += static_cast<std::size_t>(n);
        na_kod(static_cast<std::uint32_t>(kod));
    }
}

std::string _tekst_xml(std::string_view s) {
    std::string wynik;
    wynik.reserve(s.size());
    _kody(s, [&](std::uint32_t kod) {
        // XML 1.0 excludes the control codes below 0x20 tested here, and U+FFFE and U+FFFF, even
        // as character references, so they are dropped rather than escaped.
        if ((kod < 0x20 && kod != '\t' && kod != '\n' && kod != '\r') || kod == 0x7F || kod == 0xFFFE || kod == 0xFFFF)
            return;
        // Four bytes is the longest UTF-8 sequence; the call returns how many of them it used.
        utf8proc_uint8_t bajty[4];
        wynik.append(reinterpret_cast<const char*>(bajty),
                     static_cast<std::size_t>(utf8proc_encode_char(static_cast<utf8proc_int32_t>(kod), bajty)));
    });
    return wynik;
}

// One line of a playlist: no control characters at all.
std::string _tekst_linii(std::string_view s) {
    // The check below compares as unsigned char: where char is signed, the bytes of non-ASCII
    // letters are negative and would be dropped as control characters.
    std::string wynik;
    for (char c : _tekst_xml(s))
        if (static_cast<unsigned char>(c) >= 0x20) wynik += c;
    return wynik;
}

// A decimal comma is accepted: "127,5" is parsed as "127.5". Zero, negative and non-finite values
// count as no tempo, so callers can fall back to another source.
std::optional<double> _bpm_z_tekstu(std::string tekst) {
    std::replace(tekst.begin(), tekst.end(), ',', '.');
    tekst = przytnij(tekst);
    const auto x = parsuj_liczbe(tekst);
    if (!x || !std::isfinite(*x) || *x <= 0.0) return std::nullopt;
    return x;
}

// With `licz` false this only looks in the store and never starts an analysis. A stored record
// that does not convert to the type is treated like a missing one.
std::optional<harmonic::TrackAnalysis> _harmonic(const std::string& sciezka, bool licz) {
    try {
        if (licz) return harmonic::analyze_cached(sciezka);
        if (auto zapisany = cache::wez(sciezka, harmonic::W_CACHE)) return zapisany->get<harmonic::TrackAnalysis>();
    } catch (const std::exception&) {
        // a track the decoder cannot read is exported without analysis
    }
    return std::nullopt;
}

// The tempo is part of the lookup, through the hint made from it, so a caller must pass the same
// tempo the record was stored with. Failures give an empty result, as in _harmonic.
std::optional<Cues> _cues(const std::string& sciezka, bool licz, std::optional<double> tempo) {
    try {
        if (licz) return cues::analyze_cached(sciezka, tempo);
        if (auto zapisany = cache::wez(sciezka, cues::W_CACHE, cues::podpowiedz(tempo))) return zapisany->get<Cues>();
    } catch (const std::exception&) {
    }
    return std::nullopt;
}

// A tempo of zero or less means none was found and must not be passed on as a hint.
std::optional<double> _tempo(const std::optional<harmonic::TrackAnalysis>& h) {
    return h && h->bpm > 0.0 ? std::optional<double>(h->bpm) : std::nullopt;
}

// The Rekordbox record moved onto the analysis axis.
std::optional<rbimport::WpisRekordbox> _rekordbox(const std::string& sciezka) {
    // Subtracts the file's offset from the first beat, tempo changes and cue times. With an offset
    // of 0.050 s a beat at 1.050 becomes 1.000 here, and the XML writer adds the 0.050 back, so
    // Rekordbox's own times return unchanged.
    auto w = rbimport::dla_pliku(sciezka);
    if (!w) return w;
    const double off = rbczas::przesuniecie_s(sciezka);
    if (off == 0.0) return w;
    if (w->first_beat_s) *w->first_beat_s -= off;
    for (auto& t : w->tempa) t.inizio_s -= off;
    for (auto& z : w->znaczniki) {
        z.start_s -= off;
        if (z.koniec_s) *z.koniec_s -= off;
    }
    return w;
}

// Merges the sources field by field. For the grid the manual one outranks Rekordbox, which
// outranks the analysis, but first beat, tempo and tempo markers are chosen by separate conditions
// and can come from different sources.
void _wzbogac(UtworEksportu& u, bool licz) {
    const auto h = _harmonic(u.path, licz);
    if (!h) u.bez_analizy = true;
    const harmonic::TrackAnalysis a = h.value_or(harmonic::TrackAnalysis{});
    if (!(u.bpm && *u.bpm > 0.0) && a.bpm > 0.0) u.bpm = a.bpm;
    // The analysed Camelot code replaces the key from the tags. The analysed key name is used only
    // when the current key does not convert at all.
    if (auto k = tonacja_camelot(a.camelot))
        u.key = k;
    else if (!tonacja_camelot(u.key) && tonacja_camelot(a.key))
        u.key = tonacja_camelot(a.key);

    // The cue record's hint is the analysed tempo, as on the dashboard, so one
    // stored record serves both even where the tag's tempo differs from it.
    const auto c = _cues(u.path, licz, _tempo(h));
    // Either missing record, harmonic or cue, is enough to mark the track as lacking analysis.
    if (!c) u.bez_analizy = true;
    const auto rb = _rekordbox(u.path);
    const auto reczna = reczna::wczytaj_siatke(u.path);
    // The analysed first beat is used at any confidence, but its grid tempo and markers only from
    // this threshold up.
    const bool pewna_siatka = c && c->pewnosc_siatki && *c->pewnosc_siatki >= siatka::PROG_PEWNOSCI;

    // A manual grid without a beat number counts its first beat as beat 1 of the bar.
    if (reczna) {
        u.first_beat_s = reczna->first_beat_s;
        u.battito = reczna->battito.value_or(1);
    } else if (rb && rb->first_beat_s) {
        u.first_beat_s = rb->first_beat_s;
        u.battito = rb->battito;
    } else if (c) {
        u.first_beat_s = c->first_beat_s;
        u.battito = c->battito;
    } else {
        u.battito = 1;
    }

    // A manual grid without a tempo does not end the search: Rekordbox's tempo is tried next,
    // provided its record also has a first beat, then the confident analysed one. If none applies,
    // the tempo set earlier stays.
    if (reczna && reczna->bpm)
        u.bpm = reczna->bpm;
    else if (rb && rb->first_beat_s && rb->bpm)
        u.bpm = rb->bpm;
    else if (pewna_siatka && c->bpm_siatki)
        u.bpm = c->bpm_siatki;

    // A manual list counts only with two or more markers. The other two branches require that no
    // manual grid exists, so their markers never mix with a manual first beat.
    if (reczna && reczna->znaczniki && reczna->znaczniki->size() > 1) {
        u.siatka_znaczniki = reczna->znaczniki;
    } else if (!reczna && !(rb && rb->first_beat_s) && pewna_siatka && c->znaczniki && !c->znaczniki->empty()) {
        u.siatka_znaczniki = c->znaczniki;
        // With several markers the track tempo is `bpm_dokladne` rounded to two decimals, so
        // 127.996 becomes 128.0. With a single marker its own tempo is taken, which keeps the
        // average and the one TEMPO entry equal.
        if (c->bpm_dokladne)
            u.bpm = c->znaczniki->size() > 1 ? std::round(*c->bpm_dokladne * 100.0) / 100.0 : c->znaczniki->front().bpm;
    } else if (!reczna && rb && rb->first_beat_s && rb->tempa.size() > 1) {
        std::vector<ZnacznikTempa> z;
        // Beat number 0 becomes 1, because the XML accepts beats 1 to 4. A lone Rekordbox tempo
        // needs no list: first beat and tempo already describe it.
        for (const auto& t : rb->tempa) z.push_back({t.inizio_s, t.bpm, t.battito ? t.battito : 1});
        u.siatka_znaczniki = std::move(z);
    }

    // Empty texts and zero counts in the Rekordbox record do not overwrite what the track already
    // has, whereas its cue list is taken over as it is.
    if (rb) {
        u.znaczniki = rb->znaczniki;
        if (!rb->kolor.empty()) u.kolor = rb->kolor;
        if (rb->ocena && *rb->ocena != 0) u.ocena = rb->ocena;
        if (rb->odtworzen && *rb->odtworzen != 0) u.odtworzen = rb->odtworzen;
        if (!rb->komentarz.empty()) u.komentarz = rb->komentarz;
    }
    u.hot_cue = hotcue::dla_pliku(u.path);
    if (c) {
        u.intro_end_s = c->intro_end_s;
        u.drop_s = c->drop_s;
        u.outro_start_s = c->outro_start_s;
    }
}

// Every value set through here is cleaned of characters XML cannot hold. pugixml escapes quotes
// and ampersands itself and copies the string, so a temporary is fine.
void _atrybut(pugi::xml_node w, const char* nazwa, const std::string& wartosc) {
    w.append_attribute(nazwa).set_value(_tekst_xml(wartosc).c_str());
}

// Accepts exactly "#RRGGBB" in either case: "#FF8000" gives 255, 128, 0. Another length or one
// non-hex digit gives no colour, and the cue is then written without one.
std::optional<std::array<int, 3>> _rgb(const std::string& kolor) {
    if (kolor.size() != 7 || kolor[0] != '#') return std::nullopt;
    std::array<int, 3> rgb{};
    for (int k = 0; k < 3; ++k) {
        int v = 0;
        for (int i = 1 + 2 * k; i < 3 + 2 * k; ++i) {
            const char c = kolor[static_cast<std::size_t>(i)];
            const int h = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
            if (h < 0) return std::nullopt;
            v = v * 16 + h;
        }
        rgb[static_cast<std::size_t>(k)] = v;
    }
    return rgb;
}

// Shares its name with the tempo getter above but writes one grid anchor: a time in seconds, the
// tempo from there on and the beat of the bar it falls on.
void _tempo(pugi::xml_node track, double inizio, double bpm, int battito) {
    auto t = track.append_child("TEMPO");
    _atrybut(t, "Inizio", _liczba(inizio, 3));
    _atrybut(t, "Bpm", _liczba(bpm, 2));
    _atrybut(t, "Metro", "4/4");
    _atrybut(t, "Battito", std::to_string(battito));
}

// Times are checked on Rekordbox's axis: a cue the shift makes valid is kept,
// and one at 0.000 is a cue like any other.
std::optional<double> _na_osi(std::optional<double> t, double off) {
    // With an offset of 0.030 a time of -0.020 becomes 0.010 and stays; with -0.030 a time of
    // 0.010 falls before the start and is dropped.
    if (!t || !std::isfinite(*t + off) || *t + off < 0.0) return std::nullopt;
    return *t + off;
}

// Works in two modes. If Rekordbox cues are known, they are merged with the user's own and nothing
// automatic is added. Otherwise the user's cues are written first and the analysed intro, drop and
// outro fill the slots left free.
void _znaczniki_xml(pugi::xml_node track, const UtworEksportu& u, double off,
                    std::map<fs::path, std::map<std::string, double>>* wyslane) {
    const std::vector<Znacznik> wlasne = u.hot_cue.value_or(std::vector<Znacznik>{});
    std::set<int> zajete;
    // A user's cue reserves its slot even if its time turns out invalid and it is not written.
    for (const auto& z : wlasne) zajete.insert(z.num);
    const bool z_rekordboxa = u.znaczniki && !u.znaczniki->empty();
    const auto marki = z_rekordboxa ? hotcue::scal(*u.znaczniki, wlasne) : wlasne;
    for (const auto& z : marki) {
        const auto start = _na_osi(z.start_s, off);
        if (!start) continue;
        auto m = track.append_child("POSITION_MARK");
        _atrybut(m, "Name", z.nazwa);
        _atrybut(m, "Type", z.typ.empty() ? "0" : z.typ);
        _atrybut(m, "Start", _liczba(*start, 3));
        _atrybut(m, "Num", std::to_string(z.num));
        // An end that is missing or falls before zero leaves a plain point cue rather than
        // dropping the mark.
        if (const auto koniec = _na_osi(z.koniec_s, off)) _atrybut(m, "End", _liczba(*koniec, 3));
        if (const auto rgb = _rgb(z.kolor)) {
            _atrybut(m, "Red", std::to_string((*rgb)[0]));
            _atrybut(m, "Green", std::to_string((*rgb)[1]));
            _atrybut(m, "Blue", std::to_string((*rgb)[2]));
        }
    }
    if (z_rekordboxa) return;
    const std::pair<const char*, std::optional<double>> automatyczne[] = {
        {"intro", u.intro_end_s}, {"drop", u.drop_s}, {"outro", u.outro_start_s}};
    // Each automatic cue has a fixed slot and does not move to another: with a user's cue in slot
    // 1, intro goes to 0, outro to 2 and drop is left out.
    for (int slot = 0; slot < 3; ++slot) {
        const auto& [nazwa, czas] = automatyczne[slot];
        const auto start = _na_osi(czas, off);
        if (!start || zajete.contains(slot)) continue;
        auto m = track.append_child("POSITION_MARK");
        _atrybut(m, "Name", nazwa);
        _atrybut(m, "Type", "0");
        _atrybut(m, "Start", _liczba(*start, 3));
        _atrybut(m, "Num", std::to_string(slot));
        // Remembers the time as the XML shows it, with the offset included and rounded to
        // milliseconds, so 63.48251 is kept as 63.483. User and Rekordbox cues are not recorded.
        if (wyslane) (*wyslane)[u.path][nazwa] = std::round(*start * 1000.0) / 1000.0;
    }
}

// Without a usable track tempo no grid is written, even if markers exist.
void _tempa_xml(pugi::xml_node track, const UtworEksportu& u, double off) {
    if (!(u.bpm && *u.bpm > 0.0 && std::isfinite(*u.bpm))) return;
    std::vector<ZnacznikTempa> znaczniki;
    // The offset is added before the filter below, so a marker that the shift pushes before zero
    // is removed there.
    if (u.siatka_znaczniki)
        for (const auto& z : *u.siatka_znaczniki) znaczniki.push_back({z.t + off, z.bpm, z.battito});
    znaczniki = _znaczniki_tempa(znaczniki);
    if (!znaczniki.empty()) {
        for (const auto& z : znaczniki) _tempo(track, z.t, z.bpm, z.battito);
        return;
    }
    // Reached when there are no markers or none survived the filter: the grid is then one anchor
    // at the first beat.
    if (!u.first_beat_s || !std::isfinite(*u.first_beat_s + off)) return;
    double inizio = *u.first_beat_s + off;
    // An anchor before Rekordbox's start moves a whole bar later: the same grid lines.
    const double takt = 4.0 * 60.0 / *u.bpm;
    // At 120 BPM a bar lasts 2 s: an anchor at -0.5 moves by one bar to 1.5, one at -4.5 by three
    // bars, also to 1.5. Whole bars keep the beat number right.
    if (inizio < 0.0) inizio += std::ceil(-inizio / takt) * takt;
    const int battito = u.battito && *u.battito >= 1 && *u.battito <= 4 ? *u.battito : 1;
    _tempo(track, inizio, *u.bpm, battito);
}

void _utf16be(std::string& wyjscie, std::string_view tekst) {
    auto jednostka = [&](std::uint32_t u) {
        wyjscie += static_cast<char>((u >> 8) & 0xFF);
        wyjscie += static_cast<char>(u & 0xFF);
    };
    _kody(tekst, [&](std::uint32_t u) {
        // Code points above U+FFFF need a surrogate pair: U+1F600 leaves 0xF600 after the
        // subtraction, giving D83D and DE00.
        if (u >= 0x10000) {
            jednostka(0xD800 + ((u - 0x10000) >> 10));
            jednostka(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
            jednostka(u);
        }
    });
}

// Builds one Serato chunk: a four-character tag, the content length as a big-endian 32-bit number,
// then the content. The length leaves out the eight header bytes, so ten bytes of content give 00
// 00 00 0A.
std::string _kawalek(const char* znacznik, std::string_view tresc) {
    std::string k(znacznik, 4);
    const auto n = static_cast<std::uint32_t>(tresc.size());
    for (int s = 24; s >= 0; s -= 8) k += static_cast<char>((n >> s) & 0xFF);
    k.append(tresc);
    return k;
}

// Returns the path zapisz_eksport reports, which callers should use instead of `cel`. A backup it
// made is added to `kopie` when the caller passed a list.
fs::path _zapisz(const fs::path& cel, const std::string& tresc, std::vector<fs::path>* kopie) {
    const auto z = zapisz_eksport(cel, tresc);
    if (z.kopia && kopie) kopie->push_back(*z.kopia);
    return z.sciezka;
}

std::string _wolumin(const std::string& sciezka) {
    if (!TO_MACOS || !sciezka.starts_with("/Volumes/")) return {};
    // The search starts at 9, the length of "/Volumes/", so "/Volumes/USB/a.mp3" gives
    // "/Volumes/USB". An empty result stands for the system disk.
    const auto koniec = sciezka.find('/', 9);
    return koniec == std::string::npos ? sciezka : sciezka.substr(0, koniec);
}

}  // namespace

// Needs an absolute path, whose leading slash separates it from the host name.
std::string _location(const std::string& sciezka) {
    return "file://localhost" + zakoduj_procentowo(sciezka, "_.-~/", false);
}

std::string _kind(const fs::path& plik) {
    const auto ext = rozszerzenie(plik);
    if (ext == ".mp3") return "MP3 File";
    if (ext == ".flac") return "FLAC File";
    if (ext == ".wav") return "WAV File";
    if (ext == ".aiff" || ext == ".aif") return "AIFF File";
    if (ext == ".m4a") return "M4A File";
    if (ext == ".ogg") return "OGG File";
    return "Unknown File";
}

// Keeps markers Rekordbox can be given: time not negative, tempo from 40 to 250 inclusive, beat 1
// to 4, with beat 0 read as 1. A NaN tempo fails the range test. The result is in time order, and
// markers at the same time keep their given order.
std::vector<ZnacznikTempa> _znaczniki_tempa(const std::vector<ZnacznikTempa>& znaczniki) {
    std::vector<ZnacznikTempa> dobre;
    for (auto z : znaczniki) {
        if (z.battito == 0) z.battito = 1;
        if (std::isfinite(z.t) && z.t >= 0.0 && z.bpm >= 40.0 && z.bpm <= 250.0 && z.battito >= 1 && z.battito <= 4)
            dobre.push_back(z);
    }
    std::stable_sort(dobre.begin(), dobre.end(), [](const ZnacznikTempa& a, const ZnacznikTempa& b) { return a.t < b.t; });
    return dobre;
}

// Uses the analysed tempo as the hint, just as _wzbogac does, so both find the same stored record.
std::optional<Cues> cues_pliku(const std::filesystem::path& plik, bool licz) {
    return _cues(plik.string(), licz, _tempo(_harmonic(plik.string(), licz)));
}

// Later sources override earlier ones: file name, then tags, then stored analysis. Nothing is
// analysed here, so listing a large folder stays a matter of reading tags and the store.
UtworEksportu track_from_file(const fs::path& plik) {
    UtworEksportu u;
    std::error_code ec;
    // The path is normalised as text only, so symbolic links stay as they are. If it cannot be
    // made absolute, the given path is used.
    const auto pelna = fs::absolute(plik, ec).lexically_normal();
    u.path = (ec ? plik : pelna).string();
    const auto nazwa = fs::path(u.path).stem().string();
    if (const auto czesci = artysta_i_tytul(nazwa)) {
        u.artist = przytnij(czesci->first);
        u.title = przytnij(czesci->second);
    } else {
        u.title = nazwa;
    }

    TagLib::FileRef f(u.path.c_str(), true, TagLib::AudioProperties::Average);
    // A file TagLib cannot read keeps the artist and title from its name, and its stored analysis
    // is not consulted.
    if (f.isNull() || !f.file() || !f.file()->isValid()) return u;
    if (f.audioProperties() && f.audioProperties()->lengthInMilliseconds() > 0)
        u.duration_s = f.audioProperties()->lengthInMilliseconds() / 1000.0;
    const TagLib::PropertyMap pola = f.file()->properties();
    // Blank values are left out, so a title tag of spaces does not replace the title from the file
    // name.
    auto wartosci = [&](const char* klucz) {
        std::vector<std::string> w;
        if (const auto it = pola.find(klucz); it != pola.end())
            for (const auto& s : it->second)
                if (auto t = przytnij(rodziny::utf8(s)); !t.empty()) w.push_back(std::move(t));
        return w;
    };
    if (const auto t = wartosci("TITLE"); !t.empty()) u.title = t.front();
    if (const auto a = wartosci("ARTIST"); !a.empty()) u.artist = a.front();
    // The first of the two fields with any text decides. If that text is not a tempo, the other
    // field is not tried and the stored analysis may fill the gap below.
    for (const char* klucz : {"BPM", "TEMPO"})
        if (const auto b = wartosci(klucz); !b.empty()) {
            u.bpm = _bpm_z_tekstu(b.front());
            break;
        }
    // Unlike the tempo, the search goes on through every value and field until one converts to a
    // Camelot key.
    for (const char* klucz : {"INITIALKEY", "KEY", "INITIAL_KEY"}) {
        for (const auto& k : wartosci(klucz))
            if ((u.key = tonacja_camelot(k))) break;
        if (u.key) break;
    }
    if (const auto a = _harmonic(u.path, false)) {
        // Stored analysis only fills in a missing tempo but replaces the key from the tags.
        if (!u.bpm && a->bpm > 0.0) u.bpm = a->bpm;
        if (auto k = tonacja_camelot(a->camelot)) u.key = k;
    }
    return u;
}

std::vector<UtworEksportu> collect(PamiecUkladu& uklady, const fs::path& folder) {
    std::vector<UtworEksportu> wynik;
    for (const auto& p : pliki_biblioteki(uklady, folder)) wynik.push_back(track_from_file(p));
    return wynik;
}

// Orders the tracks that have a stored analysis with order_set and puts the rest after them in
// their original order. Nothing is dropped, and with no analysis at all the list comes back
// unchanged.
std::vector<UtworEksportu> w_kolejnosci_setu(std::vector<UtworEksportu> utwory) {
    std::vector<harmonic::PozycjaSetu> pozycje;
    // The same path may be listed twice, so each path keeps a queue of its positions and every
    // occurrence is moved out once. This relies on order_set returning no path more often than it
    // was given.
    std::map<std::string, std::deque<std::size_t>> indeksy;
    std::vector<bool> w_secie(utwory.size(), false);
    for (std::size_t i = 0; i < utwory.size(); ++i) {
        const auto a = _harmonic(utwory[i].path, false);
        if (!a) continue;
        pozycje.push_back({utwory[i].path, *a});
        indeksy[utwory[i].path].push_back(i);
        w_secie[i] = true;
    }
    if (pozycje.empty()) return utwory;
    std::vector<UtworEksportu> wynik;
    wynik.reserve(utwory.size());
    for (const auto& w : harmonic::order_set(pozycje)) {
        auto& kolejka = indeksy[w.path.string()];
        wynik.push_back(std::move(utwory[kolejka.front()]));
        kolejka.pop_front();
    }
    for (std::size_t i = 0; i < utwory.size(); ++i)
        if (!w_secie[i]) wynik.push_back(std::move(utwory[i]));
    return wynik;
}

// Entries whose file is gone are left as they are and can still be exported with the data they
// hold.
void wzbogac_o_siatke(std::vector<UtworEksportu>& utwory, bool licz_brakujace) {
    for (auto& u : utwory)
        if (_plik(u.path)) _wzbogac(u, licz_brakujace);
}

std::string _xml_rekordbox(const std::vector<UtworEksportu>& utwory, const std::string& playlista,
                           std::map<fs::path, std::map<std::string, double>>* wyslane) {
    pugi::xml_document doc;
    auto deklaracja = doc.append_child(pugi::node_declaration);
    deklaracja.append_attribute("version").set_value("1.0");
    deklaracja.append_attribute("encoding").set_value("UTF-8");
    auto korzen = doc.append_child("DJ_PLAYLISTS");
    _atrybut(korzen, "Version", "1.0.0");
    auto produkt = korzen.append_child("PRODUCT");
    _atrybut(produkt, "Name", "korvana");
    _atrybut(produkt, "Version", WERSJA);
    _atrybut(produkt, "Company", "korvana");
    auto kolekcja = korzen.append_child("COLLECTION");
    _atrybut(kolekcja, "Entries", std::to_string(utwory.size()));
    std::size_t id = 0;
    for (const auto& u : utwory) {
        auto t = kolekcja.append_child("TRACK");
        _atrybut(t, "TrackID", std::to_string(++id));
        _atrybut(t, "Name", u.title);
        _atrybut(t, "Artist", u.artist);
        _atrybut(t, "Kind", _kind(u.path));
        // Rounds to whole seconds, so 215.6 becomes 216. A non-finite length is written as 0,
        // since llrint has no defined result for it.
        _atrybut(t, "TotalTime", std::to_string(std::isfinite(u.duration_s) ? std::llrint(u.duration_s) : 0LL));
        _atrybut(t, "Location", _location(u.path));
        const bool istnieje = _plik(u.path);
        if (istnieje) {
            std::error_code ec;
            const auto rozmiar = fs::file_size(u.path, ec);
            if (!ec) _atrybut(t, "Size", std::to_string(rozmiar));
        }
        if (u.bpm && *u.bpm > 0.0 && std::isfinite(*u.bpm)) _atrybut(t, "AverageBpm", _liczba(*u.bpm, 2));
        if (const auto ton = tonacja_rekordbox(u.key)) _atrybut(t, "Tonality", *ton);
        if (!u.kolor.empty()) _atrybut(t, "Colour", u.kolor);
        if (u.ocena && *u.ocena != 0) _atrybut(t, "Rating", std::to_string(*u.ocena));
        if (u.odtworzen && *u.odtworzen != 0) _atrybut(t, "PlayCount", std::to_string(*u.odtworzen));
        if (!u.komentarz.empty()) _atrybut(t, "Comments", u.komentarz);
        // The offset is read from the file, so a missing file is written without a shift. Grid and
        // cues must get the same value or they would drift apart.
        const double off = istnieje ? rbczas::przesuniecie_s(u.path) : 0.0;
        _tempa_xml(t, u, off);
        _znaczniki_xml(t, u, off, wyslane);
    }
    auto wezel = korzen.append_child("PLAYLISTS").append_child("NODE");
    _atrybut(wezel, "Type", "0");
    _atrybut(wezel, "Name", "ROOT");
    _atrybut(wezel, "Count", "1");
    auto lista = wezel.append_child("NODE");
    _atrybut(lista, "Name", playlista);
    _atrybut(lista, "Type", "1");
    _atrybut(lista, "KeyType", "0");
    _atrybut(lista, "Entries", std::to_string(utwory.size()));
    // Playlist keys refer to the TrackIDs above. Both count from 1 in list order, so a track left
    // out of the collection would have to be left out here too.
    for (std::size_t k = 1; k <= utwory.size(); ++k) _atrybut(lista.append_child("TRACK"), "Key", std::to_string(k));
    std::ostringstream wyjscie;
    doc.save(wyjscie, "  ", pugi::format_indent, pugi::encoding_utf8);
    return wyjscie.str();
}

fs::path to_rekordbox_xml(const std::vector<UtworEksportu>& utwory, const std::string& playlista, const fs::path& wyjscie,
                          std::vector<fs::path>* kopie) {
    // Collects the automatic cues while the XML is built. They are stored only after the save, so
    // a failed write leaves no record of cues that were never exported.
    std::map<fs::path, std::map<std::string, double>> wyslane;
    const auto xml = _xml_rekordbox(utwory, playlista, &wyslane);
    const auto sciezka = _zapisz(wyjscie, xml, kopie);
    rbimport::zapamietaj_wyslane(wyslane);  // only once the file is there
    return sciezka;
}

std::string _m3u8(const std::vector<UtworEksportu>& utwory, std::vector<std::string>* pominiete) {
    std::string tekst = "#EXTM3U\n";
    for (const auto& u : utwory) {
        // A line break in the path would split the entry in two, and M3U8 has no escape for it.
        if (u.path.find_first_of("\r\n") != std::string::npos) {
            if (pominiete) pominiete->push_back(u.path);
            continue;
        }
        const auto artist = przytnij(u.artist), title = przytnij(u.title);
        const auto sekundy = std::isfinite(u.duration_s) ? std::llrint(u.duration_s) : 0LL;
        // The label is stripped of control characters, but the path is written untouched because a
        // player must find the file by it. Without an artist the label is the title alone, with no
        // leading dash.
        tekst += "#EXTINF:" + std::to_string(sekundy) + "," + _tekst_linii(artist.empty() ? title : artist + " - " + title) +
                 "\n" + u.path + "\n";
    }
    return tekst;
}

fs::path to_m3u8(const std::vector<UtworEksportu>& utwory, const fs::path& wyjscie, std::vector<fs::path>* kopie,
                 std::vector<std::string>* pominiete) {
    return _zapisz(wyjscie, _m3u8(utwory, pominiete), kopie);
}

// Crates hold paths relative to the root of their disk: "/Volumes/USB/Muzyka/a.mp3" becomes
// "Muzyka/a.mp3", and on the system disk only the leading slashes go. A path naming just the
// volume gives an empty string.
std::string _sciezka_woluminu(const std::string& sciezka) {
    if (const auto wolumin = _wolumin(sciezka); !wolumin.empty())
        return sciezka.size() > wolumin.size() + 1 ? sciezka.substr(wolumin.size() + 1) : std::string();
    const auto poczatek = sciezka.find_first_not_of('/');
    return poczatek == std::string::npos ? std::string() : sciezka.substr(poczatek);
}

std::string _skrzynka(const std::vector<UtworEksportu>& utwory) {
    std::string wersja;
    _utf16be(wersja, "1.0/Serato ScratchLive Crate");
    std::string bajty = _kawalek("vrsn", wersja);
    for (const auto& u : utwory) {
        std::string sciezka;
        _utf16be(sciezka, _sciezka_woluminu(u.path));
        // Each track is a path chunk inside a track chunk. A one-letter path takes 2 bytes in
        // UTF-16, 10 as "ptrk" and 18 once wrapped in "otrk".
        bajty += _kawalek("otrk", _kawalek("ptrk", sciezka));
    }
    return bajty;
}

fs::path to_serato_crate(const std::vector<UtworEksportu>& utwory, const fs::path& skrzynka, std::vector<fs::path>* kopie) {
    return _zapisz(skrzynka, _skrzynka(utwory), kopie);
}

// Makes the name a single path component: "A/B: mix..." becomes "AB mix". A name with nothing left
// falls back to "crate".
std::string _nazwa_skrzynki(const std::string& nazwa) {
    std::string wynik;
    for (char c : nazwa)
        if (static_cast<unsigned char>(c) >= 0x20 && std::string_view("/\\:?\"<>|*").find(c) == std::string_view::npos)
            wynik += c;
    wynik = przytnij(wynik);
    while (!wynik.empty() && wynik.back() == '.') wynik.pop_back();
    return wynik.empty() ? "crate" : wynik;
}

// Writes one crate per disk under the same file name, because the paths in a crate are relative to
// the disk it lies on. Tracks on external volumes go to a _Serato_ folder on that volume, the rest
// under `korzen`.
std::vector<fs::path> install_serato_crates(const std::vector<UtworEksportu>& utwory, const fs::path& korzen,
                                            const std::string& nazwa, std::vector<fs::path>* kopie) {
    const auto plik = _nazwa_skrzynki(nazwa) + ".crate";
    std::vector<UtworEksportu> systemowy;
    std::map<std::string, std::vector<UtworEksportu>> woluminy;
    for (const auto& u : utwory) {
        const auto w = _wolumin(u.path);
        (w.empty() ? systemowy : woluminy[w]).push_back(u);
    }
    std::vector<fs::path> sciezki;
    // An empty track list still writes an empty crate under `korzen`, so the result holds at least
    // one path.
    if (!systemowy.empty() || woluminy.empty())
        sciezki.push_back(to_serato_crate(systemowy, korzen / "_Serato_" / "Subcrates" / plik, kopie));
    for (const auto& [w, grupa] : woluminy)
        sciezki.push_back(to_serato_crate(grupa, fs::path(w) / "_Serato_" / "Subcrates" / plik, kopie));
    return sciezki;
}

fs::path install_serato_crate(const std::vector<UtworEksportu>& utwory, const fs::path& korzen, const std::string& nazwa,
                              std::vector<fs::path>* kopie) {
    // front() relies on that guarantee. It is the crate under `korzen` if one was written,
    // otherwise that of the first volume in path order; the other crates are written all the same.
    return install_serato_crates(utwory, korzen, nazwa, kopie).front();
}

}  // namespace korvana::dj
