/*
 * Checks how a Rekordbox Location becomes a path and how an XML file is read as a stream of
 * elements. czytaj hands each element to a callback, with a second call when a non-empty one
 * closes, and _zdarzenia collects these calls so that a whole document can be compared at once. An
 * unreadable or missing file ends in a Blad whose kind tells the two apart.
 */
#include "korvana/dj/rb_xml.h"

#include <gtest/gtest.h>

#include <vector>

#include "korvana/wspolne/bledy.h"
#include "tests/wsparcie/katalog_testowy.h"

namespace korvana::rbxml {
namespace {

TEST(LocationRekordboxa, SciezkaZLocation) {
    // The host is dropped whatever its name. After "localhost" a bare "#" or "?" belongs to the
    // file name, while for "serwer" the part from "?" on is cut off. The slash before a drive
    // letter goes, so "/C:/x.mp3" becomes "C:/x.mp3". A plain path without a scheme is
    // percent-decoded as well.
    const struct {
        const char* location;
        const char* sciezka;
    } przypadki[] = {
        {"file://localhost/Users/dj/A%20B.mp3", "/Users/dj/A B.mp3"},
        {"file:///Users/dj/A%20B.mp3", "/Users/dj/A B.mp3"},
        {"file://localhost/m/Hash#1 ?.mp3", "/m/Hash#1 ?.mp3"},  // unencoded, kept
        {"file://localhost/m/%23%3F.mp3", "/m/#?.mp3"},
        {"file://localhost/m/Za%C5%BC%C3%B3%C5%82%C4%87.flac", "/m/Zażółć.flac"},
        {"file://localhost/m/100%.mp3", "/m/100%.mp3"},  // a lone "%" stays
        {"file://serwer/udzial/a.mp3?x#y", "/udzial/a.mp3"},
        {"file:/m/a%20b.mp3", "/m/a b.mp3"},
        {"/m/a%20b.mp3", "/m/a b.mp3"},
        {"file://localhost/C:/Music/PioneerDJ/Demo%20Tracks/Demo%20Track%201.mp3",
         "C:/Music/PioneerDJ/Demo Tracks/Demo Track 1.mp3"},
        {"file://localhost/D:/Music/x.mp3", "D:/Music/x.mp3"},
        {"file:///C:/x.mp3", "C:/x.mp3"},
        {"", ""},
    };
    for (const auto& p : przypadki) EXPECT_EQ(_sciezka_z_location(p.location), p.sciezka) << p.location;
}

// Holds its own copies of the fields, so events can be compared after czytaj has returned.
struct Zdarzenie {
    std::string nazwa;
    int glebokosc;
    bool pusty, koniec;
    std::map<std::string, std::string> atrybuty;
    bool operator==(const Zdarzenie&) const = default;
};

std::vector<Zdarzenie> _zdarzenia(const std::filesystem::path& plik) {
    std::vector<Zdarzenie> z;
    czytaj(plik, [&](const Element& e) {
        z.push_back({std::string(e.nazwa), e.glebokosc, e.pusty, e.koniec, e.atrybuty});
    });
    return z;
}

TEST(CzytnikXml, ElementyZAtrybutamiGlebokosciaIKoncami) {
    testy::KatalogTestowy kat;
    testy::zapisz_tekst(kat / "a.xml",
                        "<?xml version=\"1.0\"?><R><T Name=\"a &amp; b\" X=\"&#x142;\"><P/></T></R>");
    // Depth counts from 0 at the root. "R" and "T" report a start and an end at the same depth,
    // the end without attributes. "<P/>" gives a single event marked empty, so code that tracks
    // nesting must not wait for its end.
    const std::vector<Zdarzenie> oczekiwane{
        {"R", 0, false, false, {}},
        {"T", 1, false, false, {{"Name", "a & b"}, {"X", "ł"}}},
        {"P", 2, true, false, {}},
        {"T", 1, false, true, {}},
        {"R", 0, false, true, {}},
    };
    EXPECT_EQ(_zdarzenia(kat / "a.xml"), oczekiwane);
}

TEST(CzytnikXml, ZlyPlikToBladZKomunikatem) {
    testy::KatalogTestowy kat;
    const struct {
        const char* tresc;
        RodzajBledu rodzaj;
    } przypadki[] = {
        {"<R><T></R>", RodzajBledu::niepoprawne},
        {"to nie XML", RodzajBledu::niepoprawne},
        {"", RodzajBledu::niepoprawne},
        {"<R a=\"1\" a=\"2\"/>", RodzajBledu::niepoprawne},
    };
    for (const auto& p : przypadki) {
        testy::zapisz_tekst(kat / "z.xml", p.tresc);
        try {
            _zdarzenia(kat / "z.xml");
            // Reached when nothing was thrown, which would mean the bad text was accepted.
            ADD_FAILURE() << p.tresc;
        } catch (const Blad& b) {
            EXPECT_EQ(b.rodzaj, p.rodzaj);
            EXPECT_TRUE(b.detail.starts_with("to nie jest poprawny XML rekordboxa: ")) << b.detail;
            // More than three characters must follow the fixed prefix, so the message has to carry
            // a reason.
            EXPECT_GT(b.detail.size(), std::string("to nie jest poprawny XML rekordboxa: ").size() + 3);
        }
    }
    try {
        _zdarzenia(kat / "brak.xml");
        ADD_FAILURE();
    } catch (const Blad& b) {
        // A missing file has its own kind and is named in the message, so it cannot be mistaken
        // for bad XML.
        EXPECT_EQ(b.rodzaj, RodzajBledu::nie_znaleziono);
        EXPECT_NE(b.detail.find("brak.xml"), std::string::npos);
    }
}

// Ten levels of ten references: expanded, the name alone would be 10^9 bytes.
TEST(CzytnikXml, EncjeNigdyNieSaRozwijane) {
    testy::KatalogTestowy kat;
    std::string dtd = "<!DOCTYPE R [<!ENTITY l0 \"hahahahaha\">";
    // Each entity refers ten times to the one before it, down to the literal l0, so the text grows
    // tenfold per level if expanded.
    for (int i = 1; i <= 9; ++i) {
        dtd += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) dtd += "&l" + std::to_string(i - 1) + ";";
        dtd += "\">";
    }
    dtd += "]>";
    for (const std::string cialo : {"<R><T Name=\"&l9;\"/></R>", "<R><T>&l9;</T></R>"}) {
        testy::zapisz_tekst(kat / "bomba.xml", "<?xml version=\"1.0\"?>" + dtd + cialo);
        std::size_t najdluzszy = 0;
        try {
            czytaj(kat / "bomba.xml", [&](const Element& e) {
                for (const auto& [k, w] : e.atrybuty) najdluzszy = std::max(najdluzszy, w.size());
            });
        } catch (const Blad& b) {
            // Two outcomes are accepted: the document is refused as invalid, or it is read with
            // the reference left unexpanded. In both no attribute value may reach 1000 bytes.
            EXPECT_EQ(b.rodzaj, RodzajBledu::niepoprawne) << b.detail;
        }
        EXPECT_LT(najdluzszy, 1000u) << cialo;
    }
}

}  // namespace
}  // namespace korvana::rbxml
