/*
 * Builds the grid the editor shows by running one file through the same enrichment as the
 * Rekordbox export. Tempo, first beat and beat number come from that record, then the tempo
 * markers may override them, and the source decides whether the analysis's doubt is attached.
 */
#include "korvana/web/siatka_widoczna.h"

#include <set>

#include "korvana/analiza/harmonic.h"
#include "korvana/dj/dj_export.h"
#include "korvana/dj/rb_pamiec.h"
#include "korvana/dj/rbczas.h"
#include "korvana/uzytkownik/reczna_siatka.h"

namespace korvana::web {

namespace fs = std::filesystem;

void to_json(json& j, const SiatkaWidoczna& s) {
    j = {{"bpm", s.bpm ? json(*s.bpm) : json()},
         {"first_beat_s", s.first_beat_s ? json(*s.first_beat_s) : json()},
         {"battito", s.battito},
         {"znaczniki", s.znaczniki ? json(*s.znaczniki) : json()},
         {"zrodlo_siatki", s.zrodlo_siatki},
         {"tryb_siatki", s.tryb_siatki},
         {"flaga_siatki", s.flaga_siatki ? json(*s.flaga_siatki) : json()}};
}

SiatkaWidoczna _siatka_widoczna(const fs::path& plik) {
    std::vector<dj::UtworEksportu> utwory{dj::track_from_file(plik)};
    dj::wzbogac_o_siatke(utwory, false);
    const auto& u = utwory.front();

    SiatkaWidoczna s;
    // A tempo of zero or less is reported as absent, not as a number.
    s.bpm = u.bpm && *u.bpm > 0.0 ? u.bpm : std::nullopt;
    s.first_beat_s = u.first_beat_s;
    s.battito = u.battito.value_or(1);
    // A hand-made grid wins over Rekordbox's, and Rekordbox's over the analysis. A Rekordbox
    // record without a first beat does not count as a source.
    if (reczna::wczytaj_siatke(plik))
        s.zrodlo_siatki = "reczna";
    else if (const auto rb = rbimport::dla_pliku(plik); rb && rb->first_beat_s)
        s.zrodlo_siatki = "rekordbox";
    else
        s.zrodlo_siatki = "analiza";

    // Checked where the export checks them, on Rekordbox's axis: a marker just
    // before the analysis's zero is still written.
    std::vector<ZnacznikTempa> znaczniki;
    if (u.siatka_znaczniki) {
        // With an offset of 0.05 s, a marker at -0.02 is checked as 0.03 and then moved back to
        // -0.02.
        const double off = rbczas::przesuniecie_s(plik);
        for (auto z : *u.siatka_znaczniki) znaczniki.push_back({z.t + off, z.bpm, z.battito});
        znaczniki = dj::_znaczniki_tempa(znaczniki);
        for (auto& z : znaczniki) z.t -= off;
    }
    if (znaczniki.size() == 1) {
        // The export writes a lone marker as the whole grid.
        s.first_beat_s = znaczniki[0].t;
        s.bpm = znaczniki[0].bpm;
        s.battito = znaczniki[0].battito;
    }
    std::set<double> tempa;
    // Distinct tempos decide the mode, not the number of markers: 128 and 128 stay "stała", 128
    // and 130 become "dynamiczna".
    for (const auto& z : znaczniki) tempa.insert(z.bpm);
    s.tryb_siatki = tempa.size() > 1 ? "dynamiczna" : "stała";
    if (znaczniki.size() > 1) s.znaczniki = std::move(znaczniki);
    if (s.zrodlo_siatki == "analiza")
        if (const auto c = dj::cues_pliku(plik, false)) s.flaga_siatki = c->flaga_siatki;
    return s;
}

}  // namespace korvana::web
