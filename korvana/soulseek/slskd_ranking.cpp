// Search queries for one track, and the ordering and proof of what came back.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <set>
#include <tuple>
#include <unordered_map>

#include "korvana/biblioteka/slowa.h"
#include "korvana/playlisty/matcher.h"
#include "korvana/soulseek/slskd.h"
#include "korvana/wspolne/json_typy.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::soulseek {

namespace {

// Both branches of _tokens drop these after lower-casing, so entries must be lower case. "Foo
// (Extended Mix)" leaves only "foo", and a title made up solely of such words leaves no words at
// all.
const Slowa _NOISE = {"a",    "an",    "ft",    "vs",    "and",    "dub",     "mix",      "the",     "vip",
                      "edit", "feat",  "radio", "remix", "version", "extended", "original", "featuring"};
// Searched as substrings of the whole lower-cased path, so a folder called "Podcasts" rules out
// every file beneath it.
constexpr std::array<std::string_view, 6> _MIX_HINTS = {"live set", "dj set",  "liveset",
                                                        "mixtape",  "podcast", "essential mix"};
// primary_artist compares these with a whole lower-cased part of the artist field, not with words
// inside it: "Various" is passed over, "Various Foo" is kept.
const Slowa _NOT_ARTISTS = {"va",      "ost",        "artist",      "diverse",        "unknown",        "various",
                            "soundtrack", "compilation", "verschiedene", "unknown artist", "various artists"};
constexpr std::array<std::string_view, 11> _AUDIO_EXT_HIT = {".mp3", ".flac", ".wav",  ".aiff", ".aif", ".m4a",
                                                             ".ogg", ".opus", ".wma", ".alac", ".ape"};

// Scores are rounded before they are compared, so near-equal ones tie and the next sort key
// decides: 2/3 and 0.67 both become 0.67 at two places.
double _round(double x, int miejsca) {
    const double m = std::pow(10.0, miejsca);
    return std::round(x * m) / m;
}

std::string _slashes(std::string_view sciezka) {
    std::string s(sciezka);
    std::replace(s.begin(), s.end(), '\\', '/');
    return s;
}

// Accepts both separators, as remote paths may use either; a path without one is returned whole.
std::string _last_component(std::string_view sciezka) {
    const auto p = sciezka.find_last_of("/\\");
    return std::string(p == std::string_view::npos ? sciezka : sciezka.substr(p + 1));
}

// Share of `szukane` present in `slowa`; 0 for an empty list. The lists are
// a few words long, so a scan beats building a set.
double _share(const std::vector<std::string>& szukane, const std::vector<std::string>& slowa) {
    // Also keeps the division below from dividing by zero. A word repeated in `szukane` counts
    // each time, above and below the line alike.
    if (szukane.empty()) return 0.0;
    std::size_t n = 0;
    for (const auto& t : szukane) n += std::find(slowa.begin(), slowa.end(), t) != slowa.end();
    return static_cast<double>(n) / static_cast<double>(szukane.size());
}

bool _ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// An audio file, and no DJ mix by its lower-cased path. `male` is the
// caller's buffer, reused so that a pool of paths is lowered without
// allocating for each.
bool _audio_not_mix(std::string_view sciezka, std::string& male) {
    // Only ASCII can be lowered byte by byte; anything else goes through male_litery. Either way
    // the buffer's earlier content is replaced, so callers need not clear it.
    if (_ascii(sciezka)) {
        male.assign(sciezka);
        for (auto& c : male)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    } else {
        male = male_litery(sciezka);
    }
    const std::string_view m = male;
    return std::any_of(_AUDIO_EXT_HIT.begin(), _AUDIO_EXT_HIT.end(), [&](std::string_view e) { return m.ends_with(e); }) &&
           std::none_of(_MIX_HINTS.begin(), _MIX_HINTS.end(), [&](std::string_view h) { return m.find(h) != m.npos; });
}

// The words of one remote path, split where "/" splits them: the folder part
// is shared by every file of a peer's folder and read once per pool.
struct SlowaSciezki {
    std::vector<std::string> nazwa;                     // the file name's words
    // Points into the cache of the CzytnikSciezek that made this object, so it must not outlive
    // that reader. It is null until czytaj sets it, and share_path and pusta dereference it
    // unchecked.
    const std::vector<std::string>* folder = nullptr;  // the folders' words
    std::size_t bez_rozszerzenia = 0;                   // how many of `nazwa` precede the extension

