// The library listing, covers and audio previews over real HTTP.
#include <gtest/gtest.h>

#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/wiersz_utworu.h"
#include "korvana/higiena/health.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/ffmpeg_testowy.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::SerwerTestowy;

json _tracks(SerwerTestowy& s) {
    auto r = s.klient().Get("/api/tracks");
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    return parsuj(r->body);
}

// Returns a reference into the list, so the caller must keep that list alive while using the row.
// A missing row is reported as a failure and answered with a static null, since a reference needs
// something that outlives the call.
const json& _wiersz(const json& lista, const std::string& plik) {
    for (const auto& w : lista["tracks"])
        if (w["file"] == plik) return w;
    static const json brak;
    ADD_FAILURE() << "brak wiersza " << plik;
    return brak;
}

// Stored records are read field by field: a record of the wrong shape (an
// older build, a hand edit, a damaged disk) never takes the listing down.
TEST(ApiTracks, ZleTypyWZapisanychAnalizachNiePsujaListy) {
    SerwerTestowy s;
    const auto b = s.biblioteka();
    // Four files in the end: text posing as an MP3, a real MP3, and two files of one byte whose
    // records are written by hand below.
    testy::zapisz_tekst(b / "notaudio.mp3", "to tylko tekst");
    testy::ffmpeg(b / "prawdziwy.mp3", {});
    // The health scan stores {"ok": false, "zdekodowano_s": null} for the text file.
    auto r = s.klient().Get("/api/health");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    const auto dobry = b / "dobry.flac", zly = b / "zly.flac";
    testy::zapisz_tekst(dobry, "a");
    testy::zapisz_tekst(zly, "b");
    // A well-typed record with unknown durations. The nulls must not cost the other fields: the
    // row still shows the damage and its note.
    cache::put(dobry, "zdrowie", {{"wersja", 2}, {"ok", false}, {"uciety", true}, {"opis", "ucięty"}, {"bledow", 0},
                                  {"zdekodowano_s", nullptr}, {"deklarowano_s", nullptr}});
    // Here the types are wrong throughout: text for a flag, a number for text, a number for a
    // boolean. The next two records do the same for the key and quality data.
    cache::put(zly, "zdrowie", {{"ok", "no"}, {"opis", 5}, {"zdekodowano_s", "dużo"}, {"uciety", 1}});
    cache::put(zly, "harmonic", {{"bpm", "szybko"}, {"camelot", 8}, {"key", nullptr}, {"confidence_key", "x"}});
    cache::put(zly, "quality", {{"grade", 1}, {"verdict", {1, 2}}, {"bitrate_kbps", "320"}});

    for (int raz = 0; raz < 2; ++raz) {  // the second listing reads from the memos
        auto lista = _tracks(s);
        ASSERT_EQ(lista["count"], 4);
        EXPECT_EQ(_wiersz(lista, "notaudio.mp3")["uszkodzony"], true);
        EXPECT_EQ(_wiersz(lista, "prawdziwy.mp3")["uszkodzony"], false);
        EXPECT_EQ(_wiersz(lista, "dobry.flac")["uszkodzony"], true);
        EXPECT_EQ(_wiersz(lista, "dobry.flac")["uwaga"], "ucięty");
        const auto& w = _wiersz(lista, "zly.flac");
        // Every mistyped field falls back to null by itself. Nothing is converted either: the
        // bitrate given as the text "320" does not become a number.
        for (const char* pole : {"bpm", "camelot", "key", "key_conf", "quality", "quality_note", "bitrate_kbps"})
            EXPECT_TRUE(w[pole].is_null()) << pole;
    }
    // A mistyped health record reads as absent: the next review decodes the file again.
    const auto mp3 = b / "prawdziwy.mp3";
    // The version is the current one, so only the type of "ok" can give this record away.
    cache::put(mp3, "zdrowie", {{"wersja", 2}, {"ok", "no"}});
    EXPECT_EQ(health::integralnosc(mp3)["ok"], true);
    // The fresh result has replaced the bad record, so the decoding is not repeated for each later
    // request.
    EXPECT_EQ(cache::get(mp3, "zdrowie")->at("ok"), true);
}

