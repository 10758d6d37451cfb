// The daemon's REST calls: reachability, one paced search, the search ladder,
// enqueueing and the transfer list.
#include "korvana/soulseek/slskd.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <set>

#include "korvana/powloka/config.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/json_typy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::soulseek {

namespace {

constexpr double PROBE_TIMEOUT_S = 5.0;
constexpr double CALL_TIMEOUT_S = 10.0;
constexpr double RESPONSES_TIMEOUT_S = 20.0;

const char* const OFFLINE_POST =
    "slskd stracił połączenie z siecią Soulseek — poczekaj chwilę (serwer odcina za zbyt częste wyszukiwania) i "
    "spróbuj ponownie";
const char* const OFFLINE_LADDER = "slskd wypadł z sieci Soulseek podczas wyszukiwania — poczekaj chwilę i spróbuj ponownie";

bool _starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// The endpoint paths start with "/", so a base left with its own trailing slash would give
// "//api". Several slashes in a row are all removed.
std::string _without_trailing_slash(std::string s) {
    while (!s.empty() && s.back() == '/') s.pop_back();
    return s;
}

// The daemon's error bodies are bare JSON strings, or empty, or plain text.
std::string _error_text(const std::string& cialo) {
    // JSON is tried first so that a quoted sentence loses its quotes and escapes; a body that does
    // not parse, or parses to something other than a string, is shown as text. An empty result
    // makes _error leave out the detail.
    const json j = parsuj(cialo);
    std::string tekst = !j.is_discarded() && j.is_string() ? j.get<std::string>() : przytnij(cialo);
    return pierwsze_znaki(tekst, 300);
}

double _round1(double x) { return std::round(x * 10.0) / 10.0; }

// A missing or non-finite number is absent, not zero, so each caller picks its own default. The
// cast drops the fraction: 7.9 becomes 7. Infinity and NaN must be stopped before it, because
// converting them to an integer is undefined.
std::optional<long long> _integer(const json& j, const char* klucz) {
    const auto v = liczba_pola(j, klucz);
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return static_cast<long long>(*v);
}

// The peer's name, slot, speed and queue come from the response object, which all its files share;
// the path, size, bit rate and length come from the file. A negative size is raised to 0.
SearchHit _hit(const json& odpowiedz, const json& plik) {
    SearchHit h;
    h.username = tekst_pola(odpowiedz, "username").value_or("");
    h.filename = tekst_pola(plik, "filename").value_or("");
    h.size = std::max(0LL, _integer(plik, "size").value_or(0));
    if (auto b = _integer(plik, "bitRate")) h.bitrate = static_cast<int>(*b);
    if (auto l = _integer(plik, "length")) h.length_s = static_cast<int>(*l);
    const std::string male = male_litery(h.filename);
    // Judged by the end of the lower-cased path alone, so "A.FLAC" counts and a high bit rate does
    // not.
    h.is_lossless = male.ends_with(".flac") || male.ends_with(".wav") || male.ends_with(".aiff");
    h.free_slot = logiczne_pola(odpowiedz, "hasFreeUploadSlot").value_or(false);
    h.upload_speed = _integer(odpowiedz, "uploadSpeed");
    h.queue_length = _integer(odpowiedz, "queueLength");
    return h;
}

std::string _last_component(std::string_view sciezka) {
    const auto p = sciezka.find_last_of("/\\");
    return std::string(p == std::string_view::npos ? sciezka : sciezka.substr(p + 1));
}

TransferRow _row(const json& plik, const std::string& uzytkownik) {
    TransferRow r;
    r.id = tekst_pola(plik, "id").value_or("");
    // A file row's own user name wins; the name of the enclosing user entry is the fallback.
    r.user = tekst_pola(plik, "username").value_or(uzytkownik);
    r.path = tekst_pola(plik, "filename").value_or("");
    r.name = _last_component(r.path);
    r.state_raw = tekst_pola(plik, "state").value_or("");
    r.status = transfer_status(r.state_raw);
    r.percent = _round1(liczba_pola(plik, "percentComplete").value_or(0.0));
    r.size = _integer(plik, "size").value_or(0);
    r.size_mb = _round1(static_cast<double>(r.size) / 1e6);
    r.done_mb = _round1(liczba_pola(plik, "bytesTransferred").value_or(0.0) / 1e6);
    const double predkosc = liczba_pola(plik, "averageSpeed").value_or(0.0);
    // The rate is divided by 1000 and rounded, so 1500 becomes 2. Rounding infinity or NaN to an
    // integer has no defined result, hence the check.
    r.speed_kbs = std::isfinite(predkosc) ? std::llround(predkosc / 1000.0) : 0;
    const std::string zostalo = tekst_pola(plik, "remainingTime").value_or("");
    r.remaining = zostalo.substr(0, zostalo.find('.'));
    r.requested_at = tekst_pola(plik, "requestedAt").value_or("");
    return r;
}

}  // namespace

