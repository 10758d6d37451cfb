#pragma once
// The user's slskd daemon over its REST API: one raw search, the merging
// search ladder with ranking and proof of identity, candidate descriptions,
// enqueueing downloads and reading the transfer list. Searches are paced
// process-wide (one shared `SearchPacing`), and a run of empty answers is read
// as a lost network connection rather than as missing tracks.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::soulseek {

inline constexpr double MIN_SEARCH_GAP_S = 10.0;
inline constexpr int SEARCH_TIMEOUT_S = 8;
inline constexpr int TRACK_SEARCH_TIMEOUT_S = 15;
inline constexpr double SEARCH_WAIT_MIN_S = 45.0;
inline constexpr double SEARCH_POLL_S = 0.7;
inline constexpr int EMPTY_STREAK_LIMIT = 5;
inline constexpr int EMPTY_RETRIES = 1;
inline constexpr double PATH_ONLY_PENALTY = 0.8;
inline constexpr int CANDIDATE_LIMIT = 30;

// One file offered by one peer. The remote path comes from a stranger: it is
// matched and shown, never used as a local path.
struct SearchHit {
    std::string username;
    std::string filename;  // full remote path, "\" or "/" separated
    long long size = 0;
    std::optional<int> bitrate;   // kbit/s
    std::optional<int> length_s;  // seconds
    bool is_lossless = false;
    bool free_slot = false;
    std::optional<long long> upload_speed;  // bytes/s
    std::optional<long long> queue_length;
};

// The daemon is not on the Soulseek network: searching is pointless for now.
struct SoulseekOffline : Blad {
    explicit SoulseekOffline(std::string zdanie) : Blad(RodzajBledu::zrodlo_niedostepne, std::move(zdanie)) {}
};

// The daemon refused a call (`status` its HTTP status) or did not answer
// (`status` 0). The sentence never carries the API key.
struct SlskdError : Blad {
    long status = 0;
    SlskdError(long status_, std::string zdanie)
        : Blad(RodzajBledu::zrodlo_niedostepne, std::move(zdanie)), status(status_) {}
};

// A wait inside a search was cut short by the caller's stop request.
struct SearchStopped : Blad {
    SearchStopped() : Blad(RodzajBledu::zajety, "wyszukiwanie przerwane") {}
};

// When searches started, shared by every client of the process (the
// application context owns one), so the network sees one pace and one search
// at a time whoever asks.
struct SearchPacing {
    std::mutex mutex;
    std::optional<double> last_start;  // on the clock of the clients using it
    bool busy = false;                 // a search is running
};

// One row of the daemon's transfer list.
struct TransferRow {
    std::string id;
    std::string user;
    std::string name;  // last component of the remote path
    std::string path;  // remote path
    std::string status;  // "done", "failed", "active" or "queued"
    std::string state_raw;
    double percent = 0.0;
    double size_mb = 0.0;
    double done_mb = 0.0;
    long long speed_kbs = 0;
    std::string remaining;     // "00:01:02", fraction dropped
    std::string requested_at;  // ISO text, empty when not given
    long long size = 0;        // bytes, as the daemon reports them
};
void to_json(json& j, const TransferRow& r);

// "done", "failed", "active" or "queued" for a daemon state text.
std::string transfer_status(std::string_view state);

// The candidate shown to a person choosing a file.
struct HitDescription {
    std::string path, filename, folder, user;
    long long size = 0;
    double size_mb = 0.0;
    std::optional<int> bitrate, length_s;
    std::string format;  // "FLAC", "?" when none
    bool lossless = false, free_slot = false;
    std::optional<long long> speed_kbs;
    std::string speed;  // "2,4 MB/s", "610 kB/s" or empty
    std::optional<long long> queue;
    double title_match = 0.0, artist_match = 0.0;
    std::optional<double> duration_delta;
    bool duration_ok = false;
};
void to_json(json& j, const HitDescription& d);

// The ranking features of one pooled hit, in ranking order.
struct HitFeatures {
    bool ok = false;
    double tcov = 0.0;
    bool d15 = false;
    double acov = 0.0;
    bool d3 = false;
    bool loss = false;
    int br = 0;
    bool free = false;
    int nvar = 0;
    int copies = 0;
    long long speed = 0;
    long long size = 0;

    // The whole title in the path, the length within 3 s, an audio file.
    bool proven() const { return ok && tcov >= 1.0 && d3; }
};

// A hit in the ladder's pool with how many ladder queries returned it.
struct PooledHit {
    SearchHit hit;
    int queries = 1;
};
struct RankedHit {
    std::size_t index;  // into the pool
    HitFeatures features;
};

