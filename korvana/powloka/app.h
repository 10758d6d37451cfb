#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace korvana::app {

inline constexpr int PORT_DOMYSLNY = 8756;

// The preferred port when it can be bound, else one the system picks.
int _wolny_port(int preferowany = PORT_DOMYSLNY);
// KORVANA_PORT: nullopt when unset; throws std::invalid_argument with a
// Polish sentence when it is not a whole number in 1..65535.
std::optional<int> port_ze_srodowiska();
// The saved library folder when it exists, else ~/Music, ~/Muzyka, ~.
std::filesystem::path _folder_biblioteki();
// When the saved folder (or KORVANA_LIBRARY_FOLDER) names no existing folder:
// the sentence saying so and that `uzywany` serves instead.
std::optional<std::string> uwaga_o_folderze(const std::filesystem::path& uzywany);

std::string splash_html(const std::string& url);
// Writes the splash page to ~/.korvana/start.html and opens it.
void _otworz_splash(const std::string& url);
// Polls {url}/api/status until it answers or `limit_s` passes, then opens url.
void _otworz_gdy_odpowie(const std::string& url, double limit_s = 20.0);

}  // namespace korvana::app
