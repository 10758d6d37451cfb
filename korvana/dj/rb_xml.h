#pragma once
// The one reader of collection XML files: streaming, so a collection of tens
// of thousands of tracks is never held as a tree; entities declared in a DTD
// are never expanded and nothing is fetched from the network.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace korvana::rbxml {

// The most of a collection XML an upload may bring.
inline constexpr std::size_t MAKS_BAJTOW = 67108864;
inline constexpr const char* ZA_DUZY = "plik XML jest za duży (limit 64 MB)";

struct Element {
    std::string_view nazwa;
    const std::map<std::string, std::string>& atrybuty;  // empty on an end
    int glebokosc = 0;  // the root is at 0
    bool pusty = false;   // <X/>: no end event follows
    bool koniec = false;  // </X>
};

// Calls `na_element` for every element start and end, in document order.
// Malformed XML: Blad niepoprawne "to nie jest poprawny XML rekordboxa: {parser's message}";
// a missing file: nie_znaleziono; an unreadable one: niepoprawne.
void czytaj(const std::filesystem::path& plik, const std::function<void(const Element&)>& na_element);

// A track's Location as a path: "file://localhost/x" and "file:///x" give
// "/x", any other file: URL its path part, a value without scheme itself;
// then percent-decoded. The prefix is cut as plain text, so an unencoded "#"
// or "?" in a name stays. A Windows drive ("/C:/...") loses the leading slash.
std::string _sciezka_z_location(std::string_view location);

}  // namespace korvana::rbxml
