#include "korvana/wspolne/zadanie_tla.h"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <vector>

#include "korvana/wspolne/bledy.h"
#include "tests/wsparcie/zegar_testowy.h"

namespace korvana {
namespace {

using Czasy = std::vector<double>;

// The work waits with back-off (10 s, then 20 s): each wait ends when the clock
// has moved far enough, not on an unrelated wake-up and not by real time.
TEST(ZadanieTla, CzekanieNaZegarzeTestowym) {
    testy::ZegarTestowy zegar;
    const double start = zegar.teraz();
    ZadanieTla<Czasy> zadanie("test-czekanie", zegar);
    zadanie.uruchom("k", [](RdzenZadania& z) -> std::optional<Czasy> {
        Czasy czasy;
        for (double s : {10.0, 20.0}) {
            z.faza("czeka " + std::to_string(static_cast<int>(s)));
            if (!z.czekaj(s)) return std::nullopt;
            czasy.push_back(z.zegar().teraz());
        }
        return czasy;
    });
    zegar.poczekaj_na_czekania(1);
    EXPECT_EQ(zadanie.stan().faza, "czeka 10");
    zegar.przesun(4);  // wakes the wait, which goes on waiting
    zegar.przesun(6);
    zegar.poczekaj_na_czekania(2);
    EXPECT_TRUE(zadanie.stan().w_toku);
    zegar.przesun(25);
    zadanie.dokoncz();
    EXPECT_EQ(zadanie.wynik("k"), (Czasy{start + 10, start + 35}));
    EXPECT_FALSE(zadanie.wynik("inny"));
}

// A wake-up given while nothing runs does not carry into the next run: its
// first wait lasts its full time (a carried wake-up ran the work twice at once).
TEST(ZadanieTla, BudzenieBezPracyNiePrzechodziNaNastepna) {
    testy::ZegarTestowy zegar;
    const double start = zegar.teraz();
    ZadanieTla<double> zadanie("test-budzenie", zegar);
    zadanie.obudz();
    zadanie.uruchom("k", [](RdzenZadania& z) -> std::optional<double> {
        if (!z.czekaj(10)) return std::nullopt;
        return z.zegar().teraz();
    });
    zegar.poczekaj_na_czekania(1);
    EXPECT_TRUE(zadanie.stan().w_toku);
    zegar.przesun(10);
    zadanie.dokoncz();
    EXPECT_EQ(zadanie.wynik("k"), start + 10);
}

// A stop wakes a wait of an hour at once; the half-done run is not remembered,
// and after shutdown nothing starts again.
TEST(ZadanieTla, StopBudziCzekanieIZamkniecieNieWznawia) {
    testy::ZegarTestowy zegar;
    ZadanieTla<int> zadanie("test-stop", zegar);
    auto czekajaca = [](RdzenZadania& z) -> std::optional<int> {
        z.postep(1, 2);
        z.czekaj(3600);
        return 7;
    };
    zadanie.uruchom("k", czekajaca);
    zegar.poczekaj_na_czekania(1);
    EXPECT_EQ(zadanie.stan().zrobione, 1u);
    zadanie.zatrzymaj();
    auto s = zadanie.stan();
    EXPECT_FALSE(s.w_toku);
    EXPECT_FALSE(s.blad);
    EXPECT_FALSE(zadanie.wynik("k"));

    // Stopping is not for good: the next run goes ahead.
    EXPECT_TRUE(zadanie.uruchom("k", [](RdzenZadania&) -> std::optional<int> { return 8; }).w_toku);
    zadanie.dokoncz();
    EXPECT_EQ(zadanie.wynik("k"), 8);

    zadanie.uruchom("k2", czekajaca);
    zegar.poczekaj_na_czekania(2);
    zadanie.zamknij();
    EXPECT_FALSE(zadanie.uruchom("k3", czekajaca).w_toku);
    EXPECT_FALSE(zadanie.stan().w_toku);
}

// A job destroyed mid-wait stops and joins its thread before its members go.
TEST(ZadanieTla, ZniszczenieKonczyWatek) {
    testy::ZegarTestowy zegar;
    std::promise<void> koniec;
    {
        ZadanieTla<int> zadanie("test-koniec", zegar);
        zadanie.uruchom("k", [&](RdzenZadania& z) -> std::optional<int> {
            z.czekaj(3600);
            koniec.set_value();
            return 1;
        });
        zegar.poczekaj_na_czekania(1);
    }
    EXPECT_EQ(koniec.get_future().wait_for(std::chrono::seconds(0)), std::future_status::ready);
}

// The work's exception becomes the job's error as a sentence; the same key is
// not retried by every call until the error is forgotten, another key is.
TEST(ZadanieTla, BladZgloszonyINiePonawiany) {
    ZadanieTla<int> zadanie("test-blad");
    int uruchomien = 0;
    auto praca = [&](RdzenZadania&) -> std::optional<int> {
        ++uruchomien;
        throw Blad(RodzajBledu::nie_znaleziono, "nie ma folderu muzyki");
    };
    const struct {
        std::function<std::optional<int>(RdzenZadania&)> praca;
        std::string blad;
    } przypadki[] = {
        {praca, "nie ma folderu muzyki"},
        {[](RdzenZadania&) -> std::optional<int> { throw std::runtime_error("dysk pełny"); }, "dysk pełny"},
        {[](RdzenZadania&) -> std::optional<int> { throw 5; }, "nieznany błąd pracy w tle"}};
    for (const auto& p : przypadki) {
        zadanie.zapomnij();
        zadanie.uruchom("k", p.praca);
        zadanie.dokoncz();
        EXPECT_EQ(zadanie.stan().blad, p.blad);
    }
    zadanie.zapomnij();
    zadanie.uruchom("k", praca);
    zadanie.dokoncz();
    const auto s = zadanie.uruchom("k", praca);
    EXPECT_FALSE(s.w_toku);
    EXPECT_EQ(s.blad, "nie ma folderu muzyki");
    EXPECT_EQ(uruchomien, 2);

    EXPECT_TRUE(zadanie.uruchom("inny", [](RdzenZadania&) -> std::optional<int> { return 3; }).w_toku);
    zadanie.dokoncz();
    EXPECT_FALSE(zadanie.stan().blad);
    EXPECT_EQ(zadanie.wynik("inny"), 3);
    zadanie.zapomnij();
    EXPECT_FALSE(zadanie.wynik("inny"));
}

// Status is written by the work and read elsewhere as whole records: the phase
// and the count written together are always read together.
TEST(ZadanieTla, StanCzytanyWCalosci) {
    ZadanieTla<int> zadanie("test-stan");
    constexpr std::size_t N = 20000;
    zadanie.uruchom("k", [](RdzenZadania& z) -> std::optional<int> {
        for (std::size_t i = 1; i <= N; ++i) {
            z.postep(i, N);
            z.faza(std::to_string(i));
        }
        return 0;
    });
    for (;;) {
        const auto s = zadanie.stan();
        if (!s.faza.empty()) {
            const auto faza = std::stoul(s.faza);
            EXPECT_TRUE(faza == s.zrobione || faza + 1 == s.zrobione) << s.faza << " " << s.zrobione;
        }
        if (!s.w_toku) break;
    }
}

}  // namespace
}  // namespace korvana