    // Share of `szukane` among the whole path's words.
    double share_path(const std::vector<std::string>& szukane) const {
        if (szukane.empty()) return 0.0;
        std::size_t n = 0;
        // A word found in both the name and the folders counts once, which keeps the share within
        // 0 to 1.
        for (const auto& t : szukane)
            n += std::find(nazwa.begin(), nazwa.end(), t) != nazwa.end() ||
                 std::find(folder->begin(), folder->end(), t) != folder->end();
        return static_cast<double>(n) / static_cast<double>(szukane.size());
    }
    bool pusta() const { return nazwa.empty() && folder->empty(); }
    // Builds the key by which rank_pool counts copies: the name's words without the extension,
    // joined by spaces. "Foo - Bar (Original Mix).mp3" and "foo_bar.flac" both give "foo bar".
    // Names without usable words share the empty key.
    void klucz(std::string& k) const {
        k.clear();
        for (std::size_t i = 0; i < bez_rozszerzenia; ++i) (i ? k += ' ' : k) += nazwa[i];
    }
};

// Splits paths into words and remembers each folder's words under its exact text, so files from
// the same folder tokenize it once. Use one reader for a whole pool and keep it alive as long as
// the results.
class CzytnikSciezek {
public:
    SlowaSciezki czytaj(std::string_view sciezka) {
        SlowaSciezki w;
        const auto p = sciezka.find_last_of("/\\");
        const std::string_view nazwa = p == std::string_view::npos ? sciezka : sciezka.substr(p + 1);
        w.nazwa = _tokens(nazwa);
        const std::string_view folder = p == std::string_view::npos ? std::string_view() : sciezka.substr(0, p);
        auto it = foldery_.find(folder);
        // The map may rehash as folders are added, but unordered_map never moves its elements, so
        // pointers handed out earlier stay valid.
        if (it == foldery_.end()) it = foldery_.emplace(std::string(folder), _tokens(folder)).first;
        w.folder = &it->second;
        // "." always separates words, so the extension's words are the last ones.
        const auto kropka = nazwa.rfind('.');
        // "Foo.Bar.mp3" has the words foo, bar, mp3; the part after the last dot yields one, so
        // two precede the extension. A name without a dot yields zero and keeps all its words.
        const std::size_t z_rozszerzenia = kropka == std::string_view::npos ? 0 : _tokens(nazwa.substr(kropka + 1)).size();
        // The min keeps the unsigned subtraction from wrapping should the extension, tokenized
        // alone, give more words than the full name.
        w.bez_rozszerzenia = w.nazwa.size() - std::min(z_rozszerzenia, w.nazwa.size());
        return w;
    }

private:
    // With the transparent hash and equal_to<>, find takes a string_view directly; a std::string
    // is built only when a new folder is stored.
    struct Hasz : std::hash<std::string_view> {
        using is_transparent = void;
    };
    std::unordered_map<std::string, std::vector<std::string>, Hasz, std::equal_to<>> foldery_;
};

// Averages the artist and title shares over the lists that have words, so a missing artist does
// not halve the score. Artist 1.0 and title 0.5 give 0.75; title 0.5 with no artist words gives
// 0.5.
double _relevance(const SlowaSciezki& slowa, const std::vector<std::string>& artist_tokens,
                  const std::vector<std::string>& title_tokens) {
    if (slowa.pusta()) return 0.0;
    double suma = 0.0;
    int n = 0;
    for (const auto* lista : {&artist_tokens, &title_tokens})
        if (!lista->empty()) suma += slowa.share_path(*lista), ++n;
    return n ? suma / n : 0.0;
}

// Zero, negative and NaN lengths all become "unknown", so later comparisons never run against a
// meaningless duration.
std::optional<double> _wanted(std::optional<double> d) { return d && *d > 0 ? d : std::nullopt; }

// Absent when either length is unknown. Callers test for presence first, so a hit without a length
// is never counted as close.
std::optional<double> _delta(const SearchHit& h, std::optional<double> chciana) {
    if (!h.length_s || !chciana) return std::nullopt;
    return std::abs(*h.length_s - *chciana);
}

}  // namespace

