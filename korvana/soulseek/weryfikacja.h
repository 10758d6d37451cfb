#pragma once
// Three gates a fetched file passes before it counts as downloaded: it decodes
// whole (integrity), it is the wanted recording (identity against a preview),
// and its sound is not a lossy file dressed as lossless (quality).
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "korvana/playlisty/track.h"
#include "korvana/soulseek/porownanie.h"
#include "korvana/soulseek/slskd.h"

namespace korvana::soulseek {

struct Check {
    std::string name;  // Polish
    bool passed = true;
    bool critical = false;  // a failure fails the whole result
    std::string detail;
};

struct VerifyResult {
    std::string path;
    std::vector<Check> checks;

    bool ok() const;
    // "{name}: {detail}" of every check that did not pass.
    std::vector<std::string> reasons() const;
    // "✅ name" / "❌ name", then one line per check with ✓, ✗ (critical) or ⚠.
    std::string format() const;
};

// A decoder that cannot run is "could not check", a warning and never "damaged".
Check integrity(const std::filesystem::path& plik);
Check identity(const ZrodlaPodgladu& z, const std::filesystem::path& plik, const std::optional<playlisty::Track>& utwor);
Check sound_quality(const std::filesystem::path& plik);
VerifyResult verify_download(const ZrodlaPodgladu& z, const std::filesystem::path& plik,
                             const std::optional<playlisty::Track>& utwor);

// The best-ranked hit from a peer not tried yet.
std::optional<SearchHit> next_source(const std::vector<SearchHit>& hits, const std::set<std::string>& wyprobowani,
                                     std::optional<double> dlugosc_s);

}  // namespace korvana::soulseek
