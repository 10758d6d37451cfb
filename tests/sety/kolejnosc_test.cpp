/*
 * Checks the ordering of a set by tempo and key, from the single transition up to ten thousand
 * tracks. The distance on the Camelot wheel decides whether two keys agree; distance and tempo
 * change make up the cost of a transition, and order_set looks for an order with low costs that
 * starts from the slowest known tempo. Small cases fix exact orders and notes, larger ones check
 * properties such as determinism, completeness and fewer clashes. The last test covers the step
 * before, where files are analysed and decoder errors are sorted out.
 */
#include "korvana/sety/kolejnosc.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <set>

#include "korvana/analiza/dekoder.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::harmonic {
namespace {

TrackAnalysis _a(double bpm, const std::string& camelot) {
    TrackAnalysis a;
    a.bpm = bpm;
    a.camelot = camelot;
    return a;
}

std::vector<std::string> _nazwy(const std::vector<WpisSetu>& set) {
    std::vector<std::string> w;
    for (const auto& e : set) w.push_back(e.path.string());
    return w;
}

// The numbers form a circle, so 1A and 12A are neighbours, and a change of letter adds 1: 8A to 9B
// is 1 + 1 = 2. Keys agree up to a distance of 1. An unreadable key gets the middle distance 3 and
// no verdict, neither true nor false. Letters are compared as written, so "8a" is one step from
// "8A".
TEST(Kolejnosc, OdlegloscIZgodnoscKoloCamelota) {
    struct {
        const char *a, *b;
        double odl;
        std::optional<bool> zgodne;
    } przypadki[] = {
        {"1A", "12A", 1.0, true},  {"8A", "9B", 2.0, false}, {"8A", "8B", 1.0, true},  {"8A", "8A", 0.0, true},
        {"3A", "9A", 6.0, false},  {"08A", "8A", 0.0, true}, {"?", "8A", 3.0, {}},     {"8A", "", 3.0, {}},
        {"xA", "8A", 3.0, {}},     {"8a", "8A", 1.0, true},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(std::string(p.a) + " " + p.b);
        EXPECT_DOUBLE_EQ(_camelot_distance(p.a, p.b), p.odl);
        EXPECT_EQ(_zgodne_tonacje(p.a, p.b), p.zgodne);
    }
}

// Direction matters: 128 to 130 costs 0.258 but the way back 0.775, three times as much, and a
// drop of 7.9 costs 22.908 against 0.998 for the rise. An unknown tempo or key has a fixed price,
// below that of a bad clash. 2A and 3B cost the same from 8A, since both are 6 steps away: 6 on
// the wheel, or 5 and the letter.
TEST(Kolejnosc, KosztPrzejsciaTempoINiezgodnosc) {
    struct {
        double a, b;
        const char *ka, *kb;
        double koszt;
    } przypadki[] = {
        {128, 130, "8A", "8A", 0.258},   {130, 128, "8A", "8A", 0.775},  {128, 135.9, "8A", "8A", 0.998},
        {135.9, 128, "8A", "8A", 22.908},  {0, 128, "8A", "8A", 3.0},      {128, 128, "8A", "9A", 0.4},
        {128, 128, "8A", "?", 2.0},      {128, 128, "8A", "2A", 6.5},    {128, 128, "8A", "3B", 6.5},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(std::to_string(p.a) + "->" + std::to_string(p.b) + " " + p.ka + "->" + p.kb);
        EXPECT_NEAR(_koszt_przejscia(_a(p.a, p.ka), _a(p.b, p.kb)), p.koszt, 0.001);
    }
}

// The tempo rises by 2 each time, and the first three keys are neighbours. The last step, 10A to
// 3B, is a clash of distance 6 that is accepted at the end of the set.
TEST(Kolejnosc, CzteryUtworyRosnaceTempoIKolo) {
    const std::vector<PozycjaSetu> items{
        {"a", _a(126, "3B")}, {"b", _a(124, "10A")}, {"c", _a(120, "8A")}, {"d", _a(122, "9A")}};
    const auto set = order_set(items);
    EXPECT_EQ(_nazwy(set), (std::vector<std::string>{"c", "d", "b", "a"}));
    std::vector<std::string> noty;
    for (const auto& e : set) noty.push_back(e.note);
    EXPECT_EQ(noty, (std::vector<std::string>{"start", "8A->9A, 120->122", "9A->10A, 122->124", "10A->3B, 124->126"}));
}

TEST(Kolejnosc, MaleZbiory) {
    EXPECT_TRUE(order_set({}).empty());
    const auto jeden = order_set({{"x", _a(0, "?")}});
    ASSERT_EQ(jeden.size(), 1u);
    EXPECT_EQ(jeden[0].note, "start");
    // Two tracks: sorted by tempo, unknown last, however the keys clash.
    EXPECT_EQ(_nazwy(order_set({{"bez", _a(0, "8A")}, {"szybki", _a(130, "2B")}})),
              (std::vector<std::string>{"szybki", "bez"}));
    // The false switches the optimisation off, which leaves the plain order by tempo.
    EXPECT_EQ(_nazwy(order_set({{"b", _a(130, "8A")}, {"a", _a(120, "2B")}, {"c", _a(125, "8A")}}, false)),
              (std::vector<std::string>{"a", "c", "b"}));
}

// Tracks of one tempo over every minor key, shuffled: the wheel can be walked
// without a single clash, and a good order finds such a walk.
TEST(Kolejnosc, KoloBezZgrzytow) {
    for (int n : {12, 24}) {
        SCOPED_TRACE(n);
        std::vector<PozycjaSetu> items;
        for (int k = 0; k < n; ++k) {
            // 7 and 12 share no factor, so the first twelve k give every number once: 1, 8, 3 and
            // so on. Neighbours in the input are five steps apart on the wheel, so the input order
            // itself clashes. With n = 24 the second round adds the B keys.
            const int numer = (k * 7) % 12 + 1;
            items.push_back({std::to_string(k), _a(128, std::to_string(numer) + (k < 12 ? "A" : "B"))});
        }
        const auto set = order_set(items);
        ASSERT_EQ(set.size(), items.size());
        for (std::size_t k = 1; k < set.size(); ++k)
            EXPECT_EQ(_zgodne_tonacje(set[k - 1].analiza.camelot, set[k].analiza.camelot), true)
                << set[k - 1].analiza.camelot << "->" << set[k].analiza.camelot;
    }
}

// Makes a mixed set from a seed with a small generator of its own; the unsigned overflow in it is
// defined to wrap. About one tempo in seven and one key in eleven are unknown, and known tempos
// lie between 118.0 and 129.9.
std::vector<PozycjaSetu> _losowy_zbior(int n, unsigned ziarno) {
    std::vector<PozycjaSetu> items;
    unsigned x = ziarno;
    // The assignment comes first, then the comma yields the new value, reduced to 0 to 999. The
    // state is captured by reference, so each draw advances the same sequence.
    auto los = [&] { return x = x * 1103515245u + 12345u, (x >> 8) % 1000; };
    for (int k = 0; k < n; ++k) {
        const double bpm = los() % 7 == 0 ? 0.0 : 118.0 + los() % 120 / 10.0;
        const std::string kod = los() % 11 == 0 ? "?" : std::to_string(los() % 12 + 1) + (los() % 2 ? "A" : "B");
        items.push_back({std::to_string(k) + "t", _a(bpm, kod)});
    }
    return items;
}

TEST(Kolejnosc, DeterministycznaPermutacja) {
    for (int n : {40, 150}) {
        SCOPED_TRACE(n);
        const auto items = _losowy_zbior(n, 7);
        const auto raz = _nazwy(order_set(items));
        EXPECT_EQ(raz, _nazwy(order_set(items)));
        // Names are unique in the input, so as many different names in the output means that no
        // track was lost.
        EXPECT_EQ(std::set<std::string>(raz.begin(), raz.end()).size(), items.size());
        // Warm-up from the slowest track; unknown tempos are never first while a tempo is known.
        double najwolniejszy = 1e9;
        for (const auto& it : items)
            if (it.analiza.bpm > 0) najwolniejszy = std::min(najwolniejszy, it.analiza.bpm);
        EXPECT_EQ(order_set(items)[0].analiza.bpm, najwolniejszy);
    }
}

// Improvement never makes the plain tempo-sorted order worse by its own measure:
// with optimisation the set has no more clashes than without.
TEST(Kolejnosc, OptymalizacjaNieDodajeZgrzytow) {
    const auto items = _losowy_zbior(60, 3);
    auto zgrzyty = [](const std::vector<WpisSetu>& set) {
        int z = 0;
        for (std::size_t k = 1; k < set.size(); ++k)
            z += _zgodne_tonacje(set[k - 1].analiza.camelot, set[k].analiza.camelot) == false;
        return z;
    };
    // The check is strict: on this set the optimised order has to have fewer clashes, an equal
    // number is not enough.
    EXPECT_LT(zgrzyty(order_set(items)), zgrzyty(order_set(items, false)));
}

}  // namespace
}  // namespace korvana::harmonic