TEST(ApiTracks, WierszeZTagowNazwUszkodzenISetow) {
    SerwerTestowy s;
    const auto b = s.biblioteka();
    // The file has a title tag but no artist tag. The row below takes both parts from the file
    // name, so a lone title is not mixed with a guessed artist.
    testy::ffmpeg(b / "Artist - Song.mp3", {"-metadata", "title=Tylko tytuł"});
    testy::ffmpeg(b / "Zespół - Utwór.flac", testy::metadane("Zespół", "Utwór"));
    testy::zapisz_tekst(b / "bad.flac", "to nie jest dźwięk");
    testy::zapisz_tekst(b / "pusty.mp3", "");
    // A set copy of the FLAC, tied to its track by content.
    fs::create_directories(b / "S1");
    // The presence of this marker file makes the folder a set.
    testy::zapisz_tekst(b / "S1" / "_korvana.json", "{}");
    fs::copy_file(b / "Zespół - Utwór.flac", b / "S1" / "01 Zespół - Utwór.flac");
    // A VBR MP3 cut to a third of its bytes.
    testy::ffmpeg(b / "ucięty.mp3", {"-c:a", "libmp3lame", "-q:a", "4"}, 40.0);
    // The header of the MP3 still announces 40 seconds, while the audio ends after roughly a third
    // of them.
    fs::resize_file(b / "ucięty.mp3", fs::file_size(b / "ucięty.mp3") / 3);

    auto lista = _tracks(s);
    // Five tracks: the copy in S1 is not a row of its own but is counted separately, and its set
    // is named in the row of the original.
    EXPECT_EQ(lista["count"], 5);
    EXPECT_EQ(lista["kopii_w_setach"], 1);

    const auto& mp3 = _wiersz(lista, "Artist - Song.mp3");
    EXPECT_EQ(mp3["artist"], "Artist");
    EXPECT_EQ(mp3["title"], "Song");
    EXPECT_EQ(mp3["ext"], "mp3");
    // Three seconds is the length the helper gives when none is passed.
    EXPECT_EQ(mp3["duration"], 3);
    EXPECT_EQ(mp3["uszkodzony"], false);
    EXPECT_EQ(mp3["analyzed"], false);
    EXPECT_TRUE(mp3["bpm"].is_null());
    // Before an analysis the tempo is present as null, but this field is left out altogether. A
    // client has to cope with both.
    EXPECT_FALSE(mp3.contains("bitrate_kbps"));

    const auto& flac = _wiersz(lista, "Zespół - Utwór.flac");
    EXPECT_EQ(flac["artist"], "Zespół");
    EXPECT_EQ(flac["sr"], 44100);
    EXPECT_EQ(flac["bits"], 16);
    EXPECT_EQ(flac["w_setach"], json::array({"S1"}));

    // One file has the wrong content and the other has none. Both still get a row, with zeros and
    // a "?" for the artist, so the user can see and remove them.
    for (const char* zly : {"bad.flac", "pusty.mp3"}) {
        const auto& w = _wiersz(lista, zly);
        EXPECT_EQ(w["uszkodzony"], true) << zly;
        EXPECT_EQ(w["duration"], 0) << zly;
        EXPECT_EQ(w["sr"], 0) << zly;
        EXPECT_EQ(w["artist"], "?") << zly;
    }

    const auto& uciety = _wiersz(lista, "ucięty.mp3");
    EXPECT_EQ(uciety["uszkodzony"], true);
    ASSERT_TRUE(uciety["uwaga"].is_string());
    EXPECT_TRUE(uciety["uwaga"].get<std::string>().starts_with("ucięty — gra tylko ")) << uciety["uwaga"];
    // A length taken from the header would be 40; the value has to come from what can be played.
    EXPECT_LT(uciety["duration"].get<int>(), 20);

    // A repeated listing answers from the memo and sees a changed file.
    testy::ffmpeg(b / "Artist - Song.mp3", testy::metadane("Inny", "Tytuł"), 5.0);
    // The file was rewritten under the same path with new tags and five seconds of sound. A memo
    // keyed by path alone would still give the old row.
    auto druga = _tracks(s);
    EXPECT_EQ(_wiersz(druga, "Artist - Song.mp3")["artist"], "Inny");
    EXPECT_EQ(_wiersz(druga, "Artist - Song.mp3")["duration"], 5);
}

// Text is sent as it stands, because dump() would put quotes around it; numbers go through dump().
json _zmiany(SerwerTestowy& s, const json& od) {
    auto r = s.klient().Get("/api/tracks/zmiany?od=" + (od.is_string() ? od.get<std::string>() : od.dump()));
    EXPECT_TRUE(r);
    EXPECT_EQ(r->status, 200) << r->body;
    return parsuj(r->body);
}

