/*
 * Checks the /api/order endpoint over HTTP, on a library of small text files. No audio is decoded:
 * the analysis of each track is put into the cache beforehand, and the endpoint orders the tracks
 * that have a record and counts those without. The records have to be stored before the request is
 * sent.
 */
#include <gtest/gtest.h>

#include "korvana/analiza/harmonic.h"
#include "korvana/biblioteka/cache.h"
#include "korvana/wspolne/json.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;

// A negative bpm means no record at all, while 0 stores a record with an unknown tempo, and such a
// track is still ordered. The relative path is part of the content, so two different tracks never
// have equal bytes.
fs::path _utwor(const testy::SerwerTestowy& s, const std::string& rel, double bpm, const std::string& camelot) {
    const auto p = s.biblioteka() / rel;
    testy::zapisz_tekst(p, "bajty " + rel);
    if (bpm >= 0) {
        harmonic::TrackAnalysis a;
        a.bpm = bpm;
        a.camelot = camelot;
        a.key = camelot == "?" ? "?" : "A minor";
        cache::put(p, harmonic::RODZAJ, a);
    }
    return p;
}

TEST(ApiOrder, KolejnoscZUwagamiPrzejsc) {
    testy::SerwerTestowy s;
    _utwor(s, "a.mp3", 126, "3B");
    _utwor(s, "Ściółka/b.mp3", 124, "10A");
    _utwor(s, "c.flac", 120, "8A");
    _utwor(s, "d.wav", 122, "9A");
    _utwor(s, "bez analizy.mp3", -1, "");
    // A set copy of c shares its content and record, but is not a second track.
    testy::zapisz_tekst(s.biblioteka() / "Set" / "_korvana.json", "{}");
    // The bytes must match what _utwor wrote for c.flac exactly; otherwise this would be an
    // unknown file and not a copy.
    testy::zapisz_tekst(s.biblioteka() / "Set" / "01 c.flac", "bajty c.flac");

    auto r = s.klient().Get("/api/order");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto order = parsuj(r->body)["order"];
    ASSERT_EQ(order.size(), 4u) << r->body;
    // The file field is the bare name, so "b.mp3" appears here without its folder; the path field
    // checked below keeps it.
    const std::vector<std::string> pliki{"c.flac", "d.wav", "b.mp3", "a.mp3"};
    const std::vector<std::string> noty{"start", "8A->9A, 120->122", "9A->10A, 122->124", "10A->3B, 124->126"};
    for (std::size_t k = 0; k < 4; ++k) {
        EXPECT_EQ(order[k]["pos"], k + 1);
        EXPECT_EQ(order[k]["file"], pliki[k]);
        EXPECT_EQ(order[k]["note"], noty[k]);
    }
    EXPECT_EQ(order[2]["path"], "Ściółka/b.mp3");
    EXPECT_EQ(order[0]["camelot"], "8A");
    EXPECT_DOUBLE_EQ(order[0]["bpm"].get<double>(), 120.0);
    // The track without a record is counted as left out; the set copy is no track of its own.
    EXPECT_EQ(parsuj(r->body)["bez_analizy"], 1) << r->body;
}

TEST(ApiOrder, CzterdziesciUtworowTaSamaKolejnosc) {
    testy::SerwerTestowy s;
    // Every sixth track from 0 on, seven in all, has tempo 0, and the rest lie between 120.0 and
    // 128.9. For k = 1 that is 37 % 90 / 10 = 3.7, so 123.7, with key 6A.
    for (int k = 0; k < 40; ++k)
        _utwor(s, std::to_string(k) + ".mp3", k % 6 == 0 ? 0.0 : 120.0 + (k * 37) % 90 / 10.0,
               std::to_string((k * 5) % 12 + 1) + (k % 3 ? "A" : "B"));
    auto pierwsza = s.klient().Get("/api/order");
    auto druga = s.klient().Get("/api/order");
    ASSERT_TRUE(pierwsza && druga);
    ASSERT_EQ(pierwsza->status, 200);
    EXPECT_EQ(parsuj(pierwsza->body)["order"].size(), 40u);
    // Whole bodies are compared, so notes and field order have to repeat as well, not just the
    // order of tracks.
    EXPECT_EQ(pierwsza->body, druga->body);
}

TEST(ApiOrder, PustaBiblioteka) {
    testy::SerwerTestowy s;
    auto r = s.klient().Get("/api/order");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    // An empty library is a normal answer with status 200, and the comparison allows no further
    // fields.
    EXPECT_EQ(parsuj(r->body), json({{"order", json::array()}, {"bez_analizy", 0}}));
}

}  // namespace
}  // namespace korvana
