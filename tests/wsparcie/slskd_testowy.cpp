/*
 * Plays the slskd daemon over HTTP inside the test process. Every request goes to obsluz, which
 * logs it, checks the key, splits the path and answers from scripted settings. A search is created
 * by POST, becomes ready through repeated GETs and only then shows its responses. Transfers
 * advance when a test calls ustaw_transfer, or by one step per listing when transfery_same is set,
 * and success writes the file to the download folder. mutex_ guards the settings, log, searches
 * and transfers, since tests and server threads both touch them.
 */
#include "tests/wsparcie/slskd_testowy.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <stdexcept>

#include "korvana/wspolne/json_typy.h"

namespace korvana::testy {

namespace {

// Optional attributes stay unset when the key is absent, so _plik_do_json leaves them out again. A
// key that is present must hold the right type: null would throw.
void _plik_z_json(const json& j, PlikSlskd& p) {
    p.filename = j.value("filename", "");
    p.size = j.value("size", 0LL);
    if (j.contains("bitRate")) p.bitRate = j["bitRate"].get<int>();
    if (j.contains("length")) p.length = j["length"].get<int>();
    if (j.contains("sampleRate")) p.sampleRate = j["sampleRate"].get<int>();
    if (j.contains("bitDepth")) p.bitDepth = j["bitDepth"].get<int>();
    if (j.contains("isVariableBitRate")) p.isVariableBitRate = j["isVariableBitRate"].get<bool>();
    p.zrodlo = j.value("source", "");
}

json _plik_do_json(const PlikSlskd& p) {
    // Attributes the peer did not send are left out, never null.
    json j = {{"filename", p.filename}, {"size", p.size}, {"code", 1}, {"extension", ""}, {"isLocked", false}};
    if (p.bitRate) j["bitRate"] = *p.bitRate;
    if (p.length) j["length"] = *p.length;
    if (p.sampleRate) j["sampleRate"] = *p.sampleRate;
    if (p.bitDepth) j["bitDepth"] = *p.bitDepth;
    if (p.isVariableBitRate) j["isVariableBitRate"] = *p.isVariableBitRate;
    return j;
}

// Absent keys fall back to an ordinary peer with a free slot and a search that is ready at the
// first poll.
ScenariuszSzukania _scenariusz_z_json(const json& j) {
    ScenariuszSzukania s;
    for (const auto& r : j.value("responses", json::array())) {
        OdpowiedzSlskd o;
        o.username = r.value("username", "");
        o.hasFreeUploadSlot = r.value("hasFreeUploadSlot", true);
        o.uploadSpeed = r.value("uploadSpeed", 0LL);
        o.queueLength = r.value("queueLength", 0LL);
        // Both lists have the same shape, and the key alone decides which vector a file joins.
        for (const char* lista : {"files", "lockedFiles"})
            for (const auto& f : r.value(lista, json::array())) {
                PlikSlskd p;
                _plik_z_json(f, p);
                (std::string(lista) == "files" ? o.files : o.lockedFiles).push_back(p);
            }
        s.responses.push_back(std::move(o));
    }
    s.odpytania = j.value("polls", 0);
    if (j.contains("afterSeconds")) s.po_sekundach = j["afterSeconds"].get<double>();
    s.stan_koncowy = j.value("finalState", s.stan_koncowy);
    s.status_post = j.value("postStatus", 200);
    s.blad_post = j.value("postError", "");
    return s;
}

// Error bodies are bare JSON strings, or nothing.
void _blad(httplib::Response& res, int status, const std::string& tekst = {}) {
    res.status = status;
    if (!tekst.empty()) res.set_content(json(tekst).dump(), "application/json");
}

void _json(httplib::Response& res, int status, const json& j) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
}

// Pads the number to twelve digits: 7 gives "00000000-0000-4000-8000-000000000007". That is 36
// characters, the form _guid_ok accepts, and fits the buffer with its final zero.
std::string _guid(int n) {
    char b[40];
    std::snprintf(b, sizeof b, "00000000-0000-4000-8000-%012d", n);
    return b;
}

// Hyphens must stand at 8, 13, 18 and 23, with hex digits of either case everywhere else.
bool _guid_ok(const std::string& s) {
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if ((i == 8 || i == 13 || i == 18 || i == 23) ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

// Remote names may use either slash. "Music\Album\a.flac" gives "Music\Album", and a bare name
// gives an empty string.
std::string _katalog(const std::string& zdalna) {
    const auto p = zdalna.find_last_of("\\/");
    return p == std::string::npos ? "" : zdalna.substr(0, p);
}

// Applied to a _katalog result it yields the parent folder's own name, "Album" for "Music\Album".
std::string _ostatni(const std::string& zdalna) {
    const auto p = zdalna.find_last_of("\\/");
    return p == std::string::npos ? zdalna : zdalna.substr(p + 1);
}

json _transfer_json(const TransferSlskd& t) {
    // A substring test, so "Completed, Cancelled" and other unsuccessful ends get endedAt as well.
    const bool koniec = t.state.find("Completed") != std::string::npos;
    // A size of zero reports 0 percent instead of dividing by zero. A transfer of 1000 bytes with
    // 500 done shows 50.0 and 500 remaining.
    json j = {{"id", t.id},
              {"username", t.username},
              {"direction", "Download"},
              {"filename", t.filename},
              {"size", t.size},
              {"state", t.state},
              {"requestedAt", t.requestedAt},
              {"enqueuedAt", t.requestedAt},
              {"bytesTransferred", t.bytesTransferred},
              {"averageSpeed", t.state == "InProgress" ? 612345.5 : 0.0},
              {"bytesRemaining", t.size - t.bytesTransferred},
              {"percentComplete", t.size ? 100.0 * static_cast<double>(t.bytesTransferred) / t.size : 0.0},
              {"removed", false}};
    if (t.state == "InProgress") j["remainingTime"] = "00:00:12.5000000";
    if (koniec) j["endedAt"] = "2026-01-01T12:00:00Z";
    return j;
}

}  // namespace

// Found by the JSON library through the argument's namespace, which is what makes
// j.get<UstawieniaSlskd>() work. Every key is optional.
void from_json(const json& j, UstawieniaSlskd& u) {
    u.api_key = j.value("apiKey", "");
    u.zalogowany = j.value("loggedIn", true);
    // Needs a name of its own: items() only refers to the object, and a temporary would be gone
    // before the loop ran.
    const json szukania = j.value("searches", json::object());
    for (const auto& [zapytanie, s] : szukania.items())
        u.szukania[zapytanie] = _scenariusz_z_json(s);
    u.offline = j.value("offline", std::vector<std::string>{});
    u.folder_pobran = j.value("downloadsDir", "");
    u.transfery_same = j.value("autoTransfers", false);
    u.wynik_transferu = j.value("transferResults", std::map<std::string, std::string>{});
}

// One running search. It holds a copy of its scenario, so a later call to szukanie() affects new
// searches only.
struct SlskdTestowy::Szukanie {
    json rekord;
    ScenariuszSzukania scenariusz;
    double start = 0.0;
    int odpytan = 0;
    bool gotowe = false;
};

SlskdTestowy::SlskdTestowy(UstawieniaSlskd ustawienia, Zegar& zegar, int port)
    : zegar_(zegar), u_(std::move(ustawienia)) {
    auto obsluga = [this](const httplib::Request& req, httplib::Response& res) { obsluz(req, res); };
    serwer_.Get(".*", obsluga);
    serwer_.Post(".*", obsluga);
    serwer_.Put(".*", obsluga);
    serwer_.Delete(".*", obsluga);
    // The socket is bound before the thread starts, so port() is known and a taken port throws
    // here rather than in the background. A failed bind of a requested port becomes -1.
    port_ = port ? (serwer_.bind_to_port("127.0.0.1", port) ? port : -1) : serwer_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("nie można związać portu");
    watek_ = std::thread([this] { serwer_.listen_after_bind(); });
    while (!serwer_.is_running()) std::this_thread::yield();
}

// The thread uses serwer_ and this object, so it must have ended before the members are destroyed.
SlskdTestowy::~SlskdTestowy() {
    serwer_.stop();
    if (watek_.joinable()) watek_.join();
}

void SlskdTestowy::szukanie(const std::string& zapytanie, ScenariuszSzukania scenariusz) {
    std::lock_guard l(mutex_);
    u_.szukania[zapytanie] = std::move(scenariusz);
}

void SlskdTestowy::zalogowany(bool tak) {
    std::lock_guard l(mutex_);
    u_.zalogowany = tak;
}

std::vector<WpisSlskd> SlskdTestowy::log() const {
    std::lock_guard l(mutex_);
    return log_;
}

// Takes no lock itself because log() does, and locking here too would lock mutex_ twice. The
// entries are moved out of that call's private copy, not out of log_.
std::vector<WpisSlskd> SlskdTestowy::log(const std::string& metoda, const std::string& prefiks) const {
    std::vector<WpisSlskd> wynik;
    for (auto& w : log())
        if (w.metoda == metoda && w.sciezka.rfind(prefiks, 0) == 0) wynik.push_back(std::move(w));
    return wynik;
}

std::vector<TransferSlskd> SlskdTestowy::transfery() const {
    std::lock_guard l(mutex_);
    return transfery_;
}

std::string SlskdTestowy::dodaj_transfer(TransferSlskd t) {
    std::lock_guard l(mutex_);
    if (t.id.empty()) t.id = _guid(++licznik_);
    // The seconds run from 10 to 59, always two digits: a counter of 7 gives 17, and 50 gives 10
    // again.
    if (t.requestedAt.empty()) t.requestedAt = "2026-01-01T12:00:" + std::to_string(10 + licznik_ % 50) + ".0000000";
    transfery_.push_back(t);
    return t.id;
}

// A negative `bajty` means no explicit count: success then fills in the whole size, and other
// states keep what was there. An unknown id throws, so a mistyped one can't pass unnoticed.
void SlskdTestowy::ustaw_transfer(const std::string& id, const std::string& stan, long long bajty) {
    std::lock_guard l(mutex_);
    for (auto& t : transfery_)
        if (t.id == id) {
            t.state = stan;
            t.bytesTransferred = bajty >= 0 ? bajty : stan == "Completed, Succeeded" ? t.size : t.bytesTransferred;
            if (stan == "Completed, Succeeded") _zapisz_plik(t);
            return;
        }
    throw std::invalid_argument("nie ma transferu " + id);
}

// Callers already hold mutex_, so this must not lock it. Without a download folder, success
// changes only the transfer's record.
void SlskdTestowy::_zapisz_plik(const TransferSlskd& t) {
    if (u_.folder_pobran.empty()) return;
    // <downloads>/<remote parent folder>/<file name>, a taken name gets "_<ticks>".
    const std::string rodzic = _ostatni(_katalog(t.filename)), nazwa = _ostatni(t.filename);
    // _ostatni has removed the separators, but "." and ".." would still point at another folder,
    // and an empty name would leave no file to create.
    if (nazwa.empty() || nazwa == "." || nazwa == ".." || rodzic == "." || rodzic == "..")
        throw std::invalid_argument("zła nazwa zdalna");
    const auto folder = u_.folder_pobran / rodzic;
    std::filesystem::create_directories(folder);
    auto cel = folder / nazwa;
    if (std::filesystem::exists(cel)) {
        const auto p = std::filesystem::path(nazwa);
        // The suffix is the wall clock times ten million: at 2.5 "a.mp3" becomes "a_25000000.mp3".
        cel = folder / (p.stem().string() + "_" + std::to_string(static_cast<long long>(zegar_.czas_sciany() * 1e7)) +
                        p.extension().string());
    }
    // Without a source file the content is `size` zero bytes, so at least the length matches the
    // transfer.
    if (!t.zrodlo.empty()) {
        std::filesystem::copy_file(t.zrodlo, cel);
    } else {
        std::ofstream(cel, std::ios::binary) << std::string(static_cast<std::size_t>(t.size), '\0');
    }
}

// Holds the lock for the whole request, so requests are handled one at a time and nothing called
// from here may lock it again.
void SlskdTestowy::obsluz(const httplib::Request& req, httplib::Response& res) {
    std::lock_guard l(mutex_);
    const std::string klucz = req.get_header_value("X-API-Key");
    // Logged before the key check, so tests also see refused requests and the key they carried.
    log_.push_back({req.method, req.target, req.path, req.body, klucz, zegar_.teraz()});

    // An empty configured key turns the check off.
    if (!u_.api_key.empty() && klucz != u_.api_key) return _blad(res, 401);

    // Segments split before decoding, as the daemon's router does: an
    // unescaped "/" in a user name would move the rest of the path.
    std::vector<std::string> s;
    const std::string surowa = req.target.substr(0, req.target.find('?'));
    // Starts after the leading slash. "/a/b%2Fc" gives "a" and "b/c", and a trailing slash adds an
    // empty segment, which changes the counts compared below. The `false` leaves "+" as it is.
    for (std::size_t od = 1; od <= surowa.size();) {
        const auto p = std::min(surowa.find('/', od), surowa.size());
        s.push_back(httplib::detail::decode_url(surowa.substr(od, p - od), false));
        od = p + 1;
    }
    if (s.size() < 3 || s[0] != "api" || s[1] != "v0") return _blad(res, 404);
    const std::string& m = req.method;

    // Here _blad just sends an empty body with status 200.
    if (m == "GET" && s.size() == 3 && s[2] == "session") return _blad(res, 200);
    if (m == "GET" && s.size() == 3 && s[2] == "server") {
        const bool z = u_.zalogowany;
        return _json(res, 200,
                     {{"address", "vps.slsknet.org:2271"},
                      {"ipEndPoint", "1.2.3.4:2271"},
                      {"state", z ? "Connected, LoggedIn" : "Disconnected"},
                      {"isConnected", z},
                      {"isConnecting", false},
                      {"isLoggedIn", z},
                      {"isLoggingIn", false},
                      {"isTransitioning", false}});
    }
    if (m == "GET" && s.size() == 4 && s[2] == "application" && s[3] == "version") return _json(res, 200, "0.26.0");

    if (s[2] == "searches") {
        if (m == "POST" && s.size() == 3) {
            if (req.get_header_value("Content-Type").rfind("application/json", 0) != 0) return _blad(res, 415);
            const json cialo = parsuj(req.body);
            const std::string tekst = cialo.is_object() ? cialo.value("searchText", "") : "";
            if (tekst.find_first_not_of(" \t") == std::string::npos) return _blad(res, 400, "SearchText may not be null or empty");
            // Being logged out is checked before the scenario, so it overrides any scripted status
            // for the query.
            if (!u_.zalogowany) return _blad(res, 409, "The server connection must be connected and logged in to perform a search (currently: Disconnected)");
            const auto it = u_.szukania.find(tekst);
            auto sz = std::make_shared<Szukanie>();
            // A query without a scenario keeps the default one, which has no scripted responses.
            if (it != u_.szukania.end()) sz->scenariusz = it->second;
            if (sz->scenariusz.status_post != 200) return _blad(res, sz->scenariusz.status_post, sz->scenariusz.blad_post);
            // The client's own id wins. Otherwise the number comes from the counter that transfers
            // use too, so generated ids don't repeat between the two.
            const std::string id = cialo.contains("id") && cialo["id"].is_string() ? cialo["id"].get<std::string>() : _guid(++licznik_);
            sz->start = zegar_.teraz();
            sz->rekord = {{"id", id},           {"searchText", tekst},   {"token", 1000 + licznik_},
                          {"state", "InProgress"}, {"isComplete", false}, {"startedAt", "2026-01-01T12:00:00Z"},
                          {"responseCount", 0}, {"fileCount", 0},       {"lockedFileCount", 0},
                          {"responses", json::array()}};
            aktywne_[id] = sz;
            return _json(res, 200, sz->rekord);
        }
        if (s.size() < 4) return _blad(res, 405);
        // Covers every request below, so a deleted search answers 404 from then on.
        const auto it = aktywne_.find(s[3]);
        if (it == aktywne_.end()) return _blad(res, 404);
        Szukanie& sz = *it->second;
        if (m == "DELETE" && s.size() == 4) {
            aktywne_.erase(it);
            return _blad(res, 204);
        }
        if (m == "GET" && s.size() == 4) {
            const auto& sc = sz.scenariusz;
            // Once set, readiness stays. With a time, the clock decides: started at 10 with 5
            // seconds, it is ready from 15. Otherwise polls count: for odpytania 2 the comparisons
            // are 0, 1 and 2 against 2, so the third poll is the first to find it ready.
            if (!sz.gotowe)
                sz.gotowe = sc.po_sekundach ? zegar_.teraz() >= sz.start + *sc.po_sekundach : sz.odpytan++ >= sc.odpytania;
            if (sz.gotowe) {
                std::size_t pliki = 0, zamkniete = 0;
                for (const auto& r : sc.responses) pliki += r.files.size(), zamkniete += r.lockedFiles.size();
                sz.rekord["state"] = sc.stan_koncowy;
                sz.rekord["isComplete"] = true;
                sz.rekord["endedAt"] = "2026-01-01T12:00:30Z";
                sz.rekord["responseCount"] = sc.responses.size();
                sz.rekord["fileCount"] = pliki;
                sz.rekord["lockedFileCount"] = zamkniete;
            }
            return _json(res, 200, sz.rekord);
        }
        if (m == "GET" && s.size() == 5 && s[4] == "responses") {
            json lista = json::array();
            // Before that the list is empty with status 200, not an error. Only polling the search
            // itself makes it ready, so asking for responses alone never does.
            if (sz.gotowe)
                for (const auto& r : sz.scenariusz.responses) {
                    json o = {{"username", r.username},        {"token", sz.rekord["token"]},
                              {"fileCount", r.files.size()}, {"files", json::array()},
                              {"lockedFileCount", r.lockedFiles.size()}, {"lockedFiles", json::array()},
                              {"hasFreeUploadSlot", r.hasFreeUploadSlot}, {"uploadSpeed", r.uploadSpeed},
                              {"queueLength", r.queueLength}};
                    for (const auto& f : r.files) o["files"].push_back(_plik_do_json(f));
                    for (const auto& f : r.lockedFiles) o["lockedFiles"].push_back(_plik_do_json(f));
                    lista.push_back(o);
                }
            return _json(res, 200, lista);
        }
        return _blad(res, 405);
    }

    if (s.size() >= 4 && s[2] == "transfers" && s[3] == "downloads") {
        if (m == "GET" && s.size() == 4) {
            // The step comes before the list is built, so the first listing already shows
            // InProgress with half the bytes (500 of 1001) and the second shows the result. Ended
            // transfers are skipped.
            if (u_.transfery_same)
                for (auto& t : transfery_) {
                    if (t.state.find("Completed") != std::string::npos) continue;
                    if (t.state == "InProgress") {
                        // A file without a scripted result succeeds. A scripted one must contain
                        // "Completed", or the next listing would put the transfer back to
                        // InProgress. Unsuccessful ends keep the half count.
                        const auto w = u_.wynik_transferu.find(t.filename);
                        t.state = w == u_.wynik_transferu.end() ? "Completed, Succeeded" : w->second;
                        if (t.state == "Completed, Succeeded") t.bytesTransferred = t.size, _zapisz_plik(t);
                    } else {
                        t.state = "InProgress";
                        t.bytesTransferred = t.size / 2;
                    }
                }
            // user → remote directory → files, in first-seen order
            json lista = json::array();
            for (const auto& t : transfery_) {
                auto u = std::find_if(lista.begin(), lista.end(), [&](const json& x) { return x["username"] == t.username; });
                if (u == lista.end()) {
                    lista.push_back({{"username", t.username}, {"directories", json::array()}});
                    // push_back may move the array's elements, so the iterator is taken again from
                    // the end.
                    u = lista.end() - 1;
                }
                // This reference stays valid for the rest of the pass, as `lista` grows only above
                // it.
                auto& katalogi = (*u)["directories"];
                const std::string k = _katalog(t.filename);
                // Directories are matched by the full remote path, so two albums with the same
                // last folder name stay apart. Files without a folder share the empty path.
                auto d = std::find_if(katalogi.begin(), katalogi.end(), [&](const json& x) { return x["directory"] == k; });
                if (d == katalogi.end()) {
                    katalogi.push_back({{"directory", k}, {"fileCount", 0}, {"files", json::array()}});
                    d = katalogi.end() - 1;
                }
                (*d)["files"].push_back(_transfer_json(t));
                (*d)["fileCount"] = (*d)["files"].size();
            }
            return _json(res, 200, lista);
        }
        if (m == "POST" && s.size() == 5) {
            const std::string& uzytkownik = s[4];
            const json cialo = parsuj(req.body);
            if (!cialo.is_array() || cialo.empty()) return _blad(res, 400, "At least one file is required");
            // Checked before the loop, so an offline user gets nothing queued.
            if (std::find(u_.offline.begin(), u_.offline.end(), uzytkownik) != u_.offline.end())
                return _blad(res, 500, "User " + uzytkownik + " appears to be offline");
            json przyjete = json::array();
            for (const auto& f : cialo) {
                if (!f.is_object() || !f.contains("filename")) return _blad(res, 400, "Filename is required");
                TransferSlskd t;
                t.id = _guid(++licznik_);
                t.username = uzytkownik;
                t.filename = f["filename"].get<std::string>();
                t.size = f.value("size", 0LL);
                t.requestedAt = "2026-01-01T12:00:" + std::to_string(10 + licznik_ % 50) + ".0000000";
                // The bytes the test's scenario gives this remote file, when it gives any.
                for (const auto& [q, sc] : u_.szukania)
                    for (const auto& r : sc.responses)
                        for (const auto& p : r.files)
                            if (r.username == uzytkownik && p.filename == t.filename) t.zrodlo = p.zrodlo;
                // Stored in its initial state. Nothing is written to disk until the transfer
                // succeeds.
                transfery_.push_back(t);
                przyjete.push_back(_transfer_json(t));
            }
            return _json(res, 201, {{"enqueued", przyjete}, {"failed", json::array()}});
        }
        if (m == "DELETE" && s.size() == 6) {
            // Transfers that a test added under an id of another form can't be cancelled through
            // this route.
            if (!_guid_ok(s[5])) return _blad(res, 400);
            // Cancelling keeps the transfer in the list with a new state. An ended or unknown one
            // is left alone and the answer is still 204.
            for (auto& t : transfery_)
                if (t.id == s[5] && t.state.find("Completed") == std::string::npos) t.state = "Completed, Cancelled";
            return _blad(res, 204);
        }
    }
    // Reached by unknown paths and by transfer requests of a wrong method or length, whereas
    // searches answer those with 405.
    return _blad(res, 404);
}

}  // namespace korvana::testy