std::string encode_segment(std::string_view segment) { return zakoduj_procentowo(segment, "-_~"); }

// The order of the tests matters. A finished transfer reads like "Completed, Succeeded", so
// success must be looked for before completion; "Completed, Cancelled" then falls to "failed". A
// text matching none of the three, an empty one included, counts as "queued".
std::string transfer_status(std::string_view state) {
    const std::string male = male_litery(state);
    if (male.find("succeeded") != std::string::npos) return "done";
    if (male.find("completed") != std::string::npos) return "failed";
    if (male.find("inprogress") != std::string::npos) return "active";
    return "queued";
}

// The exact byte count `size` is left out of this list; the rounded size_mb stands in it instead.
KORVANA_JSON_ZAPIS(TransferRow, id, user, name, path, status, state_raw, percent, size_mb, done_mb, speed_kbs,
                   remaining, requested_at)

struct SlskdClient::Odpowiedz {
    // False means no HTTP answer came, and then `status` says nothing. That is why ok() asks for
    // both.
    bool polaczono = false;
    long status = 0;
    std::string cialo;
    bool ok() const { return polaczono && status >= 200 && status < 300; }
};

// An option that is present wins even when it is an empty string; the setting is read just for an
// absent one. `wait_` may stay empty, which _wait checks for.
SlskdClient::SlskdClient(SlskdOptions opcje)
    : url_(_without_trailing_slash(opcje.url ? *opcje.url : config::tekst("slskd_url"))),
      api_key_(opcje.api_key ? *opcje.api_key : config::tekst("slskd_api_key")),
      pacing_(opcje.pacing ? std::move(opcje.pacing) : std::make_shared<SearchPacing>()),
      zegar_(opcje.zegar ? *opcje.zegar : zegar_systemowy()),
      wait_(std::move(opcje.wait)),
      budzik_(std::make_shared<Budzik>()) {}

SlskdClient::Odpowiedz SlskdClient::_call(const std::string& metoda, const std::string& sciezka, double limit_s,
                                          const std::string& cialo) const {
    HttpZadanie z;
    z.metoda = metoda;
    z.adres = url_ + sciezka;
    z.limit_s = limit_s;
    // Connecting gets at most 5 s of the whole limit, so the 20 s read of responses still gives up
    // early on a host that is not there.
    z.limit_polaczenia_s = std::min(limit_s, 5.0);
    z.przekierowania = false;  // the key header must not follow a redirect elsewhere
    if (!api_key_.empty()) z.naglowki.emplace_back("X-API-Key", api_key_);
    if (!cialo.empty()) {
        z.naglowki.emplace_back("Content-Type", "application/json");
        z.cialo = cialo;
    }
    const HttpOdpowiedz o = http(z);
    return {o.polaczono, o.status, o.cialo};
}

namespace {
// A refused or unanswered call as the error the caller sees; the address is
// shown, the key never.
SlskdError _error(const std::string& url, const std::string& co, long status, const std::string& cialo, bool polaczono) {
    if (!polaczono) return SlskdError(0, "slskd nie odpowiada pod adresem " + url + " (" + co + ")");
    std::string zdanie = "slskd odrzucił " + co + " (HTTP " + std::to_string(status) + ")";
    if (const auto tekst = _error_text(cialo); !tekst.empty()) zdanie += ": " + tekst;
    return SlskdError(status, zdanie);
}
}  // namespace

// Any 2xx will do, so a running daemon that rejects the key counts as unavailable here; zavu_api
// tells the two apart.
bool SlskdClient::available() const { return _call("GET", "/api/v0/session", PROBE_TIMEOUT_S).ok(); }

