/*
 * Turns a library health report into the JSON the endpoint sends, or falls back to the review's
 * progress when there is no report. raport_json first indexes the report's files by path, so that
 * each duplicate group can gather the names in sety of its copies, then fills one array per kind
 * of problem. Paths pass through _rel on their way out, while lookups use the path as the report
 * holds it.
 */
#include "korvana/web/zdrowie_json.h"

#include <algorithm>
#include <map>
#include <set>

#include "korvana/web/postep_json.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

std::string _rel(const std::string& sciezka, const std::string& root) {
    // Works on the text alone, without touching the disk: /m/a/b.flac under /m gives a/b.flac. An
    // empty result means there is no relative form, for instance between an absolute and a
    // relative path, and the path then goes out whole.
    const auto w = std::filesystem::path(sciezka).lexically_relative(root);
    return nazwa_do_api(w.empty() ? sciezka : w.string());
}

}  // namespace

json raport_json(const health::HealthReport& r, bool cached) {
    auto rel = [&](const std::string& p) { return _rel(p, r.root); };
    std::map<std::string, const health::FileInfo*> po_sciezce;
    // The map points into r.files, which must stay unchanged until the groups are written.
    for (const auto& f : r.files) po_sciezce[f.path] = &f;
    auto grupy = [&](const std::vector<health::DuplicateGroup>& lista) {
        json wynik = json::array();
        for (const auto& g : lista) {
            std::set<std::string> widziane;
            std::vector<std::pair<std::string, std::string>> sety;
            json pliki = json::array();
            for (const auto& p : g.files) {
                pliki.push_back(rel(p));
                // A path missing from the index adds no names but stays in the file list. Repeats
                // are dropped by exact spelling, so Alfa and alfa both stay.
                if (auto it = po_sciezce.find(p); it != po_sciezce.end())
                    for (const auto& s : it->second->sety)
                        if (widziane.insert(s).second) sety.emplace_back(male_litery(s), s);
            }
            // Pairs of lower-case and original name sort without regard to case, and the original
            // breaks ties: Beta, alfa, Alfa becomes Alfa, alfa, Beta.
            std::sort(sety.begin(), sety.end());
            json nazwy = json::array();
            for (auto& [_, s] : sety) nazwy.push_back(s);
            wynik.push_back({{"keep", rel(g.keep)},
                             {"n", g.files.size()},
                             {"files", std::move(pliki)},
                             {"sety", std::move(nazwy)},
                             {"dlaczego", g.dlaczego},
                             {"artist", g.artist},
                             {"title", g.title}});
        }
        return wynik;
    };
    // Made as arrays at once, because a default json is null and an empty list would go out as
    // null instead of [].
    json corrupt = json::array(), corrupt_info = json::array(), covers = json::array(), tags = json::array(),
         niesprawdzone = json::array();
    for (const auto& [p, powod] : r.corrupt) {
        corrupt.push_back(rel(p));
        // A file with no entry in r.gdzie gets an empty text, so the key is present in each
        // record.
        auto gdzie = r.gdzie.find(p);
        corrupt_info.push_back(
            {{"file", rel(p)}, {"powod", powod}, {"gdzie", gdzie == r.gdzie.end() ? std::string() : gdzie->second}});
    }
    for (const auto& p : r.missing_covers) covers.push_back(rel(p));
    for (const auto& [p, brak] : r.missing_tags) tags.push_back({{"file", rel(p)}, {"brak", brak}});
    for (const auto& [p, powod] : r.niesprawdzone) niesprawdzone.push_back({{"file", rel(p)}, {"powod", powod}});
    return {{"files", r.files.size()},
            {"kopii_w_setach", r.kopii_w_setach},
            {"problems", r.problem_count()},
            {"duplicates", grupy(r.duplicates)},
            {"suspect_duplicates", grupy(r.suspect_duplicates)},
            {"corrupt", std::move(corrupt)},
            {"corrupt_info", std::move(corrupt_info)},
            {"missing_covers", std::move(covers)},
            {"missing_tags", std::move(tags)},
            {"niesprawdzone", std::move(niesprawdzone)},
            {"cached", cached}};
}

json odpowiedz_przegladu(const health::StanPrzegladu& s) {
    if (s.raport) return raport_json(*s.raport, s.cached);
    return postep_json(s.postep);
}

}  // namespace korvana::web
