/*
 * Checks a store of analysis results keyed by a fingerprint of each file's content, so that copies
 * share an entry and a changed file loses its old one. Most tests write with put and read with
 * get, then parse the store on disk to see what was really saved. Calling zapomnij in between
 * forces the next access to go to disk. Others place a store by hand, in an old, damaged or
 * outdated form, or let several processes write at once. The fingerprint itself is compared with
 * one computed by shell tools.
 */
#include "korvana/biblioteka/cache.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <random>

#include "korvana/biblioteka/json_nan.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/proces.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana {
namespace {

namespace fs = std::filesystem;
using testy::DomTestowy;
using testy::zapisz_tekst;

// The fixed seed gives the same bytes in every run, so a failure can be repeated.
std::string _losowe_bajty(std::size_t ile, unsigned ziarno) {
    std::mt19937 gen(ziarno);
    std::string wynik(ile, '\0');
    for (auto& c : wynik) c = static_cast<char>(gen());
    return wynik;
}

// The kernel's rchar counts bytes returned by read calls even when they come from the page cache,
// so it measures what was asked for and not disk traffic.
std::uint64_t _przeczytane_bajty() {
    std::ifstream io("/proc/self/io");
    std::string nazwa;
    std::uint64_t wartosc = 0;
    while (io >> nazwa >> wartosc)
        if (nazwa == "rchar:") return wartosc;
    return 0;
}

// Goes around the cache's own memory and reads the file. The tolerant parser is needed because NaN
// and Infinity are not standard JSON. A missing or broken store gives null.
json _magazyn_na_dysku(const std::string& kind) {
    rapidjson::Document doc;
    auto tekst = czytaj_plik(cache::plik_magazynu(kind));
    if (!tekst || !json_nan::parsuj(*tekst, doc)) return nullptr;
    return json_nan::do_json(doc);
}

// The same sum computed by shell tools alone: size and NUL, the head block,
// and for large files eight 4 KiB samples and the tail block.
std::string _odcisk_z_dd(const fs::path& plik, std::uint64_t rozmiar) {
    // For n = 10,000,000 the samples start at n * i / 9, from 1,111,111 to 8,888,888, and the tail
    // at 9,934,464. The iflag options make dd count skip and count in bytes; otherwise they would
    // be taken as blocks. Up to 131,072 bytes, only the size and the first 65,536 bytes are
    // summed.
    const std::string skrypt = R"(f="$1"; n="$2"
{ printf '%s\0' "$n"
  dd if="$f" bs=65536 count=1 status=none
  if [ "$n" -gt 131072 ]; then
    for i in 1 2 3 4 5 6 7 8; do
      dd if="$f" iflag=skip_bytes,count_bytes skip=$((n * i / 9)) count=4096 bs=4096 status=none
    done
    dd if="$f" iflag=skip_bytes skip=$((n - 65536)) bs=65536 count=1 status=none
  fi
} | md5sum | cut -c1-32)";
    // The word after the script fills $0, so the path arrives as $1 and the size as $2.
    auto wynik = uruchom_proces({"bash", "-c", skrypt, "odcisk", plik.string(), std::to_string(rozmiar)});
    EXPECT_TRUE(wynik.ok()) << wynik.bledy;
    return wynik.wyjscie.substr(0, 32);
}