// Keeps the words in text order, duplicates included. Words shorter than two characters and those
// in _NOISE are left out, so the result can be empty for a non-empty text.
std::vector<std::string> _tokens(std::string_view text) {
    std::vector<std::string> wynik;
    if (!_ascii(text)) {
        for (auto& s : slowa_tekstu(text))
            if (liczba_znakow(s) >= 2 && !_NOISE.contains(s)) wynik.push_back(std::move(s));
        return wynik;
    }
    // ASCII folds to its lower case and splits at everything but letters and
    // digits: the same words as the general folding, without decomposing.
    std::string slowo;
    auto zamknij = [&] {
        // In this branch one byte is one character, so size() matches the liczba_znakow test
        // above. Words are dropped only here, once complete, since "mix" may still grow into
        // "mixer".
        if (slowo.size() >= 2 && !_NOISE.contains(slowo)) wynik.push_back(slowo);
        slowo.clear();
    };
    for (char c : text) {
        if (c >= 'A' && c <= 'Z')
            slowo += static_cast<char>(c - 'A' + 'a');
        else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))
            slowo += c;
        else
            zamknij();
    }
    // The last word has no separator after it and would be lost without this call.
    zamknij();
    return wynik;
}

// Turns each marker into \x01, cuts there, and returns the first part that is a real artist.
// "Various Artists & Foo feat. Bar" splits into "Various Artists", "Foo" and "Bar" and gives
// "Foo".
std::string primary_artist(std::string_view artist) {
    // Guest and split markers only as whole words, "x" only standing alone.
    static const Wyrazenie podzial(R"(\s*(?:,|&|/|(?<!\w)(?:feat|ft|vs)(?:\.|(?!\w))|(?<=\s)x(?=\s))\s*)", true);
    const std::string tekst = podzial.zamien(artist, "\x01");
    std::vector<std::string> czesci;
    std::size_t od = 0;
    while (true) {
        const auto p = tekst.find('\x01', od);
        czesci.push_back(przytnij(std::string_view(tekst).substr(od, p == std::string::npos ? p : p - od)));
        if (p == std::string::npos) break;
        od = p + 1;
    }
    for (const auto& c : czesci)
        if (!c.empty() && !_NOT_ARTISTS.contains(male_litery(c))) return c;
    // Reached when each part is empty or a placeholder: "VA" then stays "VA". The loop pushes
    // before it can break, so front() exists even for an empty artist.
    return czesci.front();
}

// Cuts bracketed additions, putting a space in their place so the words around them do not join:
// "Foo (Dub) Bar" keeps "Foo" and "Bar" apart. A title that is nothing but brackets, such as
// "(Intro)", is returned unchanged rather than empty.
std::string core_title(std::string_view title) {
    static const Wyrazenie dodatki(R"([\(\[][^\)\]]*[\)\]])");
    std::string rdzen = przytnij(dodatki.zamien(title, " "));
    return rdzen.empty() ? std::string(title) : rdzen;
}

// "Foo feat. Bar" with "Song (Dub)" gives "Foo Song", "Foo Song (Dub)", "Song", "Foo", in that
// order. Without brackets in the title the first two coincide and three remain.
std::vector<std::string> build_ladder(std::string_view artist, std::string_view title) {
    const std::string a = primary_artist(artist), rdzen = core_title(title), pelny = przytnij(title);
    std::vector<std::string> wynik;
    std::set<std::string> byly;
    for (const auto& q : {a + " " + rdzen, a + " " + pelny, rdzen, a}) {
        std::string t = przytnij(q);
        // Repeats are judged in lower case, but the query keeps its own spelling. With an empty
        // artist the first query trims to the bare title, so the later title-only one is dropped
        // here.
        if (!t.empty() && byly.insert(male_litery(t)).second) wynik.push_back(std::move(t));
    }
    return wynik;
}

double relevance(std::string_view path, const std::vector<std::string>& artist_tokens,
                 const std::vector<std::string>& title_tokens) {
    CzytnikSciezek czytnik;
    return _relevance(czytnik.czytaj(path), artist_tokens, title_tokens);
}

