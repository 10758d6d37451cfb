#include "korvana/biblioteka/wiersz_utworu.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/wspolne/tekst.h"

namespace korvana {
namespace {

// Tag readings by path, valid while the file keeps its size and mtime: a
// repeated listing costs a stat per file instead of opening every file.
struct WpisPamieci {
    std::int64_t rozmiar = -1, mtime_ns = 0;
    OpisPliku opis;
};

std::mutex pamiec_mutex;
std::unordered_map<std::string, WpisPamieci>& _pamiec() {
    static auto* p = new std::unordered_map<std::string, WpisPamieci>();
    return *p;
}

OpisPliku _opis(const std::string& sciezka, const struct stat& st) {
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard blokada(pamiec_mutex);
        auto it = _pamiec().find(sciezka);
        if (it != _pamiec().end() && it->second.rozmiar == st.st_size && it->second.mtime_ns == mtime)
            return it->second.opis;
    }
    OpisPliku opis = opisz_plik(sciezka);
    std::lock_guard blokada(pamiec_mutex);
    _pamiec()[sciezka] = {st.st_size, mtime, opis};
    return opis;
}

double _jedno_miejsce(double x) { return std::round(x * 10.0) / 10.0; }

std::optional<json> _rekord(const std::map<std::string, json>& analizy, const char* rodzaj) {
    auto it = analizy.find(rodzaj);
    if (it == analizy.end() || !it->second.is_object()) return std::nullopt;
    return it->second;
}

json _albo_null(const json& rekord, const char* pole) {
    auto it = rekord.find(pole);
    return it == rekord.end() ? json() : *it;
}

}  // namespace

json _track_row(const std::filesystem::path& sciezka, const Uklad* uklad) {
    struct stat st {};
    const bool jest = ::stat(sciezka.c_str(), &st) == 0;
    OpisPliku opis = jest ? _opis(sciezka.string(), st) : OpisPliku{};

    std::string artist = opis.artist, title = opis.title;
    const std::string stem = sciezka.stem().string();
    if (artist.empty()) {
        if (auto poz = stem.find(" - "); poz != std::string::npos) {
            artist = stem.substr(0, poz);
            title = stem.substr(poz + 3);
        }
    }
    artist = przytnij(artist);
    title = przytnij(title);

    double dlugosc = opis.dlugosc_s;
    bool uszkodzony = !opis.czytelny;
    json uwaga = nullptr;
    if (opis.czytelny && opis.uciecie) {
        dlugosc = opis.uciecie->faktyczne_s;
        uszkodzony = true;
        uwaga = "ucięty — gra tylko " + _mm_ss(opis.uciecie->faktyczne_s) + " z " + _mm_ss(opis.uciecie->deklarowane_s);
    }
    const auto analizy = cache::get_wiele(sciezka, {"zdrowie", "harmonic", "quality"});
    if (auto zdrowie = _rekord(analizy, "zdrowie"); zdrowie && zdrowie->value("ok", true) == false) {
        uszkodzony = true;
        if (uwaga.is_null() && zdrowie->contains("opis")) uwaga = (*zdrowie)["opis"];
        const double zdekodowano = zdrowie->value("zdekodowano_s", 0.0);
        if (zdrowie->value("uciety", false) && zdekodowano > 0) dlugosc = zdekodowano;
    }

    std::string ext = sciezka.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });

    json wiersz = {
        {"file", sciezka.filename().string()},
        {"rel", uklad ? std::filesystem::path(sciezka).lexically_relative(uklad->root).string() : sciezka.string()},
        {"artist", artist.empty() ? "?" : artist},
        {"title", title.empty() ? stem : title},
        {"ext", ext},
        {"sr", opis.sr},
        {"bits", opis.bits ? json(*opis.bits) : json()},
        {"duration", static_cast<long long>(std::llround(dlugosc))},
        {"uszkodzony", uszkodzony},
        {"uwaga", uwaga},
        {"size_mb", _jedno_miejsce(jest ? static_cast<double>(st.st_size) / 1e6 : 0.0)},
        {"has_cover", opis.okladka},
        {"w_setach", uklad ? uklad->sety_utworu(sciezka) : std::vector<std::string>{}},
    };
    auto harmonic = _rekord(analizy, "harmonic");
    const json h = harmonic.value_or(json::object());
    wiersz["bpm"] = _albo_null(h, "bpm");
    wiersz["camelot"] = _albo_null(h, "camelot");
    wiersz["key"] = _albo_null(h, "key");
    wiersz["key_conf"] = _albo_null(h, "confidence_key");
    wiersz["analyzed"] = harmonic.has_value();
    auto quality = _rekord(analizy, "quality");
    const json q = quality.value_or(json::object());
    wiersz["quality"] = _albo_null(q, "grade");
    wiersz["quality_note"] = _albo_null(q, "verdict");
    if (quality) wiersz["bitrate_kbps"] = _albo_null(q, "bitrate_kbps");
    return wiersz;
}

json wiersze_utworow(const std::vector<std::string>& sciezki, const Uklad* uklad) {
    std::vector<json> wiersze(sciezki.size());
    std::atomic<std::size_t> nastepny{0};
    auto pracuj = [&] {
        for (std::size_t i; (i = nastepny.fetch_add(1)) < sciezki.size();) wiersze[i] = _track_row(sciezki[i], uklad);
    };
    const unsigned watkow = std::clamp<unsigned>(std::thread::hardware_concurrency(), 1, 8);
    std::vector<std::thread> pula;
    for (unsigned w = 1; w < watkow && w < sciezki.size(); ++w) pula.emplace_back(pracuj);
    pracuj();
    for (auto& t : pula) t.join();
    json wynik = json::array();
    for (auto& w : wiersze) wynik.push_back(std::move(w));
    return wynik;
}

OpisPliku opis_z_pamieci(const std::filesystem::path& sciezka) {
    struct stat st {};
    return ::stat(sciezka.c_str(), &st) == 0 ? _opis(sciezka.string(), st) : OpisPliku{};
}

void zapomnij_wiersze() {
    std::lock_guard blokada(pamiec_mutex);
    _pamiec().clear();
}

}  // namespace korvana
