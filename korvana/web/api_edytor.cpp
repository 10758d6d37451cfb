// The grid editor: the waveform with the grid an export would send, the kicks
// and beats to listen along, hot cues and the manual grid.
#include <cmath>

#include "korvana/analiza/odsluch.h"
#include "korvana/analiza/waveform.h"
#include "korvana/dj/dj_export.h"
#include "korvana/uzytkownik/hotcue.h"
#include "korvana/uzytkownik/reczna_siatka.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/siatka_widoczna.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

namespace fs = std::filesystem;

// A whole number, given either way.
std::optional<int> _calkowita(const json& v) {
    const auto x = _liczba(v);
    // 3.0 gives 3, while 3.5 gives nothing. NaN fails the floor comparison, and the 1e9 limit
    // keeps the cast below within the range of int.
    if (!x || *x != std::floor(*x) || std::abs(*x) > 1e9) return std::nullopt;
    return static_cast<int>(*x);
}

// A body that is not an object yields null for any key, where calling value on it would throw.
json _pole(const json& cialo, const char* klucz) { return cialo.is_object() ? cialo.value(klucz, json()) : json(); }

// Only true and non-zero numbers count; the text "true" does not.
bool _prawda(const json& v) { return v.is_boolean() ? v.get<bool>() : v.is_number() && v.get<double>() != 0.0; }

Blad _zle(const std::string& tekst) { return Blad(RodzajBledu::niepoprawne, tekst); }

// The visible grid with the manual-entry mark, the way every editor answer starts.
json _siatka(const fs::path& plik) {
    json j = _siatka_widoczna(plik);
    // Looked up in the manual store itself, so it tells whether an entry exists, whatever grid is
    // shown.
    j["reczna_korekta"] = reczna::wczytaj_siatke(plik).has_value();
    return j;
}

// A stretch of the track in finer points for a zoomed view.
json _okno_fali(const fs::path& plik, const Zadanie& z) {
    const auto od = _liczba(z.param("od_s")), do_ = _liczba(z.param("do_s"));
    // Both ends are required once either is given, and an empty window, such as 10 to 10, is
    // refused.
    if (!od || !do_ || *od < 0.0 || *do_ <= *od) throw _zle("zły zakres fali: podaj od_s < do_s w sekundach");
    if (*do_ - *od > waveform::MAKS_OKNA_S) throw _zle("zły zakres fali: okno może mieć najwyżej 600 s");
    // A missing or unusable point count falls back to the default instead of failing the request.
    const int punkty = z.ma_param("punkty") ? _calkowita(z.param("punkty")).value_or(waveform::PUNKTY) : waveform::PUNKTY;
    json j = waveform::okno(plik, *od, *do_, punkty);
    j["file"] = _nazwa(plik);
    j["od_s"] = *od;
    j["do_s"] = *do_;
    return j;
}

json _waveform(const fs::path& plik) {
    json j = waveform::z_cache(plik);
    // May be empty; the confidence, computed anchor and cue fields below then come out as null, so
    // the client finds the same keys either way.
    const auto c = dj::cues_pliku(plik, true);
    j["file"] = _nazwa(plik);
    // Merges the grid's fields into the waveform object; a key present in both takes the grid's
    // value.
    j.update(_siatka(plik));
    auto albo_null = [](const std::optional<double>& x) { return x ? json(*x) : json(); };
    j["pewnosc_siatki"] = c ? albo_null(c->pewnosc_siatki) : json();
    j["pewnosc_taktu"] = c ? albo_null(c->pewnosc_taktu) : json();
    // The computed anchor is sent beside the visible one, which a manual grid may have moved, so
    // the two can be compared.
    j["wyliczony_first_beat_s"] = c ? json(c->first_beat_s) : json();
    j["cues"] = {{"intro", c ? json(c->intro_end_s) : json()},
                 {"drop", c ? albo_null(c->drop_s) : json()},
                 {"outro", c ? json(c->outro_start_s) : json()}};
    return j;
}

json _stopa(const fs::path& plik) {
    const auto kicki = odsluch::z_cache(plik);
    const auto s = _siatka_widoczna(plik);
    const auto znaczniki = s.znaczniki.value_or(std::vector<ZnacznikTempa>{});
    json bity = json::array();
    // Without both a tempo and an anchor the beat list stays empty, while the kicks are still
    // sent. The kicks' czas_s tells how far the beats are laid out.
    if (s.bpm && s.first_beat_s)
        for (const auto& [t, pozycja] : siatka::bity_siatki(*s.bpm, *s.first_beat_s, s.battito, znaczniki, kicki.czas_s))
            bity.push_back({t, pozycja});
    return {{"stopy", kicki.stopy},         {"czas_s", kicki.czas_s},         {"bity", bity},
            {"bpm", s.bpm ? json(*s.bpm) : json()}, {"zrodlo_siatki", s.zrodlo_siatki},
            {"hot_cue", json(hotcue::dla_pliku(plik))}};
}