std::string SlskdClient::zavu_api() const {
    const auto o = _call("GET", "/api/v0/session", PROBE_TIMEOUT_S);
    if (!o.polaczono) return "brak";
    if (o.ok()) return "ok";
    if (o.status == 401 || o.status == 403) return "klucz";
    return "blad";
}

bool SlskdClient::logged_in() const { return login_state().value_or(false); }

// Keeps "could not tell" apart from "no": a failed call or an unreadable body is absent, while a
// readable answer lacking the flag is false. logged_in folds both into false.
std::optional<bool> SlskdClient::login_state() const {
    const auto o = _call("GET", "/api/v0/server", PROBE_TIMEOUT_S);
    if (!o.ok()) return std::nullopt;
    const json j = parsuj(o.cialo);
    if (j.is_discarded()) return std::nullopt;
    return logiczne_pola(j, "isLoggedIn").value_or(false);
}

// With a caller's wait its result decides whether the search goes on. Without one the method
// returns true every time, so such a client has no way to stop a search midway.
bool SlskdClient::_wait(double sekundy) {
    if (wait_) return wait_(sekundy);
    // The clock may still touch the lock and signal just after the wait ends,
    // so they live as long as the client, not the call.
    std::unique_lock l(budzik_->mutex);
    // The condition is constantly false, so a stray wake-up cannot pass for the end of the wait.
    zegar_.czekaj(l, budzik_->cv, sekundy, [] { return false; });
    return true;
}

// Takes the process-wide search slot, or waits and tries again. The test and the claim happen
// under one lock, so two clients cannot both take it; the wait itself is outside the lock. The gap
// runs from start to start: with the last start at 100 and the clock at 103, the wait is 7 s. The
// loop then looks again, since another client may have been quicker.
void SlskdClient::_pace() {
    while (true) {
        double czekaj;
        {
            std::lock_guard l(pacing_->mutex);
            const double teraz = zegar_.teraz();
            if (!pacing_->busy && (!pacing_->last_start || teraz - *pacing_->last_start >= MIN_SEARCH_GAP_S)) {
                pacing_->busy = true;
                pacing_->last_start = teraz;
                return;
            }
            // While another search runs, look again at the poll pace; it may end any moment.
            czekaj = pacing_->busy ? SEARCH_POLL_S : *pacing_->last_start + MIN_SEARCH_GAP_S - teraz;
        }
        // Nothing has been claimed at this point, so leaving by exception needs no release.
        if (!_wait(czekaj)) throw SearchStopped();
    }
}

// Leaves last_start alone: the next search still keeps its distance from the start of this one.
void SlskdClient::_end_search() {
    std::lock_guard l(pacing_->mutex);
    pacing_->busy = false;
}