// Works in two passes: features are gathered per hit, then copies filled in, as those need the
// whole pool counted. Unsuitable hits are sorted to the end, not removed, and each result refers
// to its hit by position in `pool`.
std::vector<RankedHit> rank_pool(const std::vector<PooledHit>& pool, std::string_view artist,
                                 std::string_view title, std::optional<double> duration_s) {
    const auto chciana = _wanted(duration_s);
    const auto at = _tokens(primary_artist(artist)), tt = _tokens(title);
    std::vector<RankedHit> wynik;
    wynik.reserve(pool.size());
    // Name keys numbered as they come, so counting copies needs one lookup per hit.
    std::unordered_map<std::string, int> numery;
    std::string klucz, male;
    numery.reserve(pool.size());
    std::vector<int> klucze, kopie;
    klucze.reserve(pool.size());
    CzytnikSciezek czytnik;
    for (std::size_t i = 0; i < pool.size(); ++i) {
        const SearchHit& h = pool[i].hit;
        const auto slowa = czytnik.czytaj(h.filename);
        HitFeatures f;
        const auto delta = _delta(h, chciana);
        // For a wanted length of 200 s, anything above 440 s or below 100 s is refused; exactly
        // 440 or 100 passes. If either length is unknown the hit is not held back.
        const bool dlugosc_zla = h.length_s && chciana && (*h.length_s > 2.2 * *chciana || *h.length_s < 0.5 * *chciana);
        f.ok = _audio_not_mix(h.filename, male) && !dlugosc_zla;
        // The title is looked for in the file name first; the whole path counts too, but
        // multiplied by PATH_ONLY_PENALTY, and the better of the two is kept.
        f.tcov = tt.empty() ? 0.0 : _round(std::max(_share(tt, slowa.nazwa), slowa.share_path(tt) * PATH_ONLY_PENALTY), 2);
        f.d15 = delta && *delta <= 15.0;
        f.acov = _round(slowa.share_path(at), 2);
        f.d3 = delta && *delta <= 3.0;
        f.loss = h.is_lossless;
        f.br = h.bitrate.value_or(0);
        f.free = h.free_slot;
        f.nvar = pool[i].queries;
        f.speed = h.upload_speed.value_or(0);
        f.size = h.size;
        slowa.klucz(klucz);
        auto it = numery.find(klucz);
        if (it == numery.end()) {
            // A new key takes the next free index in `kopie`. Keys foo, bar, foo give `klucze` 0,
            // 1, 0 and `kopie` 2, 1, so both foo hits end with two copies.
            it = numery.emplace(klucz, static_cast<int>(kopie.size())).first;
            kopie.push_back(0);
        }
        ++kopie[it->second];
        klucze.push_back(it->second);
        wynik.push_back({i, f});
    }
    // Must come before the sort, which compares copies. `klucze` is in pool order, hence the
    // lookup through r.index.
    for (auto& r : wynik) r.features.copies = kopie[klucze[r.index]];
    const auto krotka = [](const HitFeatures& f) {
        // The order of the fields is the order of importance: a later one matters only when all
        // earlier ones are equal. Bitrate, for instance, cannot lift a hit over one with better
        // title coverage. Larger is better throughout, and true beats false.
        return std::tuple(f.ok, f.tcov, f.d15, f.acov, f.d3, f.loss, f.br, f.free, f.nvar, f.copies, f.speed, f.size);
    };
    // Being stable, the sort leaves fully equal hits in pool order, so the same pool ranks the
    // same way each time.
    std::stable_sort(wynik.begin(), wynik.end(),
                     [&](const RankedHit& a, const RankedHit& b) { return krotka(a.features) > krotka(b.features); });
    return wynik;
}

