/*
 * Puts a selection of tracks into a playing order that keeps neighbouring keys compatible and the
 * tempo mostly rising. The slowest track opens the set and stays first; the rest is arranged to
 * minimise one objective made of transition costs, extra penalties for clashes in a row or near
 * the end, and distance from each track's place in the tempo profile. Small sets are searched
 * exhaustively, larger ones by a greedy start, local improvement and seeded perturbations, so the
 * same input gives the same order. The remaining functions collect the analysed tracks to be
 * ordered.
 */
#include "korvana/sety/kolejnosc.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>

#include "korvana/analiza/dekoder.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/uklad.h"

namespace korvana::harmonic {
namespace {

constexpr double NIEZNANE_TEMPO = 1e9;  // sorts unknown tempos last
// Gains smaller than this count as rounding noise; without the threshold equal orders could be
// exchanged back and forth.
constexpr double ZYSK_MIN = 1e-9;
constexpr int PROMIEN = 10;
// Caps the passes of dopracuj, which normally stops earlier, at the first pass without a change.
constexpr int MAKS_PRZEJSC = 25;
// With the first track fixed, 8 tracks mean 7! = 5040 orders; each further track multiplies the
// work.
constexpr int MAKS_PELNE = 8;           // exhaustive search up to this many tracks
constexpr int MAKS_LOSOWE_STARTY = 120;
constexpr std::uint64_t ZIARNO = 20261011;

// Zero, negative, infinite and NaN tempos all count as unknown. Letting NaN through would break
// the ordering that the sorts rely on.
bool _znane(double bpm) { return std::isfinite(bpm) && bpm > 0.0; }
double _klucz_tempa(double bpm) { return _znane(bpm) ? bpm : NIEZNANE_TEMPO; }

// Distance on a wheel of twelve: 12 and 1 differ by 11, and min(11, 12 - 11) makes them neighbours
// at 1.
long _zawiniete(long n1, long n2) {
    const long d = n1 > n2 ? n1 - n2 : n2 - n1;
    return std::min(d, 12 - d);
}

using Kod = std::pair<long, char>;

// Compatible means the same letter at most one step away, or the same number with the other
// letter: 8A goes with 7A, 9A and 8B, but not with 9B.
bool _zgodne(const Kod& a, const Kod& b) {
    const long d = _zawiniete(a.first, b.first);
    return (a.second == b.second && d <= 1) || (a.first == b.first && a.second != b.second);
}

double _odleglosc(const Kod& a, const Kod& b) {
    return static_cast<double>(_zawiniete(a.first, b.first)) + (a.second != b.second ? 1.0 : 0.0);
}

// Two clashing codes are at least 2 apart, so the nearest clashes, such as 8A to 10A or 8A to 9B,
// pay only K_NIEZGODNA. 8A to 1B is 5 + 1 = 6 apart and pays K_KROK_DALEJ four times more.
double _czesc_tonacji(const Kod& a, const Kod& b) {
    if (_zgodne(a, b)) return a == b ? 0.0 : K_SASIEDNIA;
    return K_NIEZGODNA + K_KROK_DALEJ * std::max(0.0, _odleglosc(a, b) - 2.0);
}

// Adds to the symmetric cost a surcharge for slowing down, so the result depends on direction.
// From 103 to 97 the relative drop is 6 / 100 = 0.06, which adds one K_SPADEK and one
// K_SPADEK_DUZY; from 97 to 103 nothing is added. The second term starts only above a drop of
// 0.03.
double _czesc_tempa(double a, double b) {
    double koszt = _bpm_cost(a, b);
    if (_znane(a) && _znane(b) && b < a) {
        const double rel = (a - b) / ((a + b) / 2.0);
        koszt += K_SPADEK * rel / 0.06 + K_SPADEK_DUZY * std::max(0.0, rel - 0.03) / 0.03;
    }
    return koszt;
}

// A deterministic generator with its own uniform draws, so the order does
// not depend on the standard library's distributions.
class Losowanie {
public:
    explicit Losowanie(std::uint64_t ziarno) : stan_(ziarno) {}
    // The SplitMix64 step: the state moves by a fixed odd constant and the output is a mixed copy,
    // so the sequence depends on the seed alone.
    std::uint64_t nastepna() {
        std::uint64_t z = (stan_ += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // Uniform in [od, do_] without modulo bias.
    long miedzy(long od, long do_) {
        const auto zakres = static_cast<std::uint64_t>(do_ - od) + 1;
        // The largest multiple of `zakres` that fits. Draws at or above it are repeated, because
        // they would favour the low remainders: for a range of 6 the four highest values are
        // rejected. Needs od <= do_.
        const std::uint64_t granica = UINT64_MAX - UINT64_MAX % zakres;
        std::uint64_t x;
        do x = nastepna();
        while (x >= granica);
        return od + static_cast<long>(x % zakres);
    }
    template <typename T>
    void tasuj(std::vector<T>& v) {
        // A Fisher-Yates shuffle from the back: each place receives one of the elements not yet
        // fixed, itself included.
        for (std::size_t i = v.size(); i > 1; --i) std::swap(v[i - 1], v[static_cast<std::size_t>(miedzy(0, static_cast<long>(i) - 1))]);
    }

private:
    std::uint64_t stan_;
};

// The objective over one selection. Transition costs are computed on demand
// from per-track data instead of an n×n table, so a library of tens of
// thousands of tracks orders within the memory of a laptop; the key part
// comes from a small table over the distinct codes of the selection.
class Cel {
public:
    explicit Cel(const std::vector<PozycjaSetu>& items) : n_(static_cast<int>(items.size())) {
        std::vector<std::pair<long, char>> kody;
        std::vector<double> znane;
        for (const auto& it : items) {
            const auto kod = _camelot(it.analiza.camelot);
            int id = -1;
            if (kod) {
                const auto gdzie = std::find(kody.begin(), kody.end(), *kod);
                // A code not met before gets the index at which the next line stores it, so equal
                // codes share one index.
                id = static_cast<int>(gdzie - kody.begin());
                if (gdzie == kody.end()) kody.push_back(*kod);
            }
            const double bpm = _znane(it.analiza.bpm) ? it.analiza.bpm : 0.0;
            utwory_.push_back({id, bpm, -1, -1});
            if (bpm > 0.0) znane.push_back(bpm);
        }
        // Codes beyond what a table holds comfortably (never seen in real
        // libraries) fall back to computing the key part each time.
        k_ = kody.size() <= 256 ? static_cast<int>(kody.size()) : 0;
        // Must come before the table is filled, since _tonacje reads the codes from kody_.
        kody_ = std::move(kody);
        tabela_.resize(static_cast<std::size_t>(k_) * static_cast<std::size_t>(k_));
        for (int a = 0; a < k_; ++a)
            for (int b = 0; b < k_; ++b) tabela_[static_cast<std::size_t>(a * k_ + b)] = _tonacje(a, b);
        std::sort(znane.begin(), znane.end());
        for (auto& u : utwory_) {
            if (u.bpm <= 0.0) continue;
            // The window is the range of ranks, among the sorted known tempos, taken by tracks of
            // similar tempo. If the tolerance around 120 admits 120 and 121 out of 100, 120, 121,
            // 140, the window is positions 1 to 2. Tracks of unknown tempo keep -1 and have no
            // preferred place.
            const auto od = std::lower_bound(znane.begin(), znane.end(), (1.0 - PROFIL_TEMPA) * u.bpm);
            const auto do_ = std::upper_bound(znane.begin(), znane.end(), (1.0 + PROFIL_TEMPA) * u.bpm);
            u.okno_od = static_cast<int>(od - znane.begin());
            u.okno_do = static_cast<int>(do_ - znane.begin()) - 1;
        }
        // The weight rises linearly over the last quarter of the transitions. With 9 tracks s = 6
        // and the divisor is 2, so the last two transitions get 0.5 and 1.0 times K_KONCOWKA and
        // the earlier ones 0. The lower bound of 1 keeps the divisor from reaching zero for a
        // single track.
        const double s = 0.75 * (n_ - 1);
        const double mianownik = std::max(1.0, n_ - 1 - s);
        waga_konca_.resize(static_cast<std::size_t>(std::max(0, n_ - 1)));
        for (int k = 0; k + 1 < n_; ++k)
            waga_konca_[static_cast<std::size_t>(k)] = K_KONCOWKA * std::max(0.0, (k + 1 - s) / mianownik);
    }

    int n() const { return n_; }
    double bpm(int i) const { return utwory_[static_cast<std::size_t>(i)].bpm; }

    // Transition cost, and whether the keys definitely clash (unparsable codes do not).
    double koszt(int a, int b, bool* niezgodne = nullptr) const {
        const auto& ua = utwory_[static_cast<std::size_t>(a)];
        const auto& ub = utwory_[static_cast<std::size_t>(b)];
        // The flat cost for an unparsable code. It must stay equal to the one in _koszt_przejscia,
        // which computes the same transition cost without the table.
        Tonacje t{2.0, false};
        if (ua.kod >= 0 && ub.kod >= 0)
            t = k_ ? tabela_[static_cast<std::size_t>(ua.kod * k_ + ub.kod)] : _tonacje(ua.kod, ub.kod);
        if (niezgodne) *niezgodne = t.niezgodne;
        return t.koszt + _czesc_tempa(ua.bpm, ub.bpm);
    }
    // How many positions the track stands outside its window; 0 inside it, or when it has none.
    double poza_profilem(int t, int poz) const {
        const auto& u = utwory_[static_cast<std::size_t>(t)];
        if (u.okno_od < 0) return 0.0;
        if (poz < u.okno_od) return u.okno_od - poz;
        if (poz > u.okno_do) return poz - u.okno_do;
        return 0.0;
    }

    // The objective of `len` consecutive tracks standing from position `start`;
    // only transitions and runs inside the window count.
    double okna(const int* okno, int len, int start) const {
        double suma = 0.0;
        bool poprzednie = false;
        for (int j = 0; j + 1 < len; ++j) {
            bool z;
            suma += koszt(okno[j], okno[j + 1], &z);
            if (z) {
                // koszt has already charged K_NIEZGODNA once, so only the part of the weight above
                // 1 is added here.
                suma += K_NIEZGODNA * waga_konca_[static_cast<std::size_t>(start + j)];
                // Charged for each clash that directly follows another: three in a row pay it
                // twice. A clash before the window is not seen, so callers comparing windows have
                // to include enough context on the left.
                if (poprzednie) suma += K_SERIA;
            }
            poprzednie = z;
        }
        for (int j = 0; j < len; ++j) suma += K_PROFIL * poza_profilem(okno[j], start + j);
        return suma;
    }
    double calosc(const std::vector<int>& kolejnosc) const {
        if (kolejnosc.size() < 2) return 0.0;
        return okna(kolejnosc.data(), static_cast<int>(kolejnosc.size()), 0);
    }

private:
    struct Utwor {
        int kod;     // index into kody_; -1 when unparsable
        double bpm;  // 0 when unknown
        int okno_od, okno_do;  // tempo-profile window in positions; -1 without one
    };
    struct Tonacje {
        double koszt;
        bool niezgodne;
    };
    Tonacje _tonacje(int a, int b) const {
        const auto& ka = kody_[static_cast<std::size_t>(a)];
        const auto& kb = kody_[static_cast<std::size_t>(b)];
        const bool zgodne = _zgodne(ka, kb);
        return {_czesc_tonacji(ka, kb), !zgodne};
    }
    int n_;
    int k_ = 0;
    std::vector<Utwor> utwory_;
    std::vector<std::pair<long, char>> kody_;
    // Stored by rows, a * k_ + b for the step from code a to code b; empty when k_ is 0.
    std::vector<Tonacje> tabela_;
    std::vector<double> waga_konca_;  // end weight minus 1, per transition
};

// Local improvement: moves and reversals of segments of 1 to 3 tracks within
// PROMIEN positions, each judged on the window it changes.
void dopracuj(const Cel& cel, std::vector<int>& o) {
    const int n = static_cast<int>(o.size());
    // The longest window is PROMIEN + L + 4 tracks, 17 for a segment of 3, so the buffer has room
    // to spare. Recheck it if the radius, segment length or margins grow.
    int nowe[3 * PROMIEN + 16];
    for (int przejscie = 0; przejscie < MAKS_PRZEJSC; ++przejscie) {
        bool zmiana = false;
        for (int L = 1; L <= 3; ++L) {
            // Both i and q start at 1, which keeps the opening track in place.
            for (int i = 1; i + L <= n; ++i) {
                const int r = n - L;  // length of the order without the segment
                double najlepszy = ZYSK_MIN;
                int naj_q = -1;
                bool naj_odwr = false;
                // Position p of the order without the segment.
                auto bez = [&](int p) { return p < i ? o[static_cast<std::size_t>(p)] : o[static_cast<std::size_t>(p + L)]; };
                // q is the segment's new position, counted in the order with the segment taken
                // out; q = r appends it at the end.
                for (int q = std::max(1, i - PROMIEN); q <= std::min(r, i + PROMIEN); ++q) {
                    // The window reaches two tracks beyond the changed stretch on either side: one
                    // for the transition that changes, another because K_SERIA depends on the
                    // neighbouring transition. Moving a single track from 5 to 8 gives lo = 3 and
                    // hi = 11, so positions 3 to 10 are compared. A smaller margin would make the
                    // gain differ from that of the whole order.
                    const int lo = std::max(0, std::min(i, q) - 2);
                    const int hi = std::min(n, std::max(i + L - 1, q + L - 1) + 3);
                    const double stary = cel.okna(o.data() + lo, hi - lo, lo);
                    for (int odwr = 0; odwr < 2; ++odwr) {
                        if (odwr && L == 1) continue;
                        // The segment put back unreversed is the current order and cannot gain
                        // anything.
                        if (q == i && !odwr) continue;
                        // Writes the candidate window without touching `o`: the rest up to q, then
                        // the segment, then the rest shifted by L. For A B C D E with i = 1, L =
                        // 1, q = 3 the result is A C D B E.
                        for (int p = lo; p < hi; ++p) {
                            int t;
                            if (p < q)
                                t = bez(p);
                            else if (p < q + L)
                                t = o[static_cast<std::size_t>(i + (odwr ? L - 1 - (p - q) : p - q))];
                            else
                                t = bez(p - L);
                            nowe[p - lo] = t;
                        }
                        const double zysk = stary - cel.okna(nowe, hi - lo, lo);
                        if (zysk > najlepszy) {
                            najlepszy = zysk;
                            naj_q = q;
                            naj_odwr = odwr;
                        }
                    }
                }
                if (naj_q < 0) continue;
                // The segment is copied before the erase. naj_q already refers to the shortened
                // order, so it needs no correction for the removed tracks.
                std::vector<int> seg(o.begin() + i, o.begin() + i + L);
                if (naj_odwr) std::reverse(seg.begin(), seg.end());
                o.erase(o.begin() + i, o.begin() + i + L);
                o.insert(o.begin() + naj_q, seg.begin(), seg.end());
                zmiana = true;
            }
        }
        if (!zmiana) break;
    }
}

// Slowest remaining tempo next; among equal tempos the cheapest transition
// from the last placed track.
std::vector<int> _start(const Cel& cel, const std::vector<PozycjaSetu>& items, int pierwszy, Losowanie* los) {
    std::vector<int> reszta;
    for (int i = 0; i < cel.n(); ++i)
        if (i != pierwszy) reszta.push_back(i);
    auto tempo = [&](int i) { return _klucz_tempa(cel.bpm(i)); };
    // The comparison ends at the track index, so no two entries are equal and std::sort gives one
    // definite result.
    std::sort(reszta.begin(), reszta.end(), [&](int a, int b) {
        if (tempo(a) != tempo(b)) return tempo(a) < tempo(b);
        const auto& ca = items[static_cast<std::size_t>(a)].analiza.camelot;
        const auto& cb = items[static_cast<std::size_t>(b)].analiza.camelot;
        if (ca != cb) return ca < cb;
        return a < b;
    });
    // Shuffling and then sorting stably by tempo leaves a random order only among equal tempos. It
    // decides between equally cheap transitions below, where the first one found wins, and so
    // gives the search different starts.
    if (los) {
        los->tasuj(reszta);
        std::stable_sort(reszta.begin(), reszta.end(), [&](int a, int b) { return tempo(a) < tempo(b); });
    }
    std::vector<int> o{pierwszy};
    o.reserve(static_cast<std::size_t>(cel.n()));
    std::size_t od = 0;
    // Takes one block of equal tempos at a time. Tracks of unknown tempo all share NIEZNANE_TEMPO
    // and form the last block.
    while (od < reszta.size()) {
        std::size_t do_ = od;
        while (do_ < reszta.size() && tempo(reszta[do_]) == tempo(reszta[od])) ++do_;
        std::vector<int> grupa(reszta.begin() + static_cast<long>(od), reszta.begin() + static_cast<long>(do_));
        while (!grupa.empty()) {
            std::size_t naj = 0;
            double naj_koszt = cel.koszt(o.back(), grupa[0]);
            for (std::size_t k = 1; k < grupa.size(); ++k) {
                const double c = cel.koszt(o.back(), grupa[k]);
                if (c < naj_koszt) naj_koszt = c, naj = k;
            }
            o.push_back(grupa[naj]);
            grupa.erase(grupa.begin() + static_cast<long>(naj));
        }
        od = do_;
    }
    return o;
}

std::vector<int> _ulozenie(const Cel& cel, const std::vector<PozycjaSetu>& items, int pierwszy) {
    const int n = cel.n();
    // `reszta` is built in ascending order because next_permutation visits every order only when
    // it starts from the sorted one. On equal objectives the first order found is kept.
    if (n <= MAKS_PELNE) {
        std::vector<int> reszta;
        for (int i = 0; i < n; ++i)
            if (i != pierwszy) reszta.push_back(i);
        std::vector<int> o(static_cast<std::size_t>(n)), naj;
        double naj_cel = 0.0;
        do {
            o[0] = pierwszy;
            std::copy(reszta.begin(), reszta.end(), o.begin() + 1);
            const double c = cel.calosc(o);
            if (naj.empty() || c < naj_cel) naj = o, naj_cel = c;
        } while (std::next_permutation(reszta.begin(), reszta.end()));
        return naj;
    }

    Losowanie los(ZIARNO + static_cast<std::uint64_t>(n));
    std::vector<int> naj;
    double naj_cel = 0.0;
    // Takes its own copy, improves it and keeps it only if it beats the best by more than
    // ZYSK_MIN, so `naj` never gets worse.
    auto sprobuj = [&](std::vector<int> o) {
        dopracuj(cel, o);
        const double c = cel.calosc(o);
        if (naj.empty() || c < naj_cel - ZYSK_MIN) naj = std::move(o), naj_cel = c;
    };
    sprobuj(_start(cel, items, pierwszy, nullptr));
    if (n <= MAKS_LOSOWE_STARTY)
        for (int k = 0; k < 2; ++k) sprobuj(_start(cel, items, pierwszy, &los));

    // Each round includes a full local improvement, so larger sets get fewer rounds.
    const int rund = n <= 80 ? 20 : (n <= 200 ? 6 : 2);
    for (int k = 0; k < rund; ++k) {
        // Exchanges two adjacent blocks of up to 6 tracks in the best order: with cuts 3, 5 and 9,
        // positions 5 to 8 move ahead of 3 and 4. Blocks longer than the 3 tracks dopracuj moves
        // can lead out of an order it no longer improves. p1 >= 1 leaves the opening track alone.
        const long p1 = los.miedzy(1, n - 2);
        const long p2 = std::min<long>(n - 1, p1 + los.miedzy(1, 6));
        const long p3 = std::min<long>(n, p2 + los.miedzy(1, 6));
        if (!(p1 < p2 && p2 < p3)) continue;
        std::vector<int> o(naj.begin(), naj.begin() + p1);
        o.insert(o.end(), naj.begin() + p2, naj.begin() + p3);
        o.insert(o.end(), naj.begin() + p1, naj.begin() + p2);
        o.insert(o.end(), naj.begin() + p3, naj.end());
        sprobuj(std::move(o));
    }
    return naj;
}

// Gives a text such as "8A->9A, 124->126", with tempos rounded to whole numbers.
std::string _nota(const TrackAnalysis& poprz, const TrackAnalysis& biez) {
    char bufor[64];
    std::snprintf(bufor, sizeof bufor, ", %.0f->%.0f", poprz.bpm, biez.bpm);
    return poprz.camelot + "->" + biez.camelot + bufor;
}

}  // namespace

// Splits a code into its number and last character: "8A" gives 8 and 'A'. Blanks around the number
// and one sign are accepted. The last character is returned as it stands, and neither it nor the
// number's range is checked.
std::optional<std::pair<long, char>> _camelot(std::string_view kod) {
    if (kod.size() < 2) return std::nullopt;
    std::string_view liczba = kod.substr(0, kod.size() - 1);
    while (!liczba.empty() && (liczba.front() == ' ' || liczba.front() == '\t')) liczba.remove_prefix(1);
    while (!liczba.empty() && (liczba.back() == ' ' || liczba.back() == '\t')) liczba.remove_suffix(1);
    bool minus = false;
    if (!liczba.empty() && (liczba.front() == '+' || liczba.front() == '-')) {
        minus = liczba.front() == '-';
        liczba.remove_prefix(1);
    }
    // Nine digits are the most that fit a long on platforms where it has 32 bits.
    if (liczba.empty() || liczba.size() > 9) return std::nullopt;
    long wartosc = 0;
    for (char c : liczba) {
        if (c < '0' || c > '9') return std::nullopt;
        wartosc = wartosc * 10 + (c - '0');
    }
    return std::pair{minus ? -wartosc : wartosc, kod.back()};
}

double _camelot_distance(std::string_view a, std::string_view b) {
    const auto ka = _camelot(a), kb = _camelot(b);
    return ka && kb ? _odleglosc(*ka, *kb) : 3.0;
}

// nullopt means that compatibility cannot be judged, which callers should keep apart from a
// definite clash.
std::optional<bool> _zgodne_tonacje(std::string_view a, std::string_view b) {
    const auto ka = _camelot(a), kb = _camelot(b);
    if (!ka || !kb) return std::nullopt;
    return _zgodne(*ka, *kb);
}

// Measures the difference against the mean of both tempos. The cost reaches 1 at 0.06 and then
// climbs eight times as steeply: 0.12 costs 1 + 8 = 9. An unknown tempo costs a flat 3.
double _bpm_cost(double b1, double b2) {
    if (!_znane(b1) || !_znane(b2)) return 3.0;
    const double rel = std::abs(b2 - b1) / ((b1 + b2) / 2.0);
    return rel <= 0.06 ? rel / 0.06 : 1.0 + 8.0 * (rel - 0.06) / 0.06;
}

double _koszt_przejscia(const TrackAnalysis& a, const TrackAnalysis& b) {
    const auto ka = _camelot(a.camelot), kb = _camelot(b.camelot);
    return (ka && kb ? _czesc_tonacji(*ka, *kb) : 2.0) + _czesc_tempa(a.bpm, b.bpm);
}

std::vector<WpisSetu> order_set(const std::vector<PozycjaSetu>& items, bool optimize) {
    const int n = static_cast<int>(items.size());
    if (n == 0) return {};
    std::vector<int> kolejnosc(static_cast<std::size_t>(n));
    std::iota(kolejnosc.begin(), kolejnosc.end(), 0);
    // The stable sort keeps input order among equal tempos, so the opening track is the first of
    // the slowest known ones. Sets of one or two tracks keep this order, as nothing is left to
    // arrange after a fixed first track.
    std::stable_sort(kolejnosc.begin(), kolejnosc.end(), [&](int a, int b) {
        return _klucz_tempa(items[static_cast<std::size_t>(a)].analiza.bpm) <
               _klucz_tempa(items[static_cast<std::size_t>(b)].analiza.bpm);
    });
    if (optimize && n > 2) {
        const Cel cel(items);
        kolejnosc = _ulozenie(cel, items, kolejnosc[0]);
    }
    std::vector<WpisSetu> wynik;
    wynik.reserve(items.size());
    for (std::size_t k = 0; k < kolejnosc.size(); ++k) {
        const auto& it = items[static_cast<std::size_t>(kolejnosc[k])];
        wynik.push_back({it.path, it.analiza,
                         k == 0 ? "start" : _nota(items[static_cast<std::size_t>(kolejnosc[k - 1])].analiza, it.analiza)});
    }
    return wynik;
}

std::vector<PozycjaSetu> _harmonic_items(PamiecUkladu& uklady, const std::filesystem::path& folder,
                                         std::size_t* bez_analizy) {
    std::vector<PozycjaSetu> wynik;
    std::size_t pominiete = 0;
    for (const auto& p : pliki_biblioteki(uklady, folder)) {
        // Uses stored results only and starts no analysis; files without one are counted, so the
        // caller can say how many were left out.
        auto zapisany = cache::wez(p, W_CACHE);
        if (zapisany)
            wynik.push_back({p, zapisany->get<TrackAnalysis>()});
        else
            ++pominiete;
    }
    if (bez_analizy) *bez_analizy = pominiete;
    return wynik;
}

std::vector<PozycjaSetu> _harmonic_for(const std::vector<std::filesystem::path>& paths,
                                       std::vector<std::pair<std::filesystem::path, std::string>>* bledy) {
    std::vector<PozycjaSetu> wynik;
    for (const auto& p : paths) {
        std::error_code ec;
        // A path that is no longer a regular file is dropped without an entry in `bledy`.
        if (!std::filesystem::is_regular_file(p, ec)) continue;
        try {
            wynik.push_back({p, analyze_cached(p)});
        } catch (const dekoder::BladDekodera& e) {
            // A missing tool would fail for every file that needs decoding, so it ends the whole
            // call; other decoder errors concern one file and are noted while the loop goes on.
            if (e.rodzaj == RodzajBledu::brak_narzedzia) throw;
            if (bledy) bledy->emplace_back(p, e.detail);
        }
    }
    return wynik;
}

}  // namespace korvana::harmonic