// Keeps the order of the answer, so the comparisons below check the order of the rows too.
std::vector<std::string> _pliki(const json& wiersze) {
    std::vector<std::string> wynik;
    for (const auto& w : wiersze) wynik.push_back(w["file"]);
    return wynik;
}

// A client holding a version gets back only what changed after it: rows an
// analysis was stored for (by anyone), files added, files gone.
TEST(ApiTracks, ZmianyOdWersjiTylkoZmienioneWiersze) {
    SerwerTestowy s;
    const auto b = s.biblioteka();
    testy::ffmpeg(b / "A - Jeden.mp3", {});
    testy::ffmpeg(b / "B - Dwa.mp3", {}, 2.0);
    testy::ffmpeg(b / "C - Trzy.mp3", {}, 4.0);
    const json v0 = _tracks(s)["wersja"];
    ASSERT_TRUE(v0.is_number_unsigned());

    // Asking with the current version gives empty lists and the same version back: a poll by
    // itself must not count as a change.
    auto z = _zmiany(s, v0);
    EXPECT_EQ(z["wersja"], v0);
    EXPECT_EQ(z["tracks"], json::array());
    EXPECT_EQ(z["usuniete"], json::array());

    // An analysis stored behind the server's back.
    cache::put(b / "B - Dwa.mp3", "harmonic", {{"bpm", 124.0}, {"camelot", "8A"}, {"key", "Am"}});
    // The record was written straight into the cache and not through a request, yet the server has
    // to notice it and send that one row.
    z = _zmiany(s, v0);
    const json v1 = z["wersja"];
    EXPECT_GT(v1.get<std::uint64_t>(), v0.get<std::uint64_t>());
    EXPECT_EQ(_pliki(z["tracks"]), std::vector<std::string>{"B - Dwa.mp3"});
    EXPECT_EQ(z["tracks"][0]["bpm"], 124.0);
    EXPECT_EQ(z["tracks"][0]["analyzed"], true);
    // Asking from the new version does not deliver the same change again.
    EXPECT_EQ(_zmiany(s, v1)["tracks"], json::array());

    // Added and removed files; an older version still sees everything since it.
    testy::ffmpeg(b / "D - Cztery.mp3", {}, 5.0);
    // One file added and one removed between two polls. The first shows up as a row, the second
    // only by name, since there is nothing left to describe.
    fs::remove(b / "A - Jeden.mp3");
    z = _zmiany(s, v1);
    const json v2 = z["wersja"];
    EXPECT_GT(v2.get<std::uint64_t>(), v1.get<std::uint64_t>());
    EXPECT_EQ(_pliki(z["tracks"]), std::vector<std::string>{"D - Cztery.mp3"});
    EXPECT_EQ(z["usuniete"], json::array({"A - Jeden.mp3"}));
    // The older version gets both steps together: B from the analysis, D as a new file, and A as
    // removed.
    z = _zmiany(s, v0);
    EXPECT_EQ(_pliki(z["tracks"]), (std::vector<std::string>{"B - Dwa.mp3", "D - Cztery.mp3"}));
    EXPECT_EQ(z["usuniete"], json::array({"A - Jeden.mp3"}));

    // The changed rows read exactly as the full listing writes them.
    const auto lista = _tracks(s);
    // The full listing hands out the same version as the poll, so a client can go on from either.
    EXPECT_EQ(lista["wersja"], v2);
    EXPECT_EQ(_wiersz(lista, "D - Cztery.mp3"), z["tracks"][1]);

    // Versions this server never gave out ask for a full reload.
    for (const json& obcy : {json(0), json(v2.get<std::uint64_t>() + 1), json("x"), json("")})
        EXPECT_EQ(_zmiany(s, obcy)["pelne"], true) << obcy;
}

TEST(ApiTracks, BrakFolderuToPolskiBlad) {
    SerwerTestowy s;
    // The folder disappears under a running server. The answer has to be an error with a readable
    // text and not an empty list, which would look like a library without tracks. The exact status
    // is left open.
    fs::remove_all(s.biblioteka());
    auto r = s.klient().Get("/api/tracks");
    ASSERT_TRUE(r);
    EXPECT_GE(r->status, 400);
    EXPECT_TRUE(parsuj(r->body)["detail"].is_string());
}

