#pragma once
// A stand-in for the download daemon's release server: the latest release's
// record with one archive per platform and its published digest, the download
// address redirecting to the file host as the real one does. Archives are
// built here, entry by entry, so a test can make them as bad as it needs.
#include <string>
#include <vector>

#include "tests/wsparcie/strony_testowe.h"

namespace korvana::testy {

struct WpisZip {
    std::string nazwa;
    std::string tresc;
    bool dowiazanie = false;  // a symbolic link whose target is `tresc`
};

// ZIP bytes holding the entries in order.
std::string zbuduj_zip(const std::vector<WpisZip>& wpisy);

// Serves `archiwum` as this machine's release asset of version "0.22.1",
// publishing `skrot` as its digest ("" = the archive's true SHA-256).
void wystaw_wydanie(StronyTestowe& strony, const std::string& archiwum, std::string skrot = {});

}  // namespace korvana::testy
