#include "korvana/playlisty/importers_wspolne.h"

#include <gtest/gtest.h>

#include "tests/wsparcie/strony_testowe.h"

namespace korvana::playlisty {
namespace {

TEST(JsonNaStronie, TheValueAfterTheMarkerIsReadAndTheRestIgnored) {
    struct Przypadek {
        const char* strona;
        std::optional<const char*> oczekiwany;  // the value dumped, or nothing
    };
    // Five thousand nested arrays are well-formed JSON, yet the expected result is nothing:
    // nesting is bounded, so a page cannot drive the reader arbitrarily deep. The string must
    // outlive the loop because the table keeps only its c_str().
    const std::string gleboko = "x=" + std::string(5000, '[') + std::string(5000, ']');
    for (auto [strona, oczekiwany] : std::initializer_list<Przypadek>{
             {R"(var x = {"a": [1, 2]}; var y = {"b": 3};)", R"({"a":[1,2]})"},
             {"x:\r\n\t [\"s\"] trailing <b>html</b> {", R"(["s"])"},
             {R"(x={"t":"\ud83c\udfb5 \u0141\u00f3d\u017a"}})", R"({"t":"🎵 Łódź"})"},
             {"x = 5", std::nullopt},
             {"x = \"{}\"", std::nullopt},
             {R"(x = {"a": )", std::nullopt},
             {"nothing here", std::nullopt},
             {gleboko.c_str(), std::nullopt},
         }) {
        SCOPED_TRACE(std::string(strona).substr(0, 60));
        // Between the marker and the value there may be a colon or an equals sign and any of the
        // blanks shown, line breaks included. Only an object or an array counts: the number 5 and
        // the quoted "{}" give nothing, and so does an object cut off before its end.
        auto wynik = _json_after(strona, "x");
        // This has to stop the row on a mismatch, because the comparison below dereferences
        // oczekiwany whenever wynik holds a value.
        ASSERT_EQ(wynik.has_value(), oczekiwany.has_value());
        if (wynik) {
            EXPECT_EQ(wynik->dump(), *oczekiwany);
        }
    }
}

TEST(Dlugosci, ClockAndIsoDurationsMatchTheWholeText) {
    struct Przypadek {
        const char* tekst;
        // Each text goes to both readers, and no row satisfies both. For the clock, 1:02:03 is
        // 3600 + 120 + 3 = 3723 and 123:45 is 7380 + 45 = 7425, so minutes may pass 59 when no
        // hours are given.
        std::optional<double> zegar, iso;
    };
    for (auto [tekst, zegar, iso] : std::initializer_list<Przypadek>{
             {"5:56", 356.0, std::nullopt},
             {"1:02:03", 3723.0, std::nullopt},
             {"123:45", 7425.0, std::nullopt},
             {"5:6", std::nullopt, std::nullopt},
             {"5:567", std::nullopt, std::nullopt},
             {" 5:56", std::nullopt, std::nullopt},
             {"5:56\n", std::nullopt, std::nullopt},
             {"PT5M56S", std::nullopt, 356.0},
             {"PT1H2M3.5S", std::nullopt, 3723.5},
             {"PT4M", std::nullopt, 240.0},
             {"PT", std::nullopt, std::nullopt},
             {"PT5M56SX", std::nullopt, std::nullopt},
             {"P1DT5M", std::nullopt, std::nullopt},
             {"pt5m", std::nullopt, std::nullopt},
         }) {
        SCOPED_TRACE(tekst);
        // The parts after the first colon need exactly two digits, which rules out 5:6 and 5:567.
        // A leading space or a trailing newline also spoils the match.
        EXPECT_EQ(_clock_s(tekst), zegar);
        // A bare PT has no component and is refused, as are a day part, lower-case letters and
        // anything after the final S. Fractions of a second survive: PT1H2M3.5S is 3723.5.
        EXPECT_EQ(_iso_duration_s(tekst), iso);
    }
}

TEST(HtmlTekst, EntitiesOfEveryFormBecomeUtf8) {
    struct Przypadek {
        const char* html;
        const char* tekst;
    };
    for (auto [html, tekst] : std::initializer_list<Przypadek>{
             {"Rock &amp; Roll &lt;3&gt; &quot;x&quot; &apos;y&#39;", "Rock & Roll <3> \"x\" 'y'"},
             {"Caf&eacute;&nbsp;Del&#233;&#xE9;&#XE9;", "Café\u00a0Delééé"},
             {"A &ndash; B &mdash; C&hellip; &rsquo;&ldquo;&rdquo;&bdquo;", "A – B — C… ’“”„"},
             {"&Lstrok;&oacute;d&zacute; &#150; ok", "Łódź – ok"},
             {"&#xD800;&#0;&#x110000;&#99999999999;", "\uFFFD\uFFFD\uFFFD\uFFFD"},
             {"&#233 no semicolon", "é no semicolon"},
             {"AT&T &unknown; & &amp &#; &#x;", "AT&T &unknown; & &amp &#; &#x;"},
         }) {
        SCOPED_TRACE(html);
        // Code points that cannot exist in UTF-8 text (a surrogate, zero, anything above 10FFFF)
        // each become one U+FFFD. The number 150 gives an en dash, as HTML prescribes. A numeric
        // entity may lack its semicolon, but a named one may not, and unknown names stay as
        // written. A no-break space stays U+00A0 instead of turning into a plain space.
        EXPECT_EQ(html_tekst(html), tekst);
    }
}

TEST(Skrypty, ScriptElementsAreFoundWhateverTheirAttributesLookLike) {
    // The quoted "a>b" must not end the tag early, and <scripts> must not pass for a script
    // element. The other tags vary in case, quoting and blanks around the equals sign.
    const std::string strona =
        "<html><script src='a.js'></script>"
        "<SCRIPT data-x=\"a>b\" TYPE='application/ld+json'>{\"a\":1}</SCRIPT>"
        "<scripts>not one</scripts>"
        "<script type=\"text/javascript\" id=\"dane\">var x = 1;</script>"
        "<script\n  type = \"application/ld+json\" >[2]</script>"
        "<script id=serialized-server-data type=\"application/json\">{\"b\":2}</script>";
    // Bodies come back in page order, picked by type alone; the application/json element is not
    // among them.
    EXPECT_EQ(skrypty_ld_json(strona), (std::vector<std::string>{"{\"a\":1}", "[2]"}));
    EXPECT_EQ(skrypt_o_id(strona, "serialized-server-data"), "{\"b\":2}");
    EXPECT_EQ(skrypt_o_id(strona, "dane"), "var x = 1;");
    EXPECT_EQ(skrypt_o_id(strona, "brak"), std::nullopt);
    // Without a closing tag the body runs to the end of the text.
    EXPECT_EQ(skrypt_o_id("<script id=\"x\">never closed", "x"), "never closed");
}

TEST(Walk, EveryObjectDepthFirstInOrderAMapBeforeItsContents) {
    auto wartosc = json::parse(R"({"a": {"b": {"c": 1}}, "d": [{"e": 1}, [{"f": 1}], 5]})");
    std::vector<std::string> odwiedzone;
    // Every object here has at least one key, and its first key is unique, so that key identifies
    // the visit. The root gives "a", and its contents follow; arrays are passed through down to
    // "f", and the bare 5 triggers no call.
    _walk(wartosc, [&](const json& o) { odwiedzone.push_back(o.begin().key()); });
    EXPECT_EQ(odwiedzone, (std::vector<std::string>{"a", "b", "c", "e", "f"}));
}

TEST(Powtorzenia, RepeatsAndSyntheticIdsIgnoreCaseAndSpaces) {
    // The literal suffix pins both the normalisation and the hash: changing either one changes the
    // ids.
    EXPECT_EQ(_synth_id("text", "artist", "title"), "text:e710e8547370");
    // Outer blanks are dropped before hashing, the no-break space U+00A0 included.
    EXPECT_EQ(_synth_id("text", "  ARTIST ", "Title\u00a0"), "text:e710e8547370");
    EXPECT_EQ(_synth_id("text", "ŁÓDŹ", "Żółw"), "text:0d1b905b6ac8");
    EXPECT_NE(_synth_id("apple", "artist", "title"), _synth_id("text", "artist", "title"));

    // Entry 3 repeats entry 1 once blanks and case are ignored, and 5 repeats 4 only if Ł and ł
    // fold together, beyond ASCII. Entry 2 stays because a shared title is not enough. The first
    // of each group is kept, in the original order.
    auto wynik = _dedupe({{.id = "1", .artist = "A", .title = "X"},
                          {.id = "2", .artist = "B", .title = "X"},
                          {.id = "3", .artist = " a ", .title = "x"},
                          {.id = "4", .artist = "Ł", .title = "Y"},
                          {.id = "5", .artist = "ł", .title = "y"}});
    std::vector<std::string> id;
    for (const auto& u : wynik) id.push_back(u.id);
    EXPECT_EQ(id, (std::vector<std::string>{"1", "2", "4"}));
}

TEST(Pobieranie, FailuresAreTheUsersSentencesOnTheRealAddress) {
    testy::StronyTestowe strony;
    using A = testy::OdpowiedzStrony::Awaria;
    struct Przypadek {
        const char* sciezka;
        testy::OdpowiedzStrony odpowiedz;
        std::string poczatek;  // the whole sentence, or its start where the client's error follows
        RodzajBledu rodzaj;
    };
    const std::string url = "https://www.1001tracklists.com";
    // A 404 and an oversized page are niepoprawne; 403, 429, 503 and network failures are
    // zrodlo_niedostepne. MAKS_STRONA + 1 is the smallest body that must be refused.
    for (const auto& [sciezka, odpowiedz, poczatek, rodzaj] : std::vector<Przypadek>{
             {"/403",
              {.status = 403},
              "źródło blokuje automatyczne pobieranie (HTTP 403, zapewne Cloudflare) — otwórz " + url +
                  "/403 w przeglądarce i wklej tracklistę jako tekst",
              RodzajBledu::zrodlo_niedostepne},
             {"/404",
              {.status = 404},
              "nie udało się pobrać strony (HTTP 404): " + url + "/404",
              RodzajBledu::niepoprawne},
             {"/429",
              {.status = 429},
              "nie udało się pobrać strony (HTTP 429): " + url + "/429",
              RodzajBledu::zrodlo_niedostepne},
             {"/503",
              {.status = 503},
              "nie udało się pobrać strony (HTTP 503): " + url + "/503",
              RodzajBledu::zrodlo_niedostepne},
             {"/cisza",
              {.awaria = A::cisza},
              "błąd sieci przy pobieraniu " + url + "/cisza: ",
              RodzajBledu::zrodlo_niedostepne},
             {"/obciete",
              {.cialo = std::string(100000, 'x'), .awaria = A::obciete},
              "błąd sieci przy pobieraniu " + url + "/obciete: ",
              RodzajBledu::zrodlo_niedostepne},
             {"/ogromna",
              {.cialo = std::string(MAKS_STRONA + 1, 'x')},
              "strona " + url +
                  "/ogromna jest za duża (ponad 16 MB) — otwórz ją w przeglądarce i wklej tracklistę jako tekst",
              RodzajBledu::niepoprawne},
         }) {
        SCOPED_TRACE(sciezka);
        strony.ustaw(std::string("/www.1001tracklists.com") + sciezka, odpowiedz);
        // A fresh object for each row keeps the longer limit set below from reaching the next one.
        auto hosty = strony.hosty();
        // Moving 16 MB on a busy machine may take longer than the short
        // time-out the stand-in's silent pages need.
        if (odpowiedz.cialo.size() > MAKS_STRONA) hosty.limit_s_maks = 30;
        try {
            _fetch(hosty, hosty.adres(Usluga::tysiac, sciezka));
            ADD_FAILURE() << "no failure";
        } catch (const BladImportu& e) {
            if (poczatek.ends_with(": ")) {
                EXPECT_TRUE(e.detail.starts_with(poczatek)) << e.detail;
                // The client's own wording is not fixed here, only that some text follows the
                // colon.
                EXPECT_GT(e.detail.size(), poczatek.size());
            } else {
                EXPECT_EQ(e.detail, poczatek);
            }
            EXPECT_EQ(e.rodzaj, rodzaj);
        }
    }
}

TEST(Pobieranie, TheBodyIsValidUtf8InTheCharsetTheAnswerNames) {
    testy::StronyTestowe strony;
    std::string naglowek;
    strony.ustaw("/music.apple.com/ua", [&](const httplib::Request& r) {
        // The handler stores what it received, so naglowek is meaningful only after _fetch has
        // returned.
        naglowek = r.get_header_value("User-Agent") + "|" + r.get_header_value("Accept-Language");
        return testy::OdpowiedzStrony{.cialo = "ok"};
    });
    auto z = strony.hosty();
    EXPECT_EQ(_fetch(z, z.adres(Usluga::apple, "/ua"), {{"Accept-Language", "pl"}}), "ok");
    EXPECT_EQ(naglowek, std::string(USER_AGENT) + "|pl");

    struct Przypadek {
        const char* typ;
        std::string cialo, tekst;
    };
    // The charset name is accepted in any case and in quotes. A missing or unknown charset leaves
    // the body to be read as UTF-8. Bytes that cannot be decoded become U+FFFD: 0x81 has no
    // character in windows-1250, and the cut sequence E2 82 gives two, one for each byte.
    for (const auto& [typ, cialo, tekst] : std::vector<Przypadek>{
             {"text/html; charset=windows-1250", "\xB3\xF3\x64\x9F \x96 \x81", "łódź – \uFFFD"},
             {"text/html; Charset=\"ISO-8859-2\"", "\xA3\xF3\x64\xBC", "Łódź"},
             {"text/html;charset=iso-8859-1", "Caf\xE9", "Café"},
             {"text/html", "Art\xFFist \xC5\x81\xC3", "Art\uFFFDist Ł\uFFFD"},
             {"application/json; charset=utf-8", "{\"a\":\"\xE2\x82\"}", "{\"a\":\"\uFFFD\uFFFD\"}"},
             {"text/html; charset=no-such-charset", "Łódź", "Łódź"},
         }) {
        SCOPED_TRACE(typ);
        // All rows use the same path, so each registration has to replace the one before it.
        strony.ustaw("/music.apple.com/strona", cialo, typ);
        EXPECT_EQ(_fetch(z, z.adres(Usluga::apple, "/strona")), tekst);
    }
}

}  // namespace
}  // namespace korvana::playlisty
