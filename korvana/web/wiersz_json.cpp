/*
 * Writes library rows as JSON text straight into the caller's string. dopisz_wiersz holds the
 * single list of fields: dopisz_wiersze calls it for each row and wiersz_json parses its text
 * back, so the text and the json value cannot drift apart. dopisz_wpisy skips that step and joins
 * text the entries already hold.
 */
#include "korvana/web/wiersz_json.h"

#include "korvana/web/pisarz_json.h"

namespace korvana::web {

void dopisz_wiersz(std::string& wyjscie, const WierszUtworu& w) {
    PisarzJson p(wyjscie);
    p.poczatek();
    p.tekst("file", w.file);
    p.tekst("rel", w.rel);
    p.tekst("artist", w.artist);
    p.tekst("title", w.title);
    p.tekst("ext", w.ext);
    p.liczba("sr", w.sr);
    // Without a value, bits still goes out as null, whereas bitrate_kbps further down is left out
    // altogether.
    if (w.bits)
        p.liczba("bits", *w.bits);
    else
        p.wartosc("bits", nullptr);
    p.liczba("duration", w.duration);
    p.logiczna("uszkodzony", w.uszkodzony);
    p.wartosc("uwaga", w.uwaga);
    p.wartosc("size_mb", w.size_mb);
    p.logiczna("has_cover", w.has_cover);
    p.teksty("w_setach", w.w_setach);
    p.wartosc("bpm", w.bpm);
    p.wartosc("camelot", w.camelot);
    p.wartosc("key", w.key);
    p.wartosc("key_conf", w.key_conf);
    p.logiczna("analyzed", w.analyzed);
    p.wartosc("quality", w.quality);
    p.wartosc("quality_note", w.quality_note);
    if (w.bitrate_kbps) p.wartosc("bitrate_kbps", *w.bitrate_kbps);
    p.wartosc("genre", w.genre);
    p.wartosc("album", w.album);
    p.wartosc("year", w.year);
    p.wartosc("comment", w.comment);
    p.koniec();
}

json wiersz_json(const WierszUtworu& w) {
    std::string tekst;
    dopisz_wiersz(tekst, w);
    return parsuj(tekst);
}

void dopisz_wiersze(std::string& wyjscie, const std::vector<WierszUtworu>& wiersze) {
    // 400 bytes a row is an estimate that spares regrowth; longer rows still fit, as the string
    // grows.
    wyjscie.reserve(wyjscie.size() + wiersze.size() * 400);
    wyjscie += '[';
    for (std::size_t i = 0; i < wiersze.size(); ++i) {
        if (i) wyjscie += ',';
        dopisz_wiersz(wyjscie, wiersze[i]);
    }
    wyjscie += ']';
}

void dopisz_wpisy(std::string& wyjscie, const std::vector<std::shared_ptr<const WpisWiersza>>& wpisy) {
    wyjscie += '[';
    for (std::size_t i = 0; i < wpisy.size(); ++i) {
        if (i) wyjscie += ',';
        // Each pointer is dereferenced unchecked, so the list must hold no null entry.
        wyjscie += wpisy[i]->tekst;
    }
    wyjscie += ']';
}

}  // namespace korvana::web
