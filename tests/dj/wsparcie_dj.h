#pragma once
#include <httplib.h>

#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "korvana/wspolne/json.h"

namespace korvana::testy {

// The document parsed as any reader would; fails the test when it is not XML.
pugi::xml_document xml(const std::string& tekst);

// A time as the export writes it: three decimals.
std::string trzy_miejsca(double x);
// The JSON answer; null when there was none.
json odpowiedz(const httplib::Result& r);

// A committed fixture file or folder under tests/fixtures.
std::filesystem::path fixture(const std::string& nazwa);

// Track paths of a crate, read chunk by chunk as DJ software does (unknown
// chunks skipped by their length, containers read recursively).
std::vector<std::string> sciezki_skrzynki(const std::string& bajty);

}  // namespace korvana::testy