json _ustaw_hot_cue(const fs::path& plik, const json& cialo) {
    try {
        const auto num = _calkowita(_pole(cialo, "num"));
        if (!num) throw _zle("num musi być liczbą całkowitą");
        // Removal is decided before start_s is looked at, so a removing request needs only the
        // slot.
        if (_prawda(_pole(cialo, "usun"))) return {{"ok", true}, {"hot_cue", json(hotcue::usun(plik, *num))}};
        const auto start = _liczba(_pole(cialo, "start_s"));
        if (!start) throw _zle("start_s musi być liczbą sekund");
        const json nazwa = _pole(cialo, "nazwa");
        const std::string tekst = nazwa.is_string() ? przytnij(nazwa.get<std::string>()) : "";
        return {{"ok", true}, {"hot_cue", json(hotcue::ustaw(plik, *num, *start, tekst))}};
    } catch (const Blad& b) {
        // Errors of any other kind pass through untouched. Refusals, from the checks above or from
        // the store, are thrown again with a common prefix: a missing start_s reads "zły hot cue:
        // start_s musi być liczbą sekund".
        if (b.rodzaj != RodzajBledu::niepoprawne) throw;
        throw _zle("zły hot cue: " + b.detail);
    }
}

json _zapisz_siatke(const fs::path& plik, const json& cialo) {
    // A reset ignores the other fields. The result of the removal is not looked at, so resetting a
    // track without a manual grid also answers ok. The grid is read after the removal, so the
    // answer shows what now applies.
    if (_prawda(_pole(cialo, "reset"))) {
        reczna::skasuj_siatke(plik);
        json j = _siatka(plik);
        j["ok"] = true;
        return j;
    }
    auto pierwszy = _liczba(_pole(cialo, "first_beat_s"));
    // Required even when markers are sent, though the first marker then replaces it.
    if (!pierwszy) throw _zle("podaj first_beat_s w sekundach");
    if (*pierwszy < 0.0 || *pierwszy >= 3600.0) throw _zle("kotwica poza sensownym zakresem");
    auto bpm = _liczba(_pole(cialo, "bpm"));
    // Zero stands for no tempo and has to be cleared before the range check, which would refuse
    // it.
    if (bpm && *bpm == 0.0) bpm.reset();
    if (bpm && (*bpm < 40.0 || *bpm > 250.0)) throw _zle("BPM poza sensownym zakresem");
    // Missing, fractional and 0 all end up as 1, while 7 is refused. A grid saved through here
    // therefore has a bar position even if the client sent none.
    int battito = _calkowita(_pole(cialo, "battito")).value_or(0);
    if (battito == 0) battito = 1;
    if (battito < 1 || battito > 4) throw _zle("numer bitu kotwicy musi być od 1 do 4");

    std::optional<std::vector<ZnacznikTempa>> znaczniki;
    if (const json lista = _pole(cialo, "znaczniki"); lista.is_array() && !lista.empty()) {
        std::vector<ZnacznikTempa> podane;
        // Missing parts become NaN or 0 instead of stopping the loop, and dj::_znaczniki_tempa
        // decides which markers are usable.
        for (const auto& m : lista)
            podane.push_back({_liczba(_pole(m, "t")).value_or(NAN), _liczba(_pole(m, "bpm")).value_or(0.0),
                              _calkowita(_pole(m, "battito")).value_or(0)});
        // What counts is how many markers remain: three sent with one left is an error, and
        // nothing is saved.
        auto dobre = dj::_znaczniki_tempa(podane);
        if (dobre.size() < 2) throw _zle("siatka dynamiczna potrzebuje co najmniej dwóch poprawnych znaczników");
        *pierwszy = dobre.front().t;
        // The anchor and its bar position follow the first remaining marker, so they agree with
        // the dynamic grid. The tempo stays as the client gave it.
        battito = dobre.front().battito;
        znaczniki = std::move(dobre);
    }
    // The answer is built from the stored grid, so it carries the rounded values: an anchor sent
    // as 0.123456 comes back as 0.1235.
    json j = reczna::zapisz_siatke(plik, *pierwszy, bpm, battito, znaczniki);
    j["ok"] = true;
    j["reczna_korekta"] = true;
    return j;
}

}  // namespace

void rejestruj_edytor(Trasy& trasy, Kontekst& k) {
    trasy.get(
        "/api/waveform",
        [&k](const Zadanie& z) {
            const auto plik = _safe(k, z.param("file"));
            // One end alone is enough to choose the window view, which then refuses the request
            // for lacking the other.
            return z.ma_param("od_s") || z.ma_param("do_s") ? _okno_fali(plik, z) : _waveform(plik);
        },
        {.wymagane = {"file"}});
    trasy.get(
        "/api/stopa", [&k](const Zadanie& z) { return _stopa(_safe(k, z.param("file"))); }, {.wymagane = {"file"}});
    trasy.get(
        "/api/hotcue",
        [&k](const Zadanie& z) { return json{{"hot_cue", json(hotcue::dla_pliku(_safe(k, z.param("file"))))}}; },
        {.wymagane = {"file"}});
    // The posting routes take the file from the body, unlike the reading ones above, which take it
    // from the query and list it as required.
    trasy.post("/api/hotcue",
               [&k](const Zadanie& z) { return _ustaw_hot_cue(_safe(k, _field(z.cialo, "file")), z.cialo); });
    trasy.post("/api/siatka",
               [&k](const Zadanie& z) { return _zapisz_siatke(_safe(k, _field(z.cialo, "file")), z.cialo); });
}

}  // namespace korvana::web
