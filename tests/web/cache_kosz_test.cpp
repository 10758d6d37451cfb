/*
 * Drives the library's cache and trash endpoints over HTTP and checks both the answer and what is
 * left on disk. The fixture writes small files into the test server's library, a test posts JSON
 * naming one of them, and the file's content is then read back to see whether it moved, stayed or
 * was overwritten. Cache results are stored directly through cache::put, so no audio is ever
 * analysed and the "tracks" can be plain text. The last test skips the server: it calls the path
 * checks on a bare context and turns thrown errors into the HTTP status they stand for.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "korvana/biblioteka/cache.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/stan.h"
#include "korvana/web/trasy.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/pliki.h"
#include "tests/wsparcie/serwer_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::SerwerTestowy;
using testy::zapisz_tekst;

// A request that got no answer gives a null JSON value instead of dereferencing an empty Result,
// so a later comparison fails as an ordinary expectation.
json _json(const httplib::Result& r) { return r ? parsuj(r->body) : json(); }

// GoogleTest builds a new fixture object for each test, so the server, and a library folder
// switched through its context, are not carried over to the next test.
class BibliotekaApi : public ::testing::Test {
protected:
    SerwerTestowy s;
    // Returns the full path, which tests keep so they can check the same place after the file was
    // moved away or replaced. Writing to a name that exists replaces its content.
    fs::path plik(const std::string& rel, const std::string& tresc) {
        zapisz_tekst(s.biblioteka() / rel, tresc);
        return s.biblioteka() / rel;
    }
    // A missing file reads as "<brak>", so comparing content also proves the file exists, and a
    // failure message tells a lost file from a changed one.
    static std::string tresc(const fs::path& p) { return czytaj_plik(p).value_or("<brak>"); }
};

// Three audio files lie in the library but two tracks are expected, because the copy in "Set 1"
// has the same bytes as "Artysta - Utwor.flac". A result stored through either path belongs to
// that shared content, so the harmonic entry put on the copy counts for the original.
TEST_F(BibliotekaApi, KopiaWSecieDzieliWynikUtworu) {
    const auto utwor = plik("Artysta - Utwor.flac", "te same bajty");
    plik("Inny.flac", "inne bajty");
    plik("Set 1/_korvana.json", "{}");
    const auto kopia = plik("Set 1/01 Artysta - Utwor.flac", "te same bajty");
    cache::put(kopia, "harmonic", {{"bpm", 128.0}, {"camelot", "8A"}});
    cache::put(utwor, "loudness", {{"lufs", std::nan("")}});
    cache::put(utwor, "quality", {{"grade", "A"}});
    // A result of content the library no longer holds counts only in the raw numbers.
    cache::put(s.biblioteka() / "Inny.flac", "cues", {{"drop", 60.0}});
    // The new bytes part the file from its cues result. From here cues is 0 within the library but
    // still 1 in the raw numbers.
    plik("Inny.flac", "inne bajty po zapisie tagów");

    auto r = s.klient().Get("/api/cache");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    auto odp = _json(r);
    EXPECT_EQ(odp["utworow"], 2);
    // The whole object is compared, so a loudness key appearing here would fail the test even
    // though a loudness entry is stored.
    EXPECT_EQ(odp["w_bibliotece"], json({{"harmonic", 1}, {"quality", 1}, {"cues", 0}}));
    EXPECT_EQ(odp["harmonic"], 1);
    EXPECT_EQ(odp["cues"], 1);
    // One entry each for harmonic, loudness, quality and cues: the raw total counts results
    // whether or not a library file still matches them.
    EXPECT_EQ(odp["_total_entries"], 4);
    EXPECT_GT(odp["_total_bytes"].get<int>(), 0);
}

TEST_F(BibliotekaApi, CzyszczenieCache) {
    const auto p = plik("a.flac", "a");
    cache::put(p, "harmonic", {{"bpm", 1.0}});
    cache::put(p, "quality", {{"grade", "B"}});
    // A kind has to match exactly in form: a capital letter, a digit, a hyphen, a number instead
    // of text and an overlong run of letters are each refused. None of these may clear anything,
    // which the "removed" count of 1 further down confirms.
    for (const char* zly : {R"({"kind": "Harmonic"})", R"({"kind": "harmonic2"})", R"({"kind": "a-b"})",
                            R"({"kind": 5})", R"({"kind": "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"})"}) {
        SCOPED_TRACE(zly);
        auto r = s.post_json("/api/cache/wyczysc", zly);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(_json(r)["detail"], "nieznany rodzaj cache");
    }
    auto r = s.post_json("/api/cache/wyczysc", R"({"kind": "harmonic"})");
    ASSERT_TRUE(r);
    // The answer describes the cache after clearing. Only the quality entry is left, so the byte
    // total must equal the size of that one store file, and harmonic must not be listed at all.
    EXPECT_EQ(_json(r), json({{"removed", 1}, {"quality", 1}, {"_total_entries", 1}, {"_total_bytes",
                              fs::file_size(cache::plik_magazynu("quality"))}}));
    r = s.post_json("/api/cache/wyczysc", "{}");  // no kind: every kind
    ASSERT_TRUE(r);
    // Only 1 is removed here, not 2, because the harmonic entry already went in the request
    // before.
    EXPECT_EQ(_json(r), json({{"removed", 1}, {"_total_entries", 0}, {"_total_bytes", 0}}));
}

TEST_F(BibliotekaApi, UsunDoKoszaIPrzywroc) {
    const auto p = plik("Album/Utwor.flac", "muzyka");
    auto r = s.post_json("/api/tracks/usun", R"({"file": "Utwor.flac"})");  // bare name, found in its folder
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    // The trash folder is created beside the track, in "Album", not at the library root. This
    // answer gives an absolute path, while the list and the restore request below use paths
    // relative to the library.
    EXPECT_EQ(_json(r), json({{"ok", true},
                              {"w_koszu", (s.biblioteka() / "Album/_korvana_kosz/Utwor.flac").string()},
                              {"nazwa", "Utwor.flac"}}));
    EXPECT_FALSE(fs::exists(p));

    auto lista = _json(s.klient().Get("/api/kosz"))["pliki"];
    ASSERT_EQ(lista.size(), 1u);
    EXPECT_EQ(lista[0]["w_koszu"], "Album/_korvana_kosz/Utwor.flac");
    EXPECT_EQ(lista[0]["skad"], "Album/Utwor.flac");
    // Six bytes round down to 0.0 megabytes, so a tiny file is listed with a size of zero.
    EXPECT_EQ(lista[0]["mb"], 0.0);
    // 1e9 seconds after 1970 falls in 2001, so a zero or a time counted from program start would
    // fail here.
    EXPECT_GT(lista[0]["kiedy"].get<double>(), 1e9);

    r = s.post_json("/api/tracks/przywroc", R"({"w_koszu": "Album/_korvana_kosz/Utwor.flac"})");
    ASSERT_TRUE(r);
    ASSERT_EQ(r->status, 200) << r->body;
    EXPECT_EQ(_json(r), json({{"ok", true}, {"file", "Utwor.flac"}, {"rel", "Album/Utwor.flac"}}));
    EXPECT_EQ(tresc(p), "muzyka");
    EXPECT_TRUE(_json(s.klient().Get("/api/kosz"))["pliki"].empty());
}

TEST_F(BibliotekaApi, PrzywrocenieNieNadpisuje) {
    const auto p = plik("Utwor.flac", "stary");
    // Moves "stary" into the trash, which frees the name for a different file written in its
    // place.
    ASSERT_EQ(s.post_json("/api/tracks/usun", R"({"file": "Utwor.flac"})")->status, 200);
    plik("Utwor.flac", "nowy");
    auto r = s.post_json("/api/tracks/przywroc", R"({"w_koszu": "_korvana_kosz/Utwor.flac"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 409);
    EXPECT_EQ(_json(r)["detail"], "plik o tej nazwie już wrócił na miejsce");
    EXPECT_EQ(tresc(p), "nowy");
    // The refusal must leave both sides alone: the new file in place, and the old one still in the
    // trash for a later attempt.
    EXPECT_EQ(tresc(s.biblioteka() / "_korvana_kosz/Utwor.flac"), "stary");

    // Two copies of one origin restored at once: one wins, the other is refused.
    ASSERT_EQ(s.post_json("/api/tracks/usun", R"({"file": "Utwor.flac"})")->status, 200);
    // Zero marks a request that got no answer, and the minimum check below would then fail. Each
    // thread writes only its own element and both are joined before reading, so no lock is needed.
    int statusy[2] = {0, 0};
    std::vector<std::thread> watki;
    // The trash already held "Utwor.flac" with "stary", so the second deletion was stored as
    // "Utwor (2).flac" with "nowy". Both came from the same place.
    const char* ciala[2] = {R"({"w_koszu": "_korvana_kosz/Utwor.flac"})",
                            R"({"w_koszu": "_korvana_kosz/Utwor (2).flac"})"};
    for (int i = 0; i < 2; ++i)
        watki.emplace_back([&, i] {
            // A client per thread lets the two requests overlap; the test is about them competing
            // for one target name.
            httplib::Client klient("127.0.0.1", s.port());
            if (auto r = klient.Post("/api/tracks/przywroc", ciala[i], "application/json")) statusy[i] = r->status;
        });
    for (auto& w : watki) w.join();
    // Either request may win, so the statuses are checked as a pair: the smaller must be 200 and
    // the larger 409.
    EXPECT_EQ(std::min(statusy[0], statusy[1]), 200);
    EXPECT_EQ(std::max(statusy[0], statusy[1]), 409);
    // The restored content tells who won, and the loser must still be in the trash untouched. If
    // "stary" came back, "Utwor (2).flac" still holds "nowy", and the other way round.
    const bool wrocil_stary = tresc(p) == "stary";
    EXPECT_EQ(tresc(s.biblioteka() / (wrocil_stary ? "_korvana_kosz/Utwor (2).flac" : "_korvana_kosz/Utwor.flac")),
              wrocil_stary ? "nowy" : "stary");
}

TEST_F(BibliotekaApi, OdmowyKosza) {
    plik("Utwor.flac", "x");
    plik("_korvana_kosz/.korvana_kosz.json", "{");  // damaged note: read as empty, kept aside
    struct Przypadek {
        const char* sciezka;
        const char* cialo;
        int status;
        const char* detail;
    };
    const Przypadek przypadki[] = {
        {"/api/tracks/przywroc", R"({"w_koszu": "Utwor.flac"})", 400, "to nie jest plik z kosza korvany"},
        {"/api/tracks/przywroc", R"({"w_koszu": ""})", 400, "ścieżka poza biblioteką"},
        {"/api/tracks/przywroc", R"({"w_koszu": "../_korvana_kosz/x.flac"})", 400, "ścieżka poza biblioteką"},
        {"/api/tracks/przywroc", R"({"w_koszu": "_korvana_kosz/nie-ma.flac"})", 404, "nie ma takiego pliku w koszu"},
        {"/api/tracks/usun", R"({"file": " "})", 400, "brak nazwy pliku"},
        {"/api/tracks/usun", R"({"file": "nie-ma.flac"})", 404, "nie ma takiego pliku"},
        // A NUL would cut the path short for the file system, a control character is no name.
        {"/api/tracks/usun", R"({"file": "Utwor.flac\u0000/x"})", 400, "nazwa zawiera niedozwolony znak sterujący"},
        {"/api/tracks/usun", R"({"file": "Utw\nor.flac"})", 400, "nazwa zawiera niedozwolony znak sterujący"},
        {"/api/tracks/przywroc", R"({"w_koszu": "Utwor.flac\u0000/_korvana_kosz/y"})", 400,
         "nazwa zawiera niedozwolony znak sterujący"},
        {"/api/tracks/przywroc", R"({"w_koszu": "_korvana_kosz/Utw\u007for.flac"})", 400,
         "nazwa zawiera niedozwolony znak sterujący"},
    };
    for (const auto& p : przypadki) {
        SCOPED_TRACE(p.cialo);
        auto r = s.post_json(p.sciezka, p.cialo);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, p.status);
        EXPECT_EQ(_json(r)["detail"], p.detail);
    }
    // Several refused requests began with this name, so it must have survived all of them.
    EXPECT_TRUE(fs::exists(s.biblioteka() / "Utwor.flac"));

    // Done last, since it moves the library for the rest of the test. A library folder that does
    // not exist gives an empty list and a zero count, not an error.
    s.kontekst().stan.set_folder(s.biblioteka() / "nie-ma");
    EXPECT_EQ(_json(s.klient().Get("/api/kosz")), json({{"pliki", json::array()}}));
    EXPECT_EQ(_json(s.klient().Get("/api/cache"))["utworow"], 0);
}

TEST_F(BibliotekaApi, NotkaIUkrytePlikiZostajaWKoszu) {
    plik("Podfolder/Song.flac", "pierwszy");
    ASSERT_EQ(s.post_json("/api/tracks/usun", R"({"file": "Podfolder/Song.flac"})")->status, 200);
    const auto p = plik("Podfolder/Song.flac", "drugi");
    ASSERT_EQ(s.post_json("/api/tracks/usun", R"({"file": "Podfolder/Song.flac"})")->status, 200);
    const auto notka = s.biblioteka() / "Podfolder/_korvana_kosz/.korvana_kosz.json";
    // Taken after both deletions, so the later comparison shows that refused restores did not
    // rewrite the note.
    const std::string przed = tresc(notka);
    plik("Podfolder/_korvana_kosz/.ukryty", "?");
    // Both files really are in the trash folder, yet the answer is 400 and not 404: names starting
    // with a dot are not offered as deleted tracks.
    for (const char* cialo : {R"({"w_koszu": "Podfolder/_korvana_kosz/.korvana_kosz.json"})",
                              R"({"w_koszu": "Podfolder/_korvana_kosz/.ukryty"})"}) {
        SCOPED_TRACE(cialo);
        auto r = s.post_json("/api/tracks/przywroc", cialo);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, 400);
        EXPECT_EQ(_json(r)["detail"], "to nie jest plik z kosza korvany");
    }
    EXPECT_EQ(tresc(notka), przed);
    EXPECT_FALSE(fs::exists(s.biblioteka() / "Podfolder/.korvana_kosz.json"));
    // The note still brings the renamed twin back under its own name.
    auto r = s.post_json("/api/tracks/przywroc", R"({"w_koszu": "Podfolder/_korvana_kosz/Song (2).flac"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(_json(r)["rel"], "Podfolder/Song.flac");
    EXPECT_EQ(tresc(p), "drugi");
}

TEST_F(BibliotekaApi, KoszBedacyDowiazaniemNieWyprowadzaPliku) {
    const auto p = plik("Sub2/base.mp3", "muzyka");
    const fs::path obcy = s.dom() / "obcy";
    fs::create_directories(obcy);
    // The trash folder already exists as a link to a directory elsewhere, so a plain move into it
    // would carry the track out of the library. The deletion has to fail with the track still in
    // place and the linked directory empty.
    fs::create_directory_symlink(obcy, s.biblioteka() / "Sub2/_korvana_kosz");
    auto r = s.post_json("/api/tracks/usun", R"({"file": "Sub2/base.mp3"})");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 500);
    EXPECT_TRUE(_json(r)["detail"].get<std::string>().starts_with("nie udało się przenieść do kosza: ")) << r->body;
    EXPECT_EQ(tresc(p), "muzyka");
    EXPECT_TRUE(fs::is_empty(obcy));
}

// Gives the HTTP status a call would end in: 200 if it returns, otherwise the one mapped from the
// kind of Blad. Other exception types pass through and fail the test.
int _status(const std::function<void()>& f) {
    try {
        f();
    } catch (const Blad& e) {
        return web::status_bledu(e.rodzaj);
    }
    return 200;
}

TEST(SciezkiBiblioteki, SafeIWithinAllowed) {
    testy::DomTestowy dom;
    const fs::path bib = dom.sciezka() / "Muzyka";
    zapisz_tekst(bib / "Sub/Utwor.flac", "x");
    zapisz_tekst(dom.sciezka() / "Obcy.flac", "y");
    zapisz_tekst(dom.sciezka() / "Muzyka2/Utwor2.flac", "z");
    zapisz_tekst(dom.sciezka() / "Wybrany/Lista.m3u", "");
    zapisz_tekst(dom.sciezka() / "Obok/Lista.m3u", "");
    fs::create_symlink(dom.sciezka() / "Obcy.flac", bib / "Link.flac");
    // This link leads to the folder that holds the library itself, so following links while
    // searching for a bare name would go round in a circle and also reach files outside.
    fs::create_symlink(dom.sciezka(), bib / "Dom");
    web::Kontekst k;
    k.stan.set_folder(bib);

    EXPECT_EQ(web::_safe(k, "Sub/Utwor.flac"), bib / "Sub/Utwor.flac");
    EXPECT_EQ(web::_safe(k, "Utwor.flac"), bib / "Sub/Utwor.flac");                     // bare name in a subfolder
    EXPECT_EQ(web::_safe(k, (bib / "Sub/Utwor.flac").string()), bib / "Sub/Utwor.flac");  // absolute inside
    EXPECT_EQ(web::_safe(k, "../Sub/Utwor.flac"), bib / "Sub/Utwor.flac");  // climbs out, but the name is in the library
    // The value is a std::string because one case has a NUL inside, where a C string would end.
    struct Przypadek {
        std::string wartosc;
        int status;
    };
    // Anything that resolves outside is 400; a path inside that is missing or is a folder is 404.
    // The length 17 in the NUL case is 14 characters of "Sub/Utwor.flac", the NUL itself and "/x".
    const Przypadek odmowy[] = {
        {"", 400},
        {" \u00a0", 400},
        {"../Obcy.flac", 400},
        {(dom.sciezka() / "Obcy.flac").string(), 400},
        {"../Muzyka2/Utwor2.flac", 400},  // shares a text prefix with the library
        {"Link.flac", 400},               // a link pointing outside
        {"Dom/Obcy.flac", 400},           // a folder link pointing outside
        {"Sub/Nie-ma.flac", 404},
        {"Sub", 404},
        {std::string("Sub/Utwor.flac\0/x", 17), 400},  // the file system would see only "Sub/Utwor.flac"
        {"Sub/Utwor.flac\n", 400},
    };
    for (const auto& p : odmowy) {
        SCOPED_TRACE(p.wartosc);
        EXPECT_EQ(_status([&] { web::_safe(k, p.wartosc); }), p.status);
    }

    // Adding one folder must not open its neighbour: "Obok" holds a file of the same name and
    // stays refused.
    k.stan.dodaj_extra_root(dom.sciezka() / "Wybrany");
    EXPECT_TRUE(web::_within_allowed(k, dom.sciezka() / "Wybrany/Lista.m3u"));
    EXPECT_FALSE(web::_within_allowed(k, dom.sciezka() / "Obok/Lista.m3u"));
    EXPECT_TRUE(web::_within_allowed(k, bib / "Sub/Utwor.flac"));
    // The link lies in the library but its target does not, and the target decides.
    EXPECT_FALSE(web::_within_allowed(k, bib / "Link.flac"));
    EXPECT_TRUE(web::_within_allowed(k, dom.sciezka() / "Music/korvana/nowy.flac"));  // the downloads folder
    EXPECT_TRUE(fs::is_directory(dom.sciezka() / "Music/korvana"));

    EXPECT_EQ(web::_rel(k, bib / "Sub/Utwor.flac"), "Sub/Utwor.flac");

    // A name that is not UTF-8 is answered with "%XX" bytes and found again by that text.
    const fs::path latin1 = bib / "Sub/Caf\xe9.flac";
    zapisz_tekst(latin1, "x");
    EXPECT_EQ(web::_rel(k, latin1), "Sub/Caf%E9.flac");
    EXPECT_EQ(web::_safe(k, "Sub/Caf%E9.flac"), latin1);
    EXPECT_EQ(web::_safe(k, "Caf%E9.flac"), latin1);
}

}  // namespace
}  // namespace korvana
