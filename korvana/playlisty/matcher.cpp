// Ranking library files for a wanted track and choosing its lane. The token
// score only orders candidates; the structural verdict alone decides the lane.
#include "korvana/playlisty/matcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>

#include "korvana/biblioteka/uklad.h"
#include "korvana/biblioteka/wiersz_utworu.h"
#include "korvana/playlisty/matcher_czesci.h"
#include "korvana/wspolne/rownolegle.h"

namespace korvana::playlisty {

namespace {

double _zaokraglij(double x) { return std::round(x * 1000.0) / 1000.0; }

std::string _stem(const std::filesystem::path& p) { return p.stem().string(); }
std::string _folder(const std::filesystem::path& p) { return p.parent_path().filename().string(); }

// What a track brings to every comparison, worked out once per track.
struct Chciany {
    _Want want;
    std::vector<std::string> tokeny;  // distinct
    Slowa mix;
    std::size_t bez_mix = 0;  // distinct tokens outside MIX_WORDS
};

std::optional<Chciany> _chciany(const Track& utwor) {
    auto tokeny = normalize(utwor.artist);
    for (auto& t : normalize(utwor.title)) tokeny.push_back(std::move(t));
    if (tokeny.empty()) return std::nullopt;
    Chciany c;
    c.mix = mix_signature(tokeny);
    Slowa rozne(tokeny.begin(), tokeny.end());
    c.tokeny.assign(rozne.begin(), rozne.end());
    c.bez_mix = std::count_if(c.tokeny.begin(), c.tokeny.end(), [](const auto& t) { return !MIX_WORDS.contains(t); });
    c.want = _want(utwor);
    return c;
}

// An index entry's words and readings, made the first time it is compared.
struct Przygotowany {
    Slowa tokeny;
    Slowa mix;
    std::once_flag widoki_raz;
    std::vector<_View> widoki;
};

std::shared_ptr<const Przygotowany> _przygotuj(const IndexEntry& e) {
    auto slot = std::atomic_load(&e._views);
    if (slot) return std::static_pointer_cast<const Przygotowany>(slot);
    auto p = std::make_shared<Przygotowany>();
    p->tokeny.insert(e.tokens.begin(), e.tokens.end());
    p->mix = mix_signature(e.tokens);
    std::shared_ptr<const void> nowy = p;
    // Another thread may have prepared it meanwhile: keep the first.
    if (!std::atomic_compare_exchange_strong(&e._views, &slot, nowy)) return std::static_pointer_cast<const Przygotowany>(slot);
    return p;
}

const std::vector<_View>& _widoki(const IndexEntry& e, const Przygotowany& p) {
    auto& zmienny = const_cast<Przygotowany&>(p);
    std::call_once(zmienny.widoki_raz, [&] {
        std::filesystem::path sciezka(e.path);
        zmienny.widoki = _views(_stem(sciezka), e.artist, e.title, _folder(sciezka));
    });
    return p.widoki;
}

Candidate _score_tokens(const Chciany& c, const Slowa& tokeny_pliku, const Slowa& mix_pliku,
                        std::optional<double> dlugosc_pliku, const Track& utwor) {
    std::size_t wspolne = 0, wspolne_bez_mix = 0;
    for (const auto& t : c.tokeny)
        if (tokeny_pliku.contains(t)) {
            ++wspolne;
            if (!MIX_WORDS.contains(t)) ++wspolne_bez_mix;
        }
    const double overlap = static_cast<double>(wspolne) / static_cast<double>(c.tokeny.size());
    Candidate k;
    k.identity = c.bez_mix ? _zaokraglij(static_cast<double>(wspolne_bez_mix) / static_cast<double>(c.bez_mix)) : 0.0;
    double score = overlap;
    if (utwor.duration_s && *utwor.duration_s > 0 && dlugosc_pliku && *dlugosc_pliku > 0) {
        const double delta = std::abs(*dlugosc_pliku - *utwor.duration_s);
        k.duration_delta = delta;
        if (delta <= EQUAL_LENGTH_S) score += 0.25;
        else if (delta > 45.0) score -= 0.15;
    }
    const bool rowne = c.mix == mix_pliku;
    if (rowne) score += 0.1;
    else if (!c.mix.empty() && !mix_pliku.empty() &&
             std::none_of(c.mix.begin(), c.mix.end(), [&](const auto& m) { return mix_pliku.contains(m); }))
        score -= 0.3;
    k.score = _zaokraglij(score);
    char powod[32];
    std::snprintf(powod, sizeof powod, "overlap=%.2f", overlap);
    k.reason = powod;
    k.same_version = rowne;
    k.file_duration = dlugosc_pliku;
    return k;
}

void _rozstrzygnij(Candidate& k, int werdykt) {
    k.same_track = werdykt >= 1;
    k.same_version = werdykt == 2;
}

int _werdykt(const Candidate& k) { return k.same_version ? 2 : k.same_track ? 1 : 0; }

// Verdict, identity, score, closeness of length (all within 3 s tie), FLAC
// first, then the greater path so the choice never follows listing order.
bool _lepszy(const Candidate& a, const Candidate& b) {
    auto klucz = [](const Candidate& k) {
        const double d = !k.duration_delta ? 999.0 : *k.duration_delta <= EQUAL_LENGTH_S ? 0.0 : *k.duration_delta;
        return std::make_tuple(_werdykt(k), k.identity, k.score, -d, -format_rank(k.path));
    };
    const auto ka = klucz(a), kb = klucz(b);
    if (ka != kb) return ka > kb;
    return a.path > b.path;
}

}  // namespace

IndexEntry _file_info(PamiecOpisow& opisy, const std::filesystem::path& plik) {
    IndexEntry e;
    e.path = plik.string();
    e.tokens = normalize(_stem(plik));
    const auto opis = opisy.opis(plik);
    if (opis.czytelny) {
        if (opis.dlugosc_s > 0) e.duration = opis.dlugosc_s;
        e.title = opis.title;
        e.artist = opis.artist;
        for (auto* tekst : {&opis.title, &opis.artist})
            for (auto& t : normalize(*tekst)) e.tokens.push_back(std::move(t));
    }
    return e;
}

std::vector<IndexEntry> index_paths(PamiecOpisow& opisy, const std::vector<std::filesystem::path>& pliki) {
    std::vector<IndexEntry> wpisy(pliki.size());
    // Tags come from the listing's memo; a cold one mostly waits for the disk.
    rownolegle(pliki.size(), std::clamp<unsigned>(4 * rdzenie(), 4, 16),
               [&](std::size_t i) { wpisy[i] = _file_info(opisy, pliki[i]); });
    return wpisy;
}

std::vector<IndexEntry> library_index(PamiecUkladu& uklady, PamiecOpisow& opisy, const std::filesystem::path& folder) {
    return index_paths(opisy, audio_files(uklady, folder));
}

std::optional<Candidate> classify_track(const Track& utwor, const std::vector<IndexEntry>& indeks) {
    const auto c = _chciany(utwor);
    if (!c) return std::nullopt;
    std::optional<Candidate> najlepszy;
    for (const auto& e : indeks) {
        if (e.tokens.empty()) continue;
        const auto p = _przygotuj(e);
        auto k = _score_tokens(*c, p->tokeny, p->mix, e.duration, utwor);
        k.path = e.path;
        _rozstrzygnij(k, _judge(c->want, _widoki(e, *p), e.duration));
        if (!najlepszy || _lepszy(k, *najlepszy)) najlepszy = std::move(k);
    }
    return najlepszy;
}

std::string lane(const std::optional<Candidate>& kandydat) {
    if (!kandydat || !kandydat->same_track) return "missing";
    return kandydat->same_version ? "auto" : "version";
}

int verdict_for_name(const Track& utwor, std::string_view sciezka_, std::optional<double> dlugosc_s) {
    std::string sciezka(sciezka_);
    std::replace(sciezka.begin(), sciezka.end(), '\\', '/');
    const auto chciany = _want(utwor);
    const std::filesystem::path p(sciezka);
    // The artist often stands in a higher folder: "Artist/Album/1-01 Title.flac".
    Zbior foldery;
    for (const auto& czesc : p.parent_path())
        for (auto& s : _words(czesc.string()))
            if (!_same_digits(s)) foldery.insert(std::move(s));
    auto widoki = _views(_stem(p), "", "", _folder(p));
    for (auto& v : widoki) v.folder.insert(foldery.begin(), foldery.end());
    return _judge(chciany, widoki, dlugosc_s);
}

Candidate score_file(PamiecOpisow& opisy, const Track& utwor, const std::filesystem::path& plik) {
    const auto e = _file_info(opisy, plik);
    const auto c = _chciany(utwor);
    if (!c || e.tokens.empty()) {
        Candidate k;
        k.path = e.path;
        k.reason = "no tokens";
        k.same_version = false;
        return k;
    }
    const auto p = _przygotuj(e);
    auto k = _score_tokens(*c, p->tokeny, p->mix, e.duration, utwor);
    k.path = e.path;
    _rozstrzygnij(k, _judge(c->want, _widoki(e, *p), e.duration));
    return k;
}

std::optional<Candidate> best_match(PamiecUkladu& uklady, PamiecOpisow& opisy, const Track& utwor,
                                    const std::filesystem::path& folder, double threshold, bool allow_version) {
    auto k = classify_track(utwor, library_index(uklady, opisy, folder));
    if (!k || k->score < threshold) return std::nullopt;
    const auto l = lane(k);
    if (l == "auto" || (allow_version && l == "version")) return k;
    return std::nullopt;
}

}  // namespace korvana::playlisty