TEST(ApiAudio, TabelaZakresow) {
    SerwerTestowy s;
    std::string tresc(1000, '\0');
    // The letters repeat every 26 bytes, so a slice that starts a few bytes off does not match.
    for (size_t i = 0; i < tresc.size(); ++i) tresc[i] = static_cast<char>('a' + i % 26);
    testy::zapisz_tekst(s.biblioteka() / "t.mp3", tresc);
    testy::zapisz_tekst(s.biblioteka() / "pusty.mp3", "");
    // The last two fields name the slice of the content that must come back. An empty
    // content_range means the header is absent.
    struct Przypadek {
        const char* plik;
        const char* zakres;
        int status;
        const char* content_range;
        size_t od, ile;
    };
    // A negative start counts from the end: "-500" of 1000 bytes is 500 to 999. An end beyond the
    // file is cut to 999, and of several ranges only the first is served. Unreadable text is
    // ignored and gives the whole file, while a range that is readable but covers no byte gives
    // 416 with the real size.
    const Przypadek przypadki[] = {
        {"t.mp3", nullptr, 200, "", 0, 1000},
        {"t.mp3", "bytes=-500", 206, "bytes 500-999/1000", 500, 500},
        {"t.mp3", "bytes=-0", 416, "bytes */1000", 0, 0},
        {"t.mp3", "bytes=2000-", 416, "bytes */1000", 0, 0},
        {"t.mp3", "bytes=5-2", 416, "bytes */1000", 0, 0},
        {"t.mp3", "bytes=0-99999", 206, "bytes 0-999/1000", 0, 1000},
        {"t.mp3", "bytes=abc", 200, "", 0, 1000},
        {"t.mp3", "bytes=0-1,5-6", 206, "bytes 0-1/1000", 0, 2},
        {"t.mp3", "bytes=10-19", 206, "bytes 10-19/1000", 10, 10},
        {"pusty.mp3", "bytes=0-", 416, "bytes */0", 0, 0},
    };
    for (const auto& p : przypadki) {
        httplib::Headers naglowki;
        // No header at all is not the same as an empty one, so it is added only when the case has
        // a value.
        if (p.zakres) naglowki.emplace("Range", p.zakres);
        auto r = s.klient().Get(std::string("/api/audio?file=") + p.plik, naglowki);
        ASSERT_TRUE(r) << p.zakres;
        EXPECT_EQ(r->status, p.status) << (p.zakres ? p.zakres : "-");
        EXPECT_EQ(r->get_header_value("Content-Range"), p.content_range) << (p.zakres ? p.zakres : "-");
        // A 416 answer carries no part of the file, so content and playback headers are compared
        // only for the others.
        if (p.status != 416) {
            EXPECT_EQ(r->body, tresc.substr(p.od, p.ile)) << (p.zakres ? p.zakres : "-");
            EXPECT_EQ(r->get_header_value("Accept-Ranges"), "bytes");
            EXPECT_EQ(r->get_header_value("Cache-Control"), "no-cache");
            EXPECT_EQ(r->get_header_value("Content-Type"), "audio/mpeg");
        }
    }
}