TEST(CacheOdcisk, ZgodnyZNiezaleznymLiczeniemICzytaMalo) {
    testy::KatalogTestowy kat;
    // A file smaller than the head block, the largest one without samples, the smallest one with
    // them, and a big one. At 131,073 bytes the first sample starts at 14,563, inside the head, so
    // overlapping reads are covered too.
    for (std::uint64_t rozmiar : {1'000ull, 131'072ull, 131'073ull, 10'000'000ull}) {
        SCOPED_TRACE(rozmiar);
        const auto plik = kat / ("p" + std::to_string(rozmiar) + ".bin");
        zapisz_tekst(plik, _losowe_bajty(rozmiar, static_cast<unsigned>(rozmiar)));
        const auto przed = _przeczytane_bajty();
        const auto samo_liczenie = _przeczytane_bajty() - przed;  // reading /proc/self/io counts too
        const std::string odcisk = cache::key_for(plik);
        // A reading's own bytes show up in the next reading. Two readings lie between the first
        // value and this one, so twice their cost is taken off, leaving what key_for read.
        EXPECT_LE(_przeczytane_bajty() - przed - 2 * samo_liczenie, cache::MAKS_CZYTANYCH);
        EXPECT_EQ(odcisk, _odcisk_z_dd(plik, rozmiar));
    }
    // 131,072 bytes: size and head only, so a change past the head does not count.
    auto tresc = _losowe_bajty(131'072, 7);
    zapisz_tekst(kat / "a.bin", tresc);
    tresc[100'000] ^= 1;
    zapisz_tekst(kat / "b.bin", tresc);
    EXPECT_EQ(cache::key_for(kat / "a.bin"), cache::key_for(kat / "b.bin"));
    EXPECT_THROW(cache::key_for(kat / "nie-ma.flac"), fs::filesystem_error);
}

// GoogleTest builds a new fixture for each test. The member dom must stay declared before muzyka,
// whose initialiser uses it.
class Cache : public ::testing::Test {
protected:
    DomTestowy dom;
    fs::path muzyka = dom.sciezka() / "Muzyka";

    // Writing to a name that already exists replaces its content, which is how the tests simulate
    // a changed track.
    fs::path plik(const std::string& nazwa, const std::string& tresc) {
        zapisz_tekst(muzyka / nazwa, tresc);
        return muzyka / nazwa;
    }
};

TEST_F(Cache, NieskonczonosciIPolskieZnakiPrzetrwajaZapis) {
    const auto p = plik("a.flac", "dźwięk");
    const double nan = std::nan(""), inf = INFINITY;
    cache::put(p, "loudness", {{"lufs", nan}, {"peak", -inf}, {"lra", inf}, {"n", 3}, {"opis", "cisza — ząb"},
                               {"bpm", 128.0}});
    auto tekst = czytaj_plik(cache::plik_magazynu("loudness")).value();
    EXPECT_NE(tekst.find("NaN"), std::string::npos);
    EXPECT_NE(tekst.find("-Infinity"), std::string::npos);
    EXPECT_NE(tekst.find("cisza — ząb"), std::string::npos);  // not \u-escaped

    cache::zapomnij();  // read back from disk, not from memory
    auto data = cache::get(p, "loudness").value();
    EXPECT_TRUE(std::isnan(data["lufs"].get<double>()));
    EXPECT_EQ(data["peak"].get<double>(), -inf);
    EXPECT_EQ(data["lra"].get<double>(), inf);
    EXPECT_EQ(data["n"], 3);
    // 128.0 must come back as a floating-point number and not turn into the integer 128.
    EXPECT_TRUE(data["bpm"].is_number_float());
    EXPECT_EQ(data["opis"], "cisza — ząb");

    auto wpis = _magazyn_na_dysku("loudness")["entries"][cache::key_for(p)];
    EXPECT_EQ(wpis["path"], p.string());
    EXPECT_EQ(wpis["size"], fs::file_size(p));
    EXPECT_EQ(wpis["wersja"], cache::wersja("loudness"));
    EXPECT_EQ(wpis["cached_at"].get<std::string>().size(), 19u);
}

TEST_F(Cache, KopieDzielaWpisAZmianaTresciGoOdlacza) {
    const auto a = plik("a.flac", "ta sama treść");
    const auto b = plik("set/a.flac", "ta sama treść");
    cache::put(a, "harmonic", {{"bpm", 124.0}});
    EXPECT_EQ(cache::get(b, "harmonic").value()["bpm"], 124.0);
    cache::put(b, "harmonic", {{"bpm", 125.0}});
    auto wpisy = _magazyn_na_dysku("harmonic")["entries"];
    ASSERT_EQ(wpisy.size(), 1u);
    // Equal content means one entry that lists both paths. The write through b therefore also
    // changes what a gets, from 124.0 to 125.0.
    EXPECT_EQ(wpisy.begin().value()["paths"], json::array({a.string(), b.string()}));
    EXPECT_EQ(cache::get(a, "harmonic").value()["bpm"], 125.0);

    // A touched file keeps its result.
    struct timespec czasy[2] = {{1000, 0}, {1000, 0}};
    ::utimensat(AT_FDCWD, a.c_str(), czasy, 0);
    // The fingerprint covers size and content but not the modification time, which was just moved
    // to 1000 s after the epoch.
    EXPECT_TRUE(cache::get(a, "harmonic"));

    // New tags, new content: absent; the next write detaches the path, and the
    // old entry goes once no path carries it.
    plik("a.flac", "inna treść po zapisie tagów");
    EXPECT_FALSE(cache::get(a, "harmonic"));
    cache::put(a, "harmonic", {{"bpm", 90.0}});
    wpisy = _magazyn_na_dysku("harmonic")["entries"];
    // The old entry survives because the copy in set/ still carries it; a has moved to a new one.
    ASSERT_EQ(wpisy.size(), 2u);
    EXPECT_EQ(wpisy[cache::key_for(b)]["paths"], json::array({b.string()}));
    plik("set/a.flac", "też zmieniony");
    cache::put(b, "harmonic", {{"bpm", 91.0}});
    EXPECT_EQ(_magazyn_na_dysku("harmonic")["entries"].size(), 2u);  // a's and b's new entries only
}

TEST_F(Cache, WersjaRodzajuNazwaSpozaWzoruIZleDane) {
    const auto p = plik("a.flac", "x");
    const std::string klucz = cache::key_for(p);
    json magazyn = {{"kind", "harmonic"},
                    {"format", 2},
                    {"entries",
                     {{klucz, {{"path", p}, {"paths", {p}}, {"size", 1}, {"wersja", cache::wersja("harmonic") - 1}, {"data", {{"bpm", 1}}}}}}}};
    zapisz_tekst(cache::plik_magazynu("harmonic"), magazyn.dump());
    EXPECT_FALSE(cache::get(p, "harmonic"));  // an older algorithm's result
    // Nothing but the version changes here, so the version alone decides whether the stored result
    // counts.
    magazyn["entries"][klucz]["wersja"] = cache::wersja("harmonic");
    zapisz_tekst(cache::plik_magazynu("harmonic"), magazyn.dump());
    EXPECT_TRUE(cache::get(p, "harmonic"));

    cache::put(p, "moja analiza/ą", {{"x", 1}});
    // A kind containing a slash or a space cannot serve directly as a file name here, so its file
    // gets a "k_" name, while stats still reports the original kind.
    EXPECT_EQ(cache::plik_magazynu("moja analiza/ą").filename().string().substr(0, 2), "k_");
    EXPECT_TRUE(fs::exists(cache::plik_magazynu("moja analiza/ą")));
    auto s = cache::stats();
    EXPECT_EQ(s["moja analiza/ą"], 1);
    EXPECT_EQ(s["harmonic"], 1);
    EXPECT_EQ(s["_total_entries"], 2);
    EXPECT_EQ(s["_total_bytes"], fs::file_size(cache::plik_magazynu("harmonic")) +
                                     fs::file_size(cache::plik_magazynu("moja analiza/ą")));

    // These bytes are not valid UTF-8. The write must fail before a store file is created.
    EXPECT_THROW(cache::put(p, "quality", {{"opis", std::string("\xff\xfe")}}), std::invalid_argument);
    EXPECT_FALSE(fs::exists(cache::plik_magazynu("quality")));
    EXPECT_THROW(cache::put(muzyka / "nie-ma.flac", "quality", {{"a", 1}}), fs::filesystem_error);
}

TEST_F(Cache, ZapisInnegoProcesuWidacOdRazu) {
    const auto p = plik("a.flac", "abc");
    cache::put(p, "cues", {{"drop", 1.0}});
    ASSERT_EQ(cache::get(p, "cues").value()["drop"], 1.0);
    // Another process replaces the store with one of the same size.
    auto tekst = czytaj_plik(cache::plik_magazynu("cues")).value();
    auto i = tekst.find("\"drop\": 1.0");
    ASSERT_NE(i, std::string::npos);
    // Both texts are 11 characters long, so the file size stays the same. A check of the size
    // alone would go on serving 1.0 from memory.
    tekst.replace(i, 11, "\"drop\": 2.0");
    zapisz_atomowo(cache::plik_magazynu("cues"), tekst);
    EXPECT_EQ(cache::get(p, "cues").value()["drop"], 2.0);
}

TEST_F(Cache, UszkodzonyMagazynJestPustyIOdlozony) {
    const auto p = plik("a.flac", "abc");
    // Cut-off JSON, valid JSON that is not an object, and an object whose entries have the wrong
    // type must all be treated alike.
    for (const char* zly : {"{\"entries\": {", "[1, 2]", "{\"entries\": 5}"}) {
        SCOPED_TRACE(zly);
        zapisz_tekst(cache::plik_magazynu("quality"), zly);
        EXPECT_FALSE(cache::get(p, "quality"));
        // Reading alone already moves the damaged file away, so the next put starts a new store
        // and the old bytes are kept.
        EXPECT_FALSE(fs::exists(cache::plik_magazynu("quality")));
        cache::put(p, "quality", {{"grade", "A"}});
        EXPECT_EQ(cache::get(p, "quality").value()["grade"], "A");
        fs::remove(cache::plik_magazynu("quality"));
    }
    int odlozone = 0;
    for (const auto& e : fs::directory_iterator(cache::CACHE_DIR()))
        odlozone += e.path().filename().string().starts_with("quality.json.uszkodzony-");
    // Three rounds must leave three files: a later one must not overwrite an earlier one, even
    // within moments.
    EXPECT_EQ(odlozone, 3);
}

TEST_F(Cache, StaryFormatPrzechodziNaKluczeTresci) {
    const auto zywy = plik("zywy.flac", "żywy");
    const auto zmieniony = plik("zmieniony.flac", "zmieniony");
    // The old format recorded modification times in whole nanoseconds, so seconds and the
    // remainder are joined into one integer.
    auto stat_ns = [](const fs::path& f) {
        struct stat st {};
        ::stat(f.c_str(), &st);
        return std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    };
    // Old entries are keyed by path, and the store has no format field. Of the four, one matches
    // its file, one is off by 5 ns, one names a missing file and one is not an object.
    json stary = {{"kind", "harmonic"},
                  {"entries",
                   {{zywy.string() + "|1", {{"path", zywy}, {"mtime_ns", stat_ns(zywy)}, {"size", fs::file_size(zywy)},
                                            {"wersja", cache::wersja("harmonic")}, {"data", {{"bpm", 100.0}}}}},
                    {zmieniony.string() + "|1", {{"path", zmieniony}, {"mtime_ns", stat_ns(zmieniony) - 5},
                                                 {"size", fs::file_size(zmieniony)}, {"data", {{"bpm", 1.0}}}}},
                    {"/nie/ma.flac|1", {{"path", "/nie/ma.flac"}, {"mtime_ns", 1}, {"size", 1}}},
                    {"zly", 5}}}};
    zapisz_tekst(cache::plik_magazynu("harmonic"), stary.dump());
    EXPECT_EQ(cache::get(zywy, "harmonic").value()["bpm"], 100.0);
    auto nowy = _magazyn_na_dysku("harmonic");
    EXPECT_EQ(nowy["format"], 2);
    // Only the entry whose time and size still match can be tied to the present content; the other
    // three are dropped during the conversion that get sets off.
    ASSERT_EQ(nowy["entries"].size(), 1u);
    EXPECT_EQ(nowy["entries"][cache::key_for(zywy)]["paths"], json::array({zywy.string()}));
}

TEST_F(Cache, CzyszczenieRodzajuIWszystkich) {
    const auto a = plik("a.flac", "a");
    const auto b = plik("b.flac", "b");
    for (const char* kind : {"harmonic", "quality"}) {
        cache::put(a, kind, {{"x", 1}});
        cache::put(b, kind, {{"x", 2}});
    }
    cache::put(a, "cues", {{"x", 3}});
    // A temporary file may belong to a write under way in another process, so clearing has to
    // leave it.
    zapisz_tekst(cache::CACHE_DIR() / "harmonic.json.123.abc.tmp", "w toku");
    EXPECT_EQ(cache::clear("quality"), 2u);
    EXPECT_EQ(cache::clear("quality"), 0u);
    EXPECT_FALSE(cache::get(a, "quality"));
    EXPECT_TRUE(cache::get(a, "harmonic"));
    // Five entries were written and two are gone with "quality", which leaves two for "harmonic"
    // and one for "cues".
    EXPECT_EQ(cache::clear(), 3u);
    EXPECT_FALSE(cache::get(a, "harmonic"));
    EXPECT_TRUE(fs::exists(cache::CACHE_DIR() / "harmonic.json.123.abc.tmp"));
    EXPECT_EQ(cache::stats(), json({{"_total_entries", 0}, {"_total_bytes", 0}}));
}

TEST_F(Cache, AnalizyPrzechodzaNaNowaTresc) {
    const auto p = plik("a.mp3", "przed");
    cache::put(p, "harmonic", {{"bpm", 126.0}});
    cache::put(p, "moja analiza/ą", {{"x", 1}});
    // The callback changes the content and so the fingerprint. Results found under the old one
    // must be available under the new one, for built-in and custom kinds alike.
    cache::zachowaj_analizy(p, [&] { zapisz_tekst(p, "po zapisie tagów"); });
    EXPECT_EQ(cache::get(p, "harmonic").value()["bpm"], 126.0);
    EXPECT_EQ(cache::get(p, "moja analiza/ą").value()["x"], 1);
    EXPECT_EQ(_magazyn_na_dysku("harmonic")["entries"].size(), 1u);  // the old content's entry is gone

    // A failed write carries nothing and reports its error.
    EXPECT_THROW(cache::zachowaj_analizy(p, [] { throw std::runtime_error("zapis"); }), std::runtime_error);
}

TEST_F(Cache, CzteryProcesyNieGubiaWpisow) {
    std::vector<fs::path> pliki;
    // Each file gets different content; equal content would share an entry and the count below
    // would not reach 400.
    for (int i = 0; i < 400; ++i) pliki.push_back(plik("p" + std::to_string(i) + ".flac", "treść " + std::to_string(i)));
    fs::create_directories(cache::CACHE_DIR());
    std::vector<pid_t> dzieci;
    for (int proces = 0; proces < 4; ++proces) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // The child reports an exception through its exit code and leaves with _exit, so it
            // does not return into the test runner or run destructors of objects inherited from
            // the parent.
            int kod = 0;
            try {
                // Each child has its own range, for example 200 to 299 for number 2. Multiples of
                // 7 store NaN, so the special value is written under contention too.
                for (int i = proces * 100; i < (proces + 1) * 100; ++i)
                    cache::put(pliki[i], "loudness", {{"lufs", i % 7 ? double(-i) : std::nan("")}});
            } catch (...) {
                kod = 1;
            }
            ::_exit(kod);
        }
        dzieci.push_back(pid);
    }
    for (pid_t pid : dzieci) {
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    auto magazyn = _magazyn_na_dysku("loudness");
    ASSERT_TRUE(magazyn.is_object()) << "the store must stay valid JSON";
    // A smaller count would mean that one process saved a copy of the store without another's
    // latest entry.
    EXPECT_EQ(magazyn["entries"].size(), 400u);
    EXPECT_TRUE(std::isnan(cache::get(pliki[0], "loudness").value()["lufs"].get<double>()));
    // 398 % 7 is 6, so this entry holds a number, whereas entry 0 holds NaN.
    EXPECT_EQ(cache::get(pliki[398], "loudness").value()["lufs"], -398.0);
}

// A store that exists but cannot be read keeps its results: no write replaces it.
TEST(CacheOdczyt, NieczytelnegoMagazynuNieNadpisuje) {
    DomTestowy dom;
    fs::permissions(dom.sciezka(), fs::perms::all);
    fs::create_directories(cache::CACHE_DIR());
    fs::permissions(cache::CACHE_DIR(), fs::perms::all);
    zapisz_tekst(dom.sciezka() / "a.flac", "a");
    zapisz_tekst(dom.sciezka() / "b.flac", "b");
    cache::put(dom.sciezka() / "a.flac", "quality", {{"grade", "A"}});
    const auto magazyn = cache::plik_magazynu("quality");
    const auto przed = czytaj_plik(magazyn);
    {
        testy::NieczytelnyPlik nieczytelny(magazyn);
        // A process with root rights can read a file whatever its mode, so the test is skipped
        // where the lock has no effect.
        if (!nieczytelny.dziala()) GTEST_SKIP() << "nie da się tu odebrać prawa odczytu";
        // Without this, put could work from the copy in memory and not meet the unreadable file.
        cache::zapomnij();
        // Treating the unreadable store as empty would save b alone and lose the result for a.
        EXPECT_THROW(cache::put(dom.sciezka() / "b.flac", "quality", {{"grade", "B"}}), fs::filesystem_error);
    }
    // Read after the block ends, once the guard that made the file unreadable has gone out of
    // scope.
    EXPECT_EQ(czytaj_plik(magazyn), przed);
}

}  // namespace
}  // namespace korvana