// A shorter ranking than rank_pool: it checks neither file type nor mix hints and drops nothing.
// When artist and title yield no words, relevance is 0 for every hit and closeness in length
// becomes the first deciding key.
std::vector<SearchHit> SlskdClient::rank(std::vector<SearchHit> hits, std::optional<double> duration_s,
                                         std::string_view artist, std::string_view title) {
    const auto chciana = _wanted(duration_s);
    const auto at = _tokens(primary_artist(artist)), tt = _tokens(title);
    using Klucz = std::tuple<double, bool, bool, int, bool, long long, long long>;
    CzytnikSciezek czytnik;
    std::vector<std::pair<Klucz, std::size_t>> klucze;
    klucze.reserve(hits.size());
    for (std::size_t i = 0; i < hits.size(); ++i) {
        const auto& h = hits[i];
        const auto d = _delta(h, chciana);
        klucze.push_back({{_round(_relevance(czytnik.czytaj(h.filename), at, tt), 2), d && *d <= 3.0, h.is_lossless, h.bitrate.value_or(0),
                           h.free_slot, h.upload_speed.value_or(0), h.size},
                          i});
    }
    std::stable_sort(klucze.begin(), klucze.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<SearchHit> wynik;
    wynik.reserve(hits.size());
    // The keys were sorted with indices instead of the hits themselves; each index occurs once, so
    // every hit is moved out exactly once.
    for (const auto& [k, i] : klucze) wynik.push_back(std::move(hits[i]));
    return wynik;
}

// Returns the first acceptable hit in the order given, without sorting, so pass an already ranked
// list to get the best one. Only a verdict of 2 is accepted; with none, the result is absent.
std::optional<SearchHit> SlskdClient::pewny_wynik(const std::vector<SearchHit>& hits, const std::string& artist,
                                                  const std::string& title, std::optional<double> duration_s) {
    playlisty::Track utwor;
    utwor.artist = artist;
    utwor.title = title;
    utwor.duration_s = _wanted(duration_s);
    std::string male;
    for (const auto& h : hits) {
        if (!_audio_not_mix(h.filename, male)) continue;
        const auto dlugosc = h.length_s ? std::optional<double>(*h.length_s) : std::nullopt;
        if (playlisty::verdict_for_name(utwor, h.filename, dlugosc) == 2) return h;
    }
    return std::nullopt;
}

HitDescription SlskdClient::describe(const SearchHit& hit, std::string_view artist, std::string_view title,
                                     std::optional<double> duration_s) {
    HitDescription d;
    // Name and folder are cut from a copy with "/" separators, while d.path keeps the remote name
    // exactly as the peer sent it.
    const std::string sciezka = _slashes(hit.filename);
    d.path = hit.filename;
    d.filename = _last_component(sciezka);
    const auto p = sciezka.rfind('/');
    d.folder = p == std::string::npos ? "" : sciezka.substr(0, p);
    d.user = hit.username;
    d.size = hit.size;
    // Decimal megabytes: 12,345,678 bytes become 12.3.
    d.size_mb = _round(static_cast<double>(hit.size) / 1e6, 1);
    d.bitrate = hit.bitrate;
    d.length_s = hit.length_s;
    const auto kropka = d.filename.rfind('.');
    d.format = "?";
    // A name without a dot, or ending in one, keeps "?". The cast to unsigned char below is
    // required, as toupper is undefined for negative values.
    if (kropka != std::string::npos && kropka + 1 < d.filename.size()) {
        d.format = d.filename.substr(kropka + 1);
        for (auto& c : d.format) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    d.lossless = hit.is_lossless;
    d.free_slot = hit.free_slot;
    if (hit.upload_speed) d.speed_kbs = std::llround(static_cast<double>(*hit.upload_speed) / 1000.0);
    // A reported speed of zero still fills speed_kbs above, but leaves the text empty.
    if (hit.upload_speed && *hit.upload_speed > 0) {
        char bufor[32];
        // 2,500,000 becomes "2,5 MB/s", with a decimal comma, and 850,000 becomes "850 kB/s".
        if (*hit.upload_speed >= 1'000'000) {
            std::snprintf(bufor, sizeof bufor, "%.1f MB/s", static_cast<double>(*hit.upload_speed) / 1e6);
            d.speed = bufor;
            std::replace(d.speed.begin(), d.speed.end(), '.', ',');
        } else {
            std::snprintf(bufor, sizeof bufor, "%lld kB/s", std::llround(static_cast<double>(*hit.upload_speed) / 1000.0));
            d.speed = bufor;
        }
    }
    d.queue = hit.queue_length;
    const auto tt = _tokens(title), at = _tokens(primary_artist(artist));
    // Only the file name counts here, without rank_pool's fallback to the path, so a title present
    // just in the folder shows as 0. The artist below may be found anywhere in the path.
    d.title_match = _round(_share(tt, _tokens(d.filename)), 2);
    CzytnikSciezek czytnik;
    d.artist_match = _round(czytnik.czytaj(sciezka).share_path(at), 2);
    d.duration_delta = _delta(hit, _wanted(duration_s));
    // An unknown difference gives false, so read it together with duration_delta to tell "too far
    // off" from "not known".
    d.duration_ok = d.duration_delta && *d.duration_delta <= 3.0;
    return d;
}

KORVANA_JSON_ZAPIS(HitDescription, path, filename, folder, user, size, size_mb, bitrate, length_s, format, lossless,
                   free_slot, speed_kbs, speed, queue, title_match, artist_match, duration_delta, duration_ok)

}  // namespace korvana::soulseek