TEST(ApiAudio, DuzyZakresPlynieWCalosci) {
    SerwerTestowy s;
    std::string tresc(3'000'000, '\0');
    // The values repeat every 251 bytes, and 251 is an odd prime. Blocks with a power of two as
    // their size never line up with that, so a block sent twice or left out changes the content.
    for (size_t i = 0; i < tresc.size(); ++i) tresc[i] = static_cast<char>(i * 7919 % 251);
    testy::zapisz_tekst(s.biblioteka() / "duzy.flac", tresc);
    auto r = s.klient().Get("/api/audio?file=duzy.flac", {{"Range", "bytes=0-"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    EXPECT_EQ(r->get_header_value("Content-Range"), "bytes 0-2999999/3000000");
    EXPECT_EQ(r->body.size(), tresc.size());
    // Compared as a boolean, so a failure does not print three million bytes. The next check does
    // the same.
    EXPECT_TRUE(r->body == tresc);
    // Starts in the middle of the file, where a server that ignored the offset would deliver
    // different bytes.
    auto srodek = s.klient().Get("/api/audio?file=duzy.flac", {{"Range", "bytes=1500000-2999999"}});
    ASSERT_TRUE(srodek);
    EXPECT_TRUE(srodek->body == tresc.substr(1500000));
}

TEST(ApiAudio, NazwyZeZnakamiSpecjalnymiIBledy) {
    SerwerTestowy s;
    // Quotes, a hash, a percent sign, an emoji, a decomposed accent and a subfolder. Each file
    // contains its own name, so a mix-up between them shows in the body.
    const std::string nazwy[] = {"Żółć \"cytat\" #1 100% 🎧.mp3", "Cafe\u0301 NFD.flac", "podfolder/głęboko.wav"};
    for (const auto& n : nazwy) testy::zapisz_tekst(s.biblioteka() / n, "dane:" + n);
    for (const auto& n : nazwy) {
        // Encoding is needed because a raw "#" would end the address and a raw "%" would start an
        // escape.
        auto r = s.klient().Get("/api/audio?file=" + httplib::detail::encode_query_param(n));
        ASSERT_TRUE(r) << n;
        EXPECT_EQ(r->status, 200) << n;
        EXPECT_EQ(r->body, "dane:" + n);
    }
    // A bare name of a file in a subfolder is found by name.
    auto po_nazwie = s.klient().Get("/api/audio?file=" + httplib::detail::encode_query_param("głęboko.wav"));
    ASSERT_TRUE(po_nazwie);
    EXPECT_EQ(po_nazwie->status, 200);

    struct Blad {
        std::string zapytanie;
        int status;
    };
    // The encoded "../" steps have to be refused after decoding, with 400 and not 404. Every error
    // must carry a JSON text, for the cover route too.
    for (const auto& b : std::vector<Blad>{{"/api/audio", 400},
                                           {"/api/audio?file=", 400},
                                           {"/api/audio?file=nie-ma.mp3", 404},
                                           {"/api/audio?file=..%2F..%2Fetc%2Fpasswd", 400},
                                           {"/api/cover?file=nie-ma.mp3", 404}}) {
        auto r = s.klient().Get(b.zapytanie);
        ASSERT_TRUE(r) << b.zapytanie;
        EXPECT_EQ(r->status, b.status) << b.zapytanie;
        EXPECT_TRUE(parsuj(r->body)["detail"].is_string()) << b.zapytanie;
    }
    // A symlink inside the library that points outside it is refused.
    testy::zapisz_tekst(s.dom() / "poza.mp3", "sekret");
    fs::create_symlink(s.dom() / "poza.mp3", s.biblioteka() / "link.mp3");
    auto link = s.klient().Get("/api/audio?file=link.mp3");
    ASSERT_TRUE(link);
    // The link's own path lies inside the library, so only a check of the resolved target can
    // refuse it.
    EXPECT_EQ(link->status, 400);
}

// A name with a Latin-1 byte lists as "%E9" and that text works everywhere a
// file is named; a real name containing "%E9" keeps its own meaning.
TEST(ApiAudio, NazwaSpozaUtf8DzialaWszedzie) {
    SerwerTestowy s;
    // The byte E9 followed by a blank is not valid UTF-8, and JSON text cannot carry it, so the
    // listing needs a written form for it.
    const fs::path plik = s.biblioteka() / "Caf\xe9 latin1.mp3";
    testy::ffmpeg(plik, {});
    testy::zapisz_tekst(s.biblioteka() / "100%E9.mp3", "dosłownie");
    testy::zapisz_tekst(s.biblioteka() / "100%\xe9.mp3", "latin1");
    // The raw content, kept to compare with what each route returns and with the restored file at
    // the end.
    const std::string bajty = czytaj_plik(plik).value_or("");

    const auto lista = _tracks(s);
    const auto& wiersz = _wiersz(lista, "Caf%E9 latin1.mp3");
    EXPECT_EQ(wiersz["rel"], "Caf%E9 latin1.mp3");
    EXPECT_EQ(wiersz["duration"], 3);
    EXPECT_EQ(_wiersz(lista, "100%E9.mp3")["rel"], "100%E9.mp3");
    // In a name with such a byte the real percent sign is written as "%25". Without that, this
    // file and the one really called "100%E9.mp3" would be listed under the same text. The valid
    // name above is not escaped at all.
    EXPECT_EQ(_wiersz(lista, "100%25%E9.mp3")["rel"], "100%25%E9.mp3");

    // The listed text is encoded once more for the address. The server undoes that layer and gets
    // "Caf%E9 latin1.mp3" back, as it was listed.
    const std::string adres = "/api/audio?file=" + httplib::detail::encode_query_param("Caf%E9 latin1.mp3");
    auto r = s.klient().Get(adres);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_TRUE(r->body == bajty);
    r = s.klient().Get(adres, {{"Range", "bytes=0-99"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 206);
    // Both ends of a range are included, so 0-99 is 100 bytes.
    EXPECT_TRUE(r->body == bajty.substr(0, 100));
    r = s.klient().Get("/api/cover?file=" + httplib::detail::encode_query_param("Caf%E9 latin1.mp3"));
    ASSERT_TRUE(r);
    // "No cover" and not "no such file": the route found the track and looked into it.
    EXPECT_EQ(parsuj(r->body)["detail"], "brak okładki");
    // The two similar names lead to different contents, which proves that neither is taken for the
    // other.
    for (const auto& [nazwa, tresc] : {std::pair{"100%E9.mp3", "dosłownie"}, std::pair{"100%25%E9.mp3", "latin1"}}) {
        r = s.klient().Get("/api/audio?file=" + httplib::detail::encode_query_param(nazwa));
        ASSERT_TRUE(r);
        EXPECT_EQ(r->body, tresc) << nazwa;
    }

    r = s.post_json("/api/tracks/usun", R"({"file": "Caf%E9 latin1.mp3"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    const auto usuniety = parsuj(r->body);
    EXPECT_EQ(usuniety["nazwa"], "Caf%E9 latin1.mp3");
    // The answer to a removal gives the absolute path in the bin, while the bin listing below
    // gives it relative to the library.
    EXPECT_EQ(usuniety["w_koszu"], s.biblioteka().string() + "/_korvana_kosz/Caf%E9 latin1.mp3");
    EXPECT_FALSE(fs::exists(plik));
    const auto kosz = parsuj(s.klient().Get("/api/kosz")->body)["pliki"];
    ASSERT_EQ(kosz.size(), 1u);
    EXPECT_EQ(kosz[0]["w_koszu"], "_korvana_kosz/Caf%E9 latin1.mp3");
    EXPECT_EQ(kosz[0]["skad"], "Caf%E9 latin1.mp3");
    // The dashboard's undo sends back the absolute path the removal answered with.
    r = s.post_json("/api/tracks/przywroc", json{{"w_koszu", usuniety["w_koszu"]}}.dump());
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The restored file is reported under its listed name again.
    EXPECT_EQ(parsuj(r->body), json({{"ok", true}, {"file", "Caf%E9 latin1.mp3"}, {"rel", "Caf%E9 latin1.mp3"}}));
    // Read through the original path with the raw byte, so the file must have come back under its
    // true name and not under the escaped text.
    EXPECT_TRUE(czytaj_plik(plik).value_or("") == bajty);
}

TEST(ApiCover, OkladkaAlboBrak) {
    SerwerTestowy s;
    const auto b = s.biblioteka();
    testy::ffmpeg(b / "bez.mp3", {});
    auto brak = s.klient().Get("/api/cover?file=bez.mp3");
    ASSERT_TRUE(brak);
    EXPECT_EQ(brak->status, 404);
    // The status is 404 for a missing file and for a missing cover, so the text tells the two
    // apart.
    EXPECT_EQ(parsuj(brak->body)["detail"], "brak okładki");
    // A cover attached by ffmpeg from a generated PNG.
    testy::KatalogTestowy k;
    // A single red frame of 32 by 32 pixels. The assertion stops the test here, because the next
    // command needs the picture.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -f lavfi -i color=red:s=32x32 -frames:v 1 " + (k / "c.png").string()).c_str()), 0);
    // Copies the sound unchanged and adds the picture as a second stream; attached_pic marks it as
    // a cover and not as video.
    ASSERT_EQ(std::system(("ffmpeg -loglevel error -y -i " + (b / "bez.mp3").string() + " -i " + (k / "c.png").string() +
                           " -map 0 -map 1 -c copy -id3v2_version 3 -disposition:v attached_pic " + (b / "z.mp3").string())
                              .c_str()),
              0);
    auto jest = s.klient().Get("/api/cover?file=z.mp3");
    ASSERT_TRUE(jest);
    EXPECT_EQ(jest->status, 200);
    EXPECT_EQ(jest->get_header_value("Content-Type"), "image/png");
    // A PNG file starts with one non-text byte followed by these three letters, so the picture
    // itself came back and not a description of it.
    EXPECT_EQ(jest->body.substr(1, 3), "PNG");
    // The temporary list lives until the end of this statement, which is long enough for the
    // reference from _wiersz().
    EXPECT_EQ(_wiersz(_tracks(s), "z.mp3")["has_cover"], true);
}

}  // namespace
}  // namespace korvana
