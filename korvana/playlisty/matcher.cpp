// Ranking library files for a wanted track and choosing its lane. The token
// score only orders candidates; the structural verdict alone decides the lane.
#include "korvana/playlisty/matcher.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <tuple>
#include <unordered_map>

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
    // The title words that are not artist words (core alone, then with the
    // extra words): a file must hold all of one of them to be this track.
    std::vector<Zbior> wymagane;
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
    Zbior r;
    for (const auto* slowa : {&c.want.title.core, &c.want.title.extra}) {
        for (const auto& w : *slowa)
            if (!c.want.all_artist.contains(w)) r.insert(w);
        if (!r.empty() && (c.wymagane.empty() || c.wymagane.back() != r)) c.wymagane.push_back(r);
    }
    return c;
}

// An index entry's words and readings, made the first time it is compared.
struct Przygotowany {
    Slowa tokeny;
    Slowa mix;
    Zbior slowa;  // every structural word of its name and tags
    std::once_flag widoki_raz;
    std::vector<_View> widoki;
};

std::shared_ptr<const Przygotowany> _przygotuj(const IndexEntry& e) {
    auto slot = std::atomic_load(&e._views);
    if (slot) return std::static_pointer_cast<const Przygotowany>(slot);
    auto p = std::make_shared<Przygotowany>();
    p->tokeny.insert(e.tokens.begin(), e.tokens.end());
    p->mix = mix_signature(e.tokens);
    for (const auto* tekst : {&e.title, &e.artist})
        for (auto& w : _raw_words(*tekst)) p->slowa.insert(std::move(w));
    for (auto& w : _raw_words(_stem(e.path))) p->slowa.insert(std::move(w));
    std::shared_ptr<const void> nowy = p;
    // Another thread may have prepared it meanwhile: keep the first.
    if (!std::atomic_compare_exchange_strong(&e._views, &slot, nowy))
        return std::static_pointer_cast<const Przygotowany>(slot);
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

// Every reading of the file draws its title and artist words from the name
// and the tags, so a file lacking the wanted title words can be passed over
// without reading it.
bool _moze_byc(const Chciany& c, const Przygotowany& p) {
    return std::any_of(c.wymagane.begin(), c.wymagane.end(), [&](const Zbior& r) {
        return std::all_of(r.begin(), r.end(), [&](const auto& w) { return p.slowa.contains(w); });
    });
}

// One entry judged for one track; a Candidate is made only for the winner.
struct Ocena {
    const IndexEntry* e = nullptr;
    int werdykt = 0;
    double overlap = 0, identity = 0, score = 0;
    std::optional<double> delta;
    bool rowne_mix = false;
};

Ocena _score_tokens(const Chciany& c, const Track& utwor, const IndexEntry& e, const Slowa& mix_pliku,
                    std::size_t wspolne, std::size_t wspolne_bez_mix) {
    Ocena o;
    o.e = &e;
    o.overlap = static_cast<double>(wspolne) / static_cast<double>(c.tokeny.size());
    o.identity = c.bez_mix ? _zaokraglij(static_cast<double>(wspolne_bez_mix) / static_cast<double>(c.bez_mix)) : 0.0;
    double score = o.overlap;
    if (utwor.duration_s && *utwor.duration_s > 0 && e.duration && *e.duration > 0) {
        o.delta = std::abs(*e.duration - *utwor.duration_s);
        if (*o.delta <= EQUAL_LENGTH_S) score += 0.25;
        else if (*o.delta > 45.0) score -= 0.15;
    }
    o.rowne_mix = c.mix == mix_pliku;
    if (o.rowne_mix) score += 0.1;
    else if (!c.mix.empty() && !mix_pliku.empty() &&
             std::none_of(c.mix.begin(), c.mix.end(), [&](const auto& m) { return mix_pliku.contains(m); }))
        score -= 0.3;
    o.score = _zaokraglij(score);
    return o;
}

// Token score and verdict of one entry, the shared words already counted.
Ocena _ocen(const Chciany& c, const Track& utwor, const IndexEntry& e, const Przygotowany& p, std::size_t wspolne,
            std::size_t wspolne_bez_mix) {
    auto o = _score_tokens(c, utwor, e, p.mix, wspolne, wspolne_bez_mix);
    if (_moze_byc(c, p)) o.werdykt = _judge(c.want, _widoki(e, p), e.duration);
    return o;
}

Ocena _ocen(const Chciany& c, const Track& utwor, const IndexEntry& e, const Przygotowany& p) {
    std::size_t wspolne = 0, wspolne_bez_mix = 0;
    for (const auto& t : c.tokeny)
        if (p.tokeny.contains(t)) {
            ++wspolne;
            if (!MIX_WORDS.contains(t)) ++wspolne_bez_mix;
        }
    return _ocen(c, utwor, e, p, wspolne, wspolne_bez_mix);
}

Candidate _kandydat(const Ocena& o) {
    Candidate k;
    k.path = o.e->path;
    k.score = o.score;
    k.duration_delta = o.delta;
    char powod[32];
    std::snprintf(powod, sizeof powod, "overlap=%.2f", o.overlap);
    k.reason = powod;
    k.identity = o.identity;
    k.same_track = o.werdykt >= 1;
    k.same_version = o.werdykt == 2;
    k.file_duration = o.e->duration;
    return k;
}

// Verdict, identity, score, closeness of length (all within 3 s tie), FLAC
// first, then the greater path so the choice never follows listing order.
bool _lepsza(const Ocena& a, const Ocena& b) {
    auto klucz = [](const Ocena& o) {
        const double d = !o.delta ? 999.0 : *o.delta <= EQUAL_LENGTH_S ? 0.0 : *o.delta;
        return std::make_tuple(o.werdykt, o.identity, o.score, -d);
    };
    const auto ka = klucz(a), kb = klucz(b);
    if (ka != kb) return ka > kb;
    const int fa = format_rank(a.e->path), fb = format_rank(b.e->path);
    if (fa != fb) return fa < fb;
    return a.e->path > b.e->path;
}

void _zachowaj_lepsza(std::optional<Ocena>& najlepsza, const Ocena& o) {
    if (!najlepsza || _lepsza(o, *najlepsza)) najlepsza = o;
}

std::optional<Candidate> _wynik(const std::optional<Ocena>& o) {
    if (!o) return std::nullopt;
    return _kandydat(*o);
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
    std::optional<Ocena> najlepsza;
    for (const auto& e : indeks)
        if (!e.tokens.empty()) _zachowaj_lepsza(najlepsza, _ocen(*c, utwor, e, *_przygotuj(e)));
    return _wynik(najlepsza);
}

std::vector<std::optional<Candidate>> classify_tracks(const std::vector<Track>& utwory,
                                                      const std::vector<IndexEntry>& indeks) {
    // Word -> entries holding it, for the token words and the structural words.
    using Wykaz = std::unordered_map<std::string_view, std::vector<std::uint32_t>>;
    std::vector<std::shared_ptr<const Przygotowany>> przygotowane(indeks.size());
    Wykaz po_tokenie, po_slowie;
    for (std::uint32_t i = 0; i < indeks.size(); ++i) {
        if (indeks[i].tokens.empty()) continue;
        const auto& p = *(przygotowane[i] = _przygotuj(indeks[i]));
        for (const auto& t : p.tokeny) po_tokenie[t].push_back(i);
        for (const auto& w : p.slowa) po_slowie[w].push_back(i);
    }
    static const std::vector<std::uint32_t> NIC;
    auto wpisy = [](const Wykaz& w, std::string_view slowo) -> const std::vector<std::uint32_t>& {
        auto it = w.find(slowo);
        return it == w.end() ? NIC : it->second;
    };

    std::vector<std::optional<Candidate>> wyniki;
    wyniki.reserve(utwory.size());
    std::vector<std::uint16_t> wspolne(indeks.size()), bez_mix(indeks.size());
    std::vector<std::uint32_t> dotkniete, tytulowe;
    for (const auto& utwor : utwory) {
        const auto c = _chciany(utwor);
        if (!c) {
            wyniki.push_back(std::nullopt);
            continue;
        }
        for (const auto& t : c->tokeny) {
            const bool mix = MIX_WORDS.contains(t);
            for (auto i : wpisy(po_tokenie, t)) {
                if (!wspolne[i]++) dotkniete.push_back(i);
                if (!mix) ++bez_mix[i];
            }
        }
        // Only a file holding every required title word can be this track; the
        // rarest of them finds all such files.
        for (const auto& r : c->wymagane) {
            const auto* najrzadsze = &wpisy(po_slowie, *r.begin());
            for (const auto& w : r)
                if (const auto& l = wpisy(po_slowie, w); l.size() < najrzadsze->size()) najrzadsze = &l;
            tytulowe.insert(tytulowe.end(), najrzadsze->begin(), najrzadsze->end());
        }
        std::optional<Ocena> najlepsza;
        auto ocen = [&](std::uint32_t i) {
            _zachowaj_lepsza(najlepsza, _ocen(*c, utwor, indeks[i], *przygotowane[i], wspolne[i], bez_mix[i]));
        };
        for (auto i : tytulowe)
            if (przygotowane[i]) ocen(i);
        // Any other file has verdict 0: it competes only when no file is the track,
        // first those sharing a word that is not a mix word, then all.
        if (!najlepsza || najlepsza->werdykt == 0)
            for (auto i : dotkniete)
                if (bez_mix[i]) ocen(i);
        if (!najlepsza || (najlepsza->werdykt == 0 && najlepsza->identity == 0.0))
            for (std::uint32_t i = 0; i < indeks.size(); ++i)
                if (przygotowane[i]) ocen(i);
        for (auto i : dotkniete) wspolne[i] = bez_mix[i] = 0;
        dotkniete.clear();
        tytulowe.clear();
        wyniki.push_back(_wynik(najlepsza));
    }
    return wyniki;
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
    return _kandydat(_ocen(*c, utwor, e, *_przygotuj(e)));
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
