/*
 * Streams a collection XML through libxml2's pull reader and turns track Location values into
 * paths. The reader sits on a descriptor opened here; each node it stops at becomes an Element
 * handed to the caller's callback, while a structured error handler writes the first error into an
 * optional that the loop checks after each node. An Element only borrows its name and attributes
 * from the loop, so a callback that wants to keep them must copy them. The Location conversion is
 * independent of the reader and works on plain text.
 */
#include "korvana/dj/rb_xml.h"

#include <fcntl.h>
#include <libxml/xmlreader.h>
#include <unistd.h>

#include <cctype>
#include <memory>
#include <optional>

#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::rbxml {

namespace fs = std::filesystem;

namespace {

// Owns the descriptor, because libxml2 does not close one given to xmlReaderForFd. It is declared
// before the reader in czytaj, so it is destroyed after it.
struct Deskryptor {
    int fd;
    ~Deskryptor() {
        if (fd >= 0) ::close(fd);
    }
};

struct Czytnik {
    xmlTextReaderPtr r;
    ~Czytnik() { xmlFreeTextReader(r); }
};

std::string _tekst(const xmlChar* t) { return t ? reinterpret_cast<const char*>(t) : ""; }

// The first error the parser reports is the one the user can act on.
void _zapisz_blad(void* cel, const xmlError* blad) {
    // cel is the address of the optional that czytaj registers together with the handler.
    auto& komunikat = *static_cast<std::optional<std::string>*>(cel);
    if (komunikat || !blad || blad->level < XML_ERR_ERROR) return;
    std::string m = przytnij(blad->message ? blad->message : "nieznany błąd");
    if (blad->line > 0) m += " (wiersz " + std::to_string(blad->line) + ")";
    komunikat = std::move(m);
}

// Gives syntax errors, reader failures and a document without elements the same kind and the same
// opening words.
[[noreturn]] void _zle(const std::string& komunikat) {
    throw Blad(RodzajBledu::niepoprawne, "to nie jest poprawny XML rekordboxa: " + komunikat);
}

}  // namespace

// Elements are delivered before the rest of the document has been checked, so the callback may
// already have seen many of them when this throws. A caller must discard what it gathered in that
// case. An exception from the callback itself passes through, and both owners still release their
// resources.
void czytaj(const fs::path& plik, const std::function<void(const Element&)>& na_element) {
    std::error_code ec;
    if (!fs::is_regular_file(plik, ec))
        throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiego pliku: " + plik.string());
    // Opened by us, not by the parser, which would read the name as a URI.
    Deskryptor fd{::open(plik.c_str(), O_RDONLY | O_CLOEXEC)};
    if (fd.fd < 0) throw Blad(RodzajBledu::niepoprawne, "nie mogę odczytać pliku: " + plik.string());
    // No NOENT, DTDLOAD or DTDATTR: entity references stay references.
    const int opcje = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_NOCDATA;
    Czytnik c{xmlReaderForFd(fd.fd, nullptr, nullptr, opcje)};
    if (!c.r) throw Blad(RodzajBledu::niepoprawne, "nie mogę odczytać pliku: " + plik.string());
    std::optional<std::string> blad;
    xmlTextReaderSetStructuredErrorHandler(
        c.r, [](void* cel, xmlErrorPtr e) { _zapisz_blad(cel, e); }, &blad);

    std::map<std::string, std::string> atrybuty;
    const std::map<std::string, std::string> brak;
    bool byl_element = false;
    int wynik;
    // Read gives 1 for a node, 0 at the end and a negative value on failure; the last value is
    // judged after the loop.
    while ((wynik = xmlTextReaderRead(c.r)) == 1) {
        const int typ = xmlTextReaderNodeType(c.r);
        const int glebokosc = xmlTextReaderDepth(c.r);
        const std::string nazwa = _tekst(xmlTextReaderConstLocalName(c.r));
        if (typ == XML_READER_TYPE_ELEMENT) {
            byl_element = true;
            // Asked before moving to the attributes: with the cursor on an attribute the answer
            // would be no even for <X/>.
            const bool pusty = xmlTextReaderIsEmptyElement(c.r) == 1;
            // One map serves all elements, so its contents last only until the next start element.
            atrybuty.clear();
            while (xmlTextReaderMoveToNextAttribute(c.r) == 1) {
                // This call returns an allocated copy that must be freed, unlike the Const
                // variants, whose strings belong to the reader.
                xmlChar* w = xmlTextReaderValue(c.r);
                atrybuty[_tekst(xmlTextReaderConstLocalName(c.r))] = _tekst(w);
                xmlFree(w);
            }
            xmlTextReaderMoveToElement(c.r);
            na_element(Element{nazwa, atrybuty, glebokosc, pusty, false});
        } else if (typ == XML_READER_TYPE_END_ELEMENT) {
            na_element(Element{nazwa, brak, glebokosc, false, true});
        }
        // The reader can carry on past a recoverable error, so its return value alone would not
        // stop the loop.
        if (blad) break;
    }
    // The parser's own message goes first because it says more than the general one below.
    if (blad) _zle(*blad);
    if (wynik < 0) _zle("błąd składni");
    if (!byl_element) _zle("brak elementu głównego");
}

std::string _sciezka_z_location(std::string_view location) {
    std::string_view s = location;
    std::string sciezka;
    if (s.starts_with("file://localhost/")) {
        // The length counted leaves out the final slash, so the path keeps its leading one.
        sciezka = s.substr(std::string_view("file://localhost").size());
    } else if (s.starts_with("file:///")) {
        sciezka = s.substr(std::string_view("file://").size());
    } else if (s.starts_with("file:")) {
        // A URL: the authority goes, the path ends at a query or fragment.
        std::string_view r = s.substr(5);
        // "//host/x" becomes "/x"; an authority with no slash after it leaves an empty path.
        if (r.starts_with("//")) {
            r.remove_prefix(2);
            const auto ukosnik = r.find('/');
            r = ukosnik == r.npos ? std::string_view{} : r.substr(ukosnik);
        }
        sciezka = r.substr(0, r.find_first_of("?#"));
    } else {
        sciezka = s;
    }
    // Decoding comes after the query and fragment are cut, so an encoded "%23" in a name turns
    // into "#" without ending the path.
    sciezka = odkoduj_procentowo(sciezka);
    // A drive is one letter and a colon, followed by the end or a slash of either kind: "C:" and
    // "C:/x" count, "C:x" does not.
    const auto dysk = [&](std::size_t i) {
        return sciezka.size() > i + 1 && std::isalpha(static_cast<unsigned char>(sciezka[i])) && sciezka[i + 1] == ':' &&
               (sciezka.size() == i + 2 || sciezka[i + 2] == '/' || sciezka[i + 2] == '\\');
    };
    if (sciezka.starts_with('/') && dysk(1)) sciezka.erase(0, 1);
    return sciezka;
}

}  // namespace korvana::rbxml
