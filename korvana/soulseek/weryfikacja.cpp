/*
 * Runs three checks on a fetched file and reports them as one result. verify_download calls
 * integrity, identity and sound_quality in turn; a decoder error inside one becomes a failed but
 * non-critical Check, so the others still run. VerifyResult stores only the list and works out
 * success, reasons and display text from it on request. next_source stands apart and picks another
 * hit to fetch, skipping peers already tried.
 */
#include "korvana/soulseek/weryfikacja.h"

#include <cstdio>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/integralnosc.h"
#include "korvana/analiza/quality.h"

namespace korvana::soulseek {

namespace fs = std::filesystem;

namespace {

// Callers pair this text with passed = false and critical = false, which format() shows as ⚠ and
// ok() lets through.
std::string nie_sprawdzono(const std::exception& e) { return std::string("nie udało się sprawdzić: ") + e.what(); }

}  // namespace

// Warnings do not count, and an empty list is a success.
bool VerifyResult::ok() const {
    for (const auto& c : checks)
        if (c.critical && !c.passed) return false;
    return true;
}

std::vector<std::string> VerifyResult::reasons() const {
    std::vector<std::string> w;
    for (const auto& c : checks)
        if (!c.passed) w.push_back(c.name + ": " + c.detail);
    return w;
}

std::string VerifyResult::format() const {
    std::string w = (ok() ? "✅ " : "❌ ") + fs::path(path).filename().string();
    for (const auto& c : checks)
        w += "\n    " + std::string(c.passed ? "✓" : c.critical ? "✗" : "⚠") + " " + c.name + ": " + c.detail;
    return w;
}

Check integrity(const fs::path& plik) {
    Check c{.name = "integralność", .critical = true};
    try {
        const auto wynik = integralnosc::zbadaj(plik);
        c.passed = wynik.ok;
        c.detail = wynik.opis;
    } catch (const dekoder::BladDekodera& e) {
        // Replaces the whole Check, since critical was set to true at the start and would
        // otherwise turn an unchecked file into a failed one.
        c = {.name = "integralność", .passed = false, .critical = false, .detail = nie_sprawdzono(e)};
    }
    return c;
}

Check identity(const ZrodlaPodgladu& z, const fs::path& plik, const std::optional<playlisty::Track>& utwor) {
    Check c{.name = "tożsamość"};
    // With neither an id nor a preview address there is nothing to compare against; the check
    // keeps its default of passed.
    if (!utwor || (utwor->id.empty() && utwor->preview_url.empty())) {
        c.detail = "brak utworu odniesienia — pominięto";
        return c;
    }
    std::optional<MatchResult> wynik;
    try {
        wynik = verify_track(z, plik, *utwor);
    } catch (const dekoder::BladDekodera& e) {
        return {.name = c.name, .passed = false, .critical = false, .detail = nie_sprawdzono(e)};
    }
    if (!wynik) {
        c.detail = "brak preview do porównania — pominięto";
        return c;
    }
    // Only "mismatch" fails, and then critically. "uncertain" passes, with the request for a
    // manual check left to the detail text.
    const bool rozny = wynik->verdict == "mismatch";
    c.passed = !rozny;
    c.critical = rozny;
    const char* tekst = wynik->verdict == "match"       ? "potwierdzony właściwy utwór"
                        : wynik->verdict == "uncertain" ? "niejednoznaczny — sprawdź ręcznie"
                                                        : "to NIE ten utwór — odrzuć";
    char b[160];
    std::snprintf(b, sizeof b, "%s (podobieństwo %.2f)", tekst, wynik->score);
    c.detail = b;
    return c;
}

Check sound_quality(const fs::path& plik) {
    Check c{.name = "jakość"};
    try {
        const auto r = quality::analyze(plik);
        c.passed = r.grade != "bad";
        c.critical = !c.passed;
        char b[64];
        // A cutoff of 16000 Hz is shown as "16.0 kHz — ", followed by the analyser's verdict.
        std::snprintf(b, sizeof b, "%.1f kHz — ", r.cutoff_hz / 1000.0);
        c.detail = b + r.verdict;
    } catch (const std::exception& e) {
        c = {.name = c.name, .passed = false, .critical = false, .detail = nie_sprawdzono(e)};
    }
    return c;
}

VerifyResult verify_download(const ZrodlaPodgladu& z, const fs::path& plik, const std::optional<playlisty::Track>& utwor) {
    // Braced lists are evaluated left to right, so this is both the running order and the order of
    // lines in the report.
    return {.path = plik.string(), .checks = {integrity(plik), identity(z, plik, utwor), sound_quality(plik)}};
}

std::optional<SearchHit> next_source(const std::vector<SearchHit>& hits, const std::set<std::string>& wyprobowani,
                                     std::optional<double> dlugosc_s) {
    // rank takes its list by value, so the caller's hits stay in place. A tried peer is skipped
    // with all of its files.
    for (auto& h : SlskdClient::rank(hits, dlugosc_s))
        if (!wyprobowani.contains(h.username)) return h;
    return std::nullopt;
}

}  // namespace korvana::soulseek
