#pragma once
// A stand-in for the user's slskd daemon: an HTTP server on a free local port
// that answers the REST calls as the daemon does (string flag enums, bare
// string error bodies, responses only once a search has completed, 409 when
// not logged in, 401 for a wrong key, transfers grouped user → directory).
// What each search finds is set per query text; transfers move when the test
// says so (or, for the standalone program, a step on every listing).
#include <httplib.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvana/wspolne/json.h"
#include "korvana/wspolne/zegar.h"

namespace korvana::testy {

struct PlikSlskd {
    std::string filename;  // remote path, backslashes as peers send them
    long long size = 0;
    std::optional<int> bitRate, length, sampleRate, bitDepth;
    std::optional<bool> isVariableBitRate;
    // Local file whose bytes the "download" writes; otherwise `size` zero bytes.
    std::string zrodlo;
};

struct OdpowiedzSlskd {
    std::string username;
    bool hasFreeUploadSlot = true;
    long long uploadSpeed = 0;
    long long queueLength = 0;
    std::vector<PlikSlskd> files, lockedFiles;
};

// What one query text does.
struct ScenariuszSzukania {
    std::vector<OdpowiedzSlskd> responses;
    int odpytania = 0;  // state polls answered "InProgress" before completion
    std::optional<double> po_sekundach;  // or: complete this long after the POST (on the fake's clock)
    std::string stan_koncowy = "Completed, TimedOut";
    int status_post = 200;      // 409, 429, 500 …: the POST fails with this status
    std::string blad_post;      // its bare-string message ("" = empty body)
};

// One request as the fake received it.
struct WpisSlskd {
    std::string metoda;
    std::string cel;  // raw request target, still percent-encoded
    std::string sciezka;  // decoded path
    std::string cialo;
    std::string klucz;  // the X-API-Key header ("" when absent)
    double czas = 0.0;  // the fake's clock (`Zegar::teraz`)
};

struct TransferSlskd {
    std::string id, username, filename;
    long long size = 0;
    std::string state = "Queued, Remotely";
    long long bytesTransferred = 0;
    std::string requestedAt;
    std::string zrodlo;  // see PlikSlskd::zrodlo
};

struct UstawieniaSlskd {
    std::string api_key;      // empty: no authentication
    bool zalogowany = true;   // logged in to the network
    std::map<std::string, ScenariuszSzukania> szukania;  // by exact query text; others find nothing
    std::vector<std::string> offline;  // peers whose downloads fail with 500
    // Where a succeeded download lands: <folder>/<remote parent folder>/<file name>.
    std::filesystem::path folder_pobran;
    // Every listing of downloads moves each transfer one step:
    // queued → in progress → "Completed, Succeeded" (or `wynik_transferu` of its file).
    bool transfery_same = false;
    std::map<std::string, std::string> wynik_transferu;  // remote path → final state
};
// Camel-case keys as the daemon's own JSON ("apiKey", "loggedIn", "searches",
// "offline", "downloadsDir", "autoTransfers", "transferResults"; a search:
// "responses", "polls", "afterSeconds", "finalState", "postStatus", "postError").
void from_json(const json& j, UstawieniaSlskd& u);

class SlskdTestowy {
public:
    explicit SlskdTestowy(UstawieniaSlskd ustawienia = {}, Zegar& zegar = zegar_systemowy(), int port = 0);
    ~SlskdTestowy();

    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    void szukanie(const std::string& zapytanie, ScenariuszSzukania scenariusz);
    void zalogowany(bool tak);
    std::vector<WpisSlskd> log() const;
    // Only the requests of this method whose decoded path starts with `prefiks`.
    std::vector<WpisSlskd> log(const std::string& metoda, const std::string& prefiks) const;

    std::vector<TransferSlskd> transfery() const;
    // Sets a transfer's state; "Completed, Succeeded" writes its file.
    void ustaw_transfer(const std::string& id, const std::string& stan, long long bajty = -1);
    // A transfer as if enqueued earlier (e.g. before a restart).
    std::string dodaj_transfer(TransferSlskd t);

private:
    void obsluz(const httplib::Request& req, httplib::Response& res);
    void _zapisz_plik(const TransferSlskd& t);

    httplib::Server serwer_;
    Zegar& zegar_;
    int port_ = 0;
    std::thread watek_;
    mutable std::mutex mutex_;
    UstawieniaSlskd u_;
    struct Szukanie;
    std::map<std::string, std::shared_ptr<Szukanie>> aktywne_;  // by id
    std::vector<TransferSlskd> transfery_;
    std::vector<WpisSlskd> log_;
    int licznik_ = 0;
};

}  // namespace korvana::testy