// ---- module functions ----
std::string primary_artist(std::string_view artist);
std::string core_title(std::string_view title);
std::vector<std::string> build_ladder(std::string_view artist, std::string_view title);
// Lower-case folded words of at least 2 characters, noise words dropped.
std::vector<std::string> _tokens(std::string_view text);
double relevance(std::string_view path, const std::vector<std::string>& artist_tokens,
                 const std::vector<std::string>& title_tokens);
// The pool in the ladder's order (greatest features first, ties in pool order), every hit kept.
std::vector<RankedHit> rank_pool(const std::vector<PooledHit>& pool, std::string_view artist,
                                 std::string_view title, std::optional<double> duration_s);

struct SlskdOptions {
    std::optional<std::string> url;      // wins over the setting `slskd_url`
    std::optional<std::string> api_key;  // wins over the setting `slskd_api_key`
    // Process-wide pacing; a client without one paces only itself.
    std::shared_ptr<SearchPacing> pacing;
    Zegar* zegar = nullptr;  // the system clock when unset
    // Waits `seconds`; false when the caller wants to stop (a job passes its
    // own wait so a stop wakes it at once). Unset: waits on `zegar`.
    std::function<bool(double)> wait;
};

class SlskdClient {
public:
    explicit SlskdClient(SlskdOptions opcje = {});

    bool available() const;
    // "ok", "klucz" (key rejected), "brak" (no answer) or "blad" (other status).
    std::string zavu_api() const;
    bool logged_in() const;
    // Whether the daemon is on the Soulseek network; absent when its answer could not be read.
    std::optional<bool> login_state() const;

    bool network_down() const { return empty_streak_ >= EMPTY_STREAK_LIMIT; }
    void reset_empty_streak() { empty_streak_ = 0; }
    int empty_streak() const { return empty_streak_; }

    // One raw search; throws SoulseekOffline (409), SlskdError, SearchStopped.
    std::vector<SearchHit> search(const std::string& query, int search_time_s = SEARCH_TIMEOUT_S);
    // The merging ladder: ranked hits with ok and some title coverage. A
    // ladder that found nothing counts one empty answer, however many
    // queries it sent.
    std::vector<SearchHit> search_track(const std::string& artist, const std::string& title,
                                        std::optional<double> duration_s,
                                        int search_time_s = TRACK_SEARCH_TIMEOUT_S);
    std::vector<HitDescription> search_candidates(const std::string& artist, const std::string& title,
                                                  std::optional<double> duration_s, int limit = CANDIDATE_LIMIT,
                                                  int search_time_s = TRACK_SEARCH_TIMEOUT_S);

    static std::vector<SearchHit> rank(std::vector<SearchHit> hits, std::optional<double> duration_s,
                                       std::string_view artist = {}, std::string_view title = {});
    // The first hit, in the given order, proven to be this track in this version.
    static std::optional<SearchHit> pewny_wynik(const std::vector<SearchHit>& hits, const std::string& artist,
                                                const std::string& title, std::optional<double> duration_s);
    static HitDescription describe(const SearchHit& hit, std::string_view artist, std::string_view title,
                                   std::optional<double> duration_s);

    // Enqueues the hit's file; throws SlskdError when refused or unanswered.
    void download(const SearchHit& hit) const;
    std::vector<TransferRow> downloads() const;
    // Absent when the daemon did not answer (a missing transfer is not an unanswered question).
    std::optional<std::vector<TransferRow>> downloads_or_none() const;
    bool cancel_download(const std::string& user, const std::string& transfer_id) const;

    const std::string& base_url() const { return url_; }

private:
    struct Odpowiedz;
    Odpowiedz _call(const std::string& metoda, const std::string& sciezka, double limit_s,
                    const std::string& cialo = {}) const;
    std::vector<SearchHit> _search_raw(const std::string& query, int search_time_s);
    void _pace();
    void _end_search();
    bool _wait(double sekundy);

    std::string url_;
    std::string api_key_;
    std::shared_ptr<SearchPacing> pacing_;
    Zegar& zegar_;
    std::function<bool(double)> wait_;
    struct Budzik {
        std::mutex mutex;
        std::condition_variable cv;
    };
    std::shared_ptr<Budzik> budzik_;
    int empty_streak_ = 0;
};

// A path segment with every byte escaped but ASCII letters, digits, "-", "_"
// and "~": a "/" or ".." in a peer name never changes the path.
std::string encode_segment(std::string_view segment);

}  // namespace korvana::soulseek
