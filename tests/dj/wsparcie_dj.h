#pragma once
#include <filesystem>
#include <pugixml.hpp>
#include <string>
#include <vector>

namespace korvana::testy {

// The document parsed as any reader would; fails the test when it is not XML.
pugi::xml_document xml(const std::string& tekst);

// A committed fixture file or folder under tests/fixtures.
std::filesystem::path fixture(const std::string& nazwa);

// Track paths of a crate, read chunk by chunk as DJ software does (unknown
// chunks skipped by their length, containers read recursively).
std::vector<std::string> sciezki_skrzynki(const std::string& bajty);

}  // namespace korvana::testy
