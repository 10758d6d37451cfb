#pragma once
#include <filesystem>
#include <optional>
#include <string>

#include "korvana/wspolne/json.h"

namespace korvana::config {

// ~/.korvana, from $HOME at the time of the call.
std::filesystem::path STATE_DIR();
std::filesystem::path CONFIG_PATH();

// The six settings and their defaults.
const json& DEFAULTS();
inline constexpr const char* SECRET_KEYS[] = {"slskd_api_key"};

json load();                                 // defaults overlaid with the file; no environment
json get(const std::string& klucz);          // KORVANA_<KEY> wins when set and non-empty (always text)
json save(const json& wartosci);             // merges known keys, writes 0600, returns the stored map
json masked(const std::optional<json>& wartosci = std::nullopt);

// Text view of a setting (a boolean or number as its JSON text).
std::string tekst(const std::string& klucz);
// A setting read as a boolean: JSON true, or an override such as "1", "true", "tak".
bool jako_bool(const std::string& klucz);

// The setting `downloads_root` with "~" expanded, made absolute; not created.
std::filesystem::path downloads_root();

}  // namespace korvana::config
