#pragma once
#include <filesystem>
#include <stop_token>

namespace korvana::web {

struct Kontekst;

// Background services of the context started by serve: restores the download
// queue, starts the watch folder and the wishlist seeker. Returns the number
// of downloads that resume. `z_obserwatorem` false leaves the watch folder
// off (tests whose clock counts the waits of the other services).
int uruchom_uslugi_tla(Kontekst& k, bool z_obserwatorem = true);
void zatrzymaj_uslugi_tla(Kontekst& k);
// Shutdown has begun: long work in requests and in the background stops at
// its next step, so the server's last requests end within seconds.
void przerwij_prace(Kontekst& k);

// Temporary files left by writes that were killed midway, in the state
// folder, the cache, the library tree (trash folders, exports) and the Serato
// crate folder. Walks the whole library, so serve runs it on a thread of its own.
void usun_porzucone_zapisy(const std::filesystem::path& biblioteka, std::stop_token stop = {});

}  // namespace korvana::web