std::vector<SearchHit> SlskdClient::_search_raw(const std::string& query, int search_time_s) {
    _pace();
    // Built right after _pace returns, so it gives back a slot this call really holds, and does so
    // on every way out, exceptions included. A slot left busy would block the searches of all
    // clients sharing the pacing.
    struct Koniec {
        SlskdClient* k;
        ~Koniec() { k->_end_search(); }
    } koniec{this};

    const double start = zegar_.teraz();
    // The daemon takes the time in milliseconds: 8 s is sent as 8000.
    const json prosba = {{"searchText", query}, {"searchTimeout", search_time_s * 1000}};
    const auto post = _call("POST", "/api/v0/searches", CALL_TIMEOUT_S, zrzut(prosba));
    // Checked before the general failure, because callers treat being off the network differently
    // from one refused query.
    if (post.polaczono && post.status == 409) throw SoulseekOffline(OFFLINE_POST);
    if (!post.ok()) throw _error(url_, "wyszukiwanie", post.status, post.cialo, post.polaczono);
    const json odp = parsuj(post.cialo);
    const std::string id = odp.is_discarded() ? "" : tekst_pola(odp, "id").value_or("");
    if (id.empty()) throw SlskdError(post.status, "slskd nie podał numeru wyszukiwania");
    const std::string sciezka = "/api/v0/searches/" + encode_segment(id);

    // Responses exist only once the daemon calls the search completed.
    const double koniec_czekania = start + std::max(SEARCH_WAIT_MIN_S, search_time_s * 5.0);
    while (true) {
        // A failed poll is not an error; the loop asks again until the deadline.
        const auto stan = _call("GET", sciezka, CALL_TIMEOUT_S);
        if (stan.ok()) {
            const json j = parsuj(stan.cialo);
            if (!j.is_discarded() && _starts_with(tekst_pola(j, "state").value_or(""), "Completed")) break;
        }
        // Past the deadline the responses are still requested, so a daemon slow to finish is not
        // given up without a look.
        if (zegar_.teraz() >= koniec_czekania) break;
        if (!_wait(SEARCH_POLL_S)) {
            // The search would otherwise stay in the daemon's list. The result of the delete is
            // ignored, since the stop is reported either way.
            _call("DELETE", sciezka, CALL_TIMEOUT_S);
            throw SearchStopped();
        }
    }
    const auto odpowiedzi = _call("GET", sciezka + "/responses", RESPONSES_TIMEOUT_S);
    // Deleting comes after the read, because it removes the responses too, and before the check,
    // so that a failed read also cleans up.
    _call("DELETE", sciezka, CALL_TIMEOUT_S);
    if (!odpowiedzi.ok()) throw _error(url_, "odczyt wyników", odpowiedzi.status, odpowiedzi.cialo, odpowiedzi.polaczono);
    const json lista = parsuj(odpowiedzi.cialo);
    std::vector<SearchHit> hits;
    // A 2xx answer that is not a list gives no hits, which the callers see as an empty answer.
    if (lista.is_discarded() || !lista.is_array()) return hits;
    for (const auto& r : lista) {
        if (!r.is_object() || !r.contains("files") || !r["files"].is_array()) continue;
        for (const auto& f : r["files"])
            if (f.is_object()) hits.push_back(_hit(r, f));
    }
    return hits;
}

std::vector<SearchHit> SlskdClient::search(const std::string& query, int search_time_s) {
    auto hits = _search_raw(query, search_time_s);
    // An exception skips this line, so refused, unanswered and stopped searches leave the streak
    // as it was.
    empty_streak_ = hits.empty() ? empty_streak_ + 1 : 0;
    return hits;
}

std::vector<SearchHit> SlskdClient::search_track(const std::string& artist, const std::string& title,
                                                 std::optional<double> duration_s, int search_time_s) {
    std::vector<PooledHit> pool;
    // Maps user and path to a position in `pool`. Positions stay valid when the vector grows,
    // where pointers would not.
    std::map<std::pair<std::string, std::string>, std::size_t> klucze;
    std::set<std::string> owocne;
    std::vector<RankedHit> kolejnosc;
    bool odpowiedzial = false;  // some query got an answer, empty or not
    const auto drabina = build_ladder(artist, title);

    bool dowiedzione = false;
    // With EMPTY_RETRIES at 1 there are at most two passes, and the second runs just when the
    // first left the pool empty.
    for (int przebieg = 0; przebieg <= EMPTY_RETRIES && !dowiedzione; ++przebieg) {
        if (przebieg > 0 && (!pool.empty() || network_down())) break;
        for (const auto& q : drabina) {
            // Skips a rung that differs only in letter case from one that already gave hits.
            if (owocne.contains(male_litery(q))) continue;
            // The streak does not change inside the loop, so this reflects earlier calls: after
            // five empty answers in a row no query is sent. The login state then decides between
            // an error and an empty result.
            if (network_down()) {
                if (!logged_in()) throw SoulseekOffline(OFFLINE_LADDER);
                break;
            }
            std::vector<SearchHit> hits;
            try {
                hits = _search_raw(q, search_time_s);
                odpowiedzial = true;
            } catch (const SlskdError&) {
                // One query the daemon could not serve: the others may still find it.
            }
            if (!hits.empty()) owocne.insert(male_litery(q));
            for (auto& h : hits) {
                // pool.size() is the place the hit takes if it is new. A file returned by a second
                // query is not stored again; its count goes from 1 to 2.
                auto [it, nowy] = klucze.try_emplace({h.username, h.filename}, pool.size());
                if (nowy)
                    pool.push_back({std::move(h), 1});
                else
                    ++pool[it->second].queries;
            }
            // The whole pool is ranked anew after each query, since both new hits and raised
            // counts can change the order. Proof is asked of the leader alone, and once it holds
            // the remaining, paced queries are saved.
            kolejnosc = rank_pool(pool, artist, title, duration_s);
            if (!kolejnosc.empty() && kolejnosc.front().features.proven()) {
                dowiedzione = true;
                break;
            }
        }
    }
    // The whole ladder is one answer for the network-down streak: a missing
    // track must not look like a lost connection.
    if (!pool.empty())
        empty_streak_ = 0;
    else if (odpowiedzial)
        ++empty_streak_;

    // The ranking keeps every hit, so unsuitable ones are dropped here, in ranking order. `index`
    // points into the pool, which must not change after the last ranking.
    std::vector<SearchHit> wynik;
    for (const auto& r : kolejnosc)
        if (r.features.ok && r.features.tcov > 0) wynik.push_back(pool[r.index].hit);
    return wynik;
}