namespace korvana::harmonic {
namespace {

// A 10,000-track selection orders within a laptop's memory: no n×n table
// (that alone would take 800 MB of doubles).
TEST(Kolejnosc, DziesiecTysiecyUtworowBezMacierzy) {
    // Built before the first memory reading, so the input itself does not count towards the
    // growth.
    const auto items = _losowy_zbior(10000, 11);
    rusage przed{};
    getrusage(RUSAGE_SELF, &przed);
    const auto set = order_set(items);
    rusage po{};
    getrusage(RUSAGE_SELF, &po);
    EXPECT_EQ(set.size(), items.size());
    // ru_maxrss is the peak of the process so far, so the difference shows how far ordering raised
    // it: at most 200 MB, against the 800 MB of a full table.
    EXPECT_LT(po.ru_maxrss - przed.ru_maxrss, 200L * 1024);  // kB
}

// A file the decoder fails on is named and skipped; a missing decoder stops the whole set.
TEST(Kolejnosc, BladDekoderaPomijaPlikBrakDekoderaPrzerywa) {
    testy::DomTestowy dom;
    testy::KatalogTestowy kat;
    const auto zepsuty = kat / "zepsuty.flac";
    testy::zapisz_tekst(zepsuty, std::string(50000, 'x'));
    std::vector<std::pair<std::filesystem::path, std::string>> bledy;
    // The undecodable file is reported, while the one that does not exist is passed over without
    // an entry, hence a single error below.
    EXPECT_TRUE(_harmonic_for({zepsuty, kat / "nie-ma.flac"}, &bledy).empty());
    ASSERT_EQ(bledy.size(), 1u);
    EXPECT_EQ(bledy[0].first, zepsuty);

    testy::KatalogTestowy pusty;
    // Both places where the decoder is looked for now point to an empty directory. The input is
    // the same broken file as before, so the missing tool is the difference.
    testy::ZmiennaTestowa katalog("KORVANA_FFMPEG_DIR", pusty.sciezka().string());
    testy::ZmiennaTestowa path("PATH", pusty.sciezka().string());
    try {
        _harmonic_for({zepsuty}, &bledy);
        ADD_FAILURE() << "a missing decoder must not be taken for a broken file";
    } catch (const dekoder::BladDekodera& e) {
        EXPECT_EQ(e.rodzaj, RodzajBledu::brak_narzedzia);
    }
    // The exception must leave the list as it was: the file is not reported a second time for a
    // fault that is not its own.
    EXPECT_EQ(bledy.size(), 1u);
}

}  // namespace
}  // namespace korvana::harmonic
