#pragma once
#include <filesystem>

namespace korvana::web {

// Background services started by serve: restores the download queue, starts
// the watch folder and the wishlist seeker. Returns the number of downloads
// that resume.
int uruchom_uslugi_tla(const std::filesystem::path& folder);
void zatrzymaj_uslugi_tla();
// Shutdown has begun: long work in requests and in the background stops at
// its next step, so the server's last requests end within seconds.
void przerwij_prace();

}  // namespace korvana::web