std::vector<HitDescription> SlskdClient::search_candidates(const std::string& artist, const std::string& title,
                                                           std::optional<double> duration_s, int limit,
                                                           int search_time_s) {
    const auto hits = search_track(artist, title, duration_s, search_time_s);
    std::vector<HitDescription> wynik;
    for (std::size_t i = 0; i < hits.size() && static_cast<int>(i) < limit; ++i)
        wynik.push_back(describe(hits[i], artist, title, duration_s));
    return wynik;
}

// The endpoint takes a list, here of one file. The peer's name goes into the path, so it is
// encoded; the remote file name travels in the JSON body untouched.
void SlskdClient::download(const SearchHit& hit) const {
    const json cialo = json::array({{{"filename", hit.filename}, {"size", hit.size}}});
    const auto o = _call("POST", "/api/v0/transfers/downloads/" + encode_segment(hit.username), CALL_TIMEOUT_S,
                         zrzut(cialo));
    if (!o.ok()) throw _error(url_, "pobieranie", o.status, o.cialo, o.polaczono);
}

// An empty vector means the daemon has no transfers, and absence means the list could not be read.
// The user, directory and file levels are flattened into rows, and a malformed entry is skipped
// without losing the others.
std::optional<std::vector<TransferRow>> SlskdClient::downloads_or_none() const {
    const auto o = _call("GET", "/api/v0/transfers/downloads", CALL_TIMEOUT_S);
    if (!o.ok()) return std::nullopt;
    const json j = parsuj(o.cialo);
    if (j.is_discarded() || !j.is_array()) return std::nullopt;
    std::vector<TransferRow> wiersze;
    for (const auto& u : j) {
        if (!u.is_object() || !u.contains("directories") || !u["directories"].is_array()) continue;
        const std::string uzytkownik = tekst_pola(u, "username").value_or("");
        for (const auto& d : u["directories"]) {
            if (!d.is_object() || !d.contains("files") || !d["files"].is_array()) continue;
            for (const auto& f : d["files"])
                if (f.is_object()) wiersze.push_back(_row(f, uzytkownik));
        }
    }
    // Active first; then newest request first, rows without a time ahead of them.
    std::stable_sort(wiersze.begin(), wiersze.end(), [](const TransferRow& a, const TransferRow& b) {
        // False sorts before true, so each part is phrased as the thing that goes later. Times are
        // compared as text, which follows time while they share one ISO form; equal rows keep the
        // daemon's order.
        const auto klucz = [](const TransferRow& r) { return std::tuple(r.status != "active", !r.requested_at.empty()); };
        if (klucz(a) != klucz(b)) return klucz(a) < klucz(b);
        return a.requested_at > b.requested_at;
    });
    return wiersze;
}

// Turns an unread list into an empty one; a caller that must not take silence for a missing
// transfer needs downloads_or_none.
std::vector<TransferRow> SlskdClient::downloads() const { return downloads_or_none().value_or(std::vector<TransferRow>{}); }

bool SlskdClient::cancel_download(const std::string& user, const std::string& transfer_id) const {
    const auto o = _call("DELETE", "/api/v0/transfers/downloads/" + encode_segment(user) + "/" + encode_segment(transfer_id),
                         CALL_TIMEOUT_S);
    return o.polaczono && o.status < 400;
}

}  // namespace korvana::soulseek
