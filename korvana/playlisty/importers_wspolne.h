#pragma once
// What every web playlist reader shares: the page fetch with its header,
// time-out and failure sentences, JSON found inside pages, HTML text,
// lengths, repeats and synthetic ids.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "korvana/playlisty/hosty.h"
#include "korvana/playlisty/track.h"
#include "korvana/wspolne/json.h"

namespace korvana::playlisty {

inline constexpr std::string_view USER_AGENT =
    "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0 "
    "Safari/537.36";
inline constexpr double TIMEOUT = 15.0;
// No page or answer we read is anywhere near this; a page that never ends is cut here.
inline constexpr std::size_t MAKS_STRONA = 16u << 20;

using Naglowki = std::vector<std::pair<std::string, std::string>>;

// GET `adres` (already built by `Hosty`) with the module header and any extra
// headers. Returns the body as valid UTF-8 (the charset the answer names,
// UTF-8 otherwise; invalid bytes replaced). Fails with BladImportu carrying
// the user's sentence: a network failure, 403, 429 and 5xx are
// `zrodlo_niedostepne` (the link is fine, the service would not answer);
// other statuses and a page over MAKS_STRONA are `niepoprawne`.
std::string _fetch(const Hosty& hosty, const std::string& adres, const Naglowki& dodatkowe = {});

// Path and query of a pasted link of `usluga` (to be fetched with
// `Hosty::adres` on the same service); fails with a sentence naming the
// service (`nazwa`) when the link is not on its host ("www." optional).
std::string sciezka_linku(Usluga usluga, std::string_view link, std::string_view nazwa);

// `tekst` in the named charset (any iconv knows) as UTF-8; an invalid
// sequence becomes U+FFFD and `krok` bytes are skipped (2 for UTF-16).
// Nothing when iconv does not know the charset.
std::optional<std::string> z_kodowania(std::string_view tekst, const std::string& kodowanie, std::size_t krok = 1);

// Valid UTF-8: every byte that is not part of a valid sequence becomes U+FFFD.
std::string poprawny_utf8(std::string_view tekst);

// Repeats removed (artist and title compared lower-cased and trimmed), first kept, order kept.
std::vector<Track> _dedupe(std::vector<Track> utwory);
// "PT5M56S" → 356; the whole text must match; otherwise nothing.
std::optional<double> _iso_duration_s(std::string_view tekst);
// "5:56" or "1:02:03" (seconds exactly two digits); otherwise nothing.
std::optional<double> _clock_s(std::string_view tekst);
// Every object of `wartosc`, depth first in document order, a map before its contents.
void _walk(const json& wartosc, const std::function<void(const json&)>& gosc);
// The JSON value (object or array) after the first `znacznik` in `tekst`,
// ignoring what follows it; nothing when absent or malformed.
std::optional<json> _json_after(std::string_view tekst, std::string_view znacznik);
// "{zrodlo}:{first 12 hex digits of MD5 of "{zrodlo}:{artist}:{title}"}", lower-cased and trimmed.
std::string _synth_id(std::string_view zrodlo, std::string_view artist, std::string_view title);

// HTML: entities decoded (named, decimal, hex), as UTF-8.
std::string html_tekst(std::string_view html);
// Contents of every <script type="application/ld+json"> element, in page order.
std::vector<std::string> skrypty_ld_json(std::string_view strona);
// Content of the first <script ... id="{id}" ...> element; nothing when absent.
std::optional<std::string> skrypt_o_id(std::string_view strona, std::string_view id);

// A string field of a JSON object, or empty.
std::string tekst_z(const json& obiekt, const char* klucz);

// The artist and title of one tracklist line, or nothing when it has no recognisable separator.
std::optional<std::pair<std::string, std::string>> split_artist_title(std::string_view linia);

}  // namespace korvana::playlisty
