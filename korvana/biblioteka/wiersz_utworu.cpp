#include "korvana/biblioteka/wiersz_utworu.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "korvana/biblioteka/cache.h"
#include "korvana/biblioteka/tagi.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/rownolegle.h"
#include "korvana/wspolne/tekst.h"

namespace korvana {

OpisPliku PamiecOpisow::_opis(const std::string& sciezka, const struct stat& st) {
    const std::int64_t mtime = std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard blokada(mutex_);
        auto it = wpisy_.find(sciezka);
        if (it != wpisy_.end() && it->second.rozmiar == st.st_size && it->second.mtime_ns == mtime)
            return it->second.opis;
    }
    OpisPliku opis = opisz_plik(sciezka);
    std::lock_guard blokada(mutex_);
    wpisy_[sciezka] = {st.st_size, mtime, opis};
    return opis;
}

OpisPliku PamiecOpisow::opis(const std::filesystem::path& sciezka) {
    struct stat st {};
    return ::stat(sciezka.c_str(), &st) == 0 ? _opis(sciezka.string(), st) : OpisPliku{};
}

namespace {

// Layout paths are absolute and normalised, so the root is a plain prefix.
std::string _wzgledna(const std::string& sciezka, const Uklad* uklad) {
    if (!uklad) return nazwa_do_api(sciezka);
    const auto& korzen = uklad->root;
    if (sciezka.size() > korzen.size() && sciezka.starts_with(korzen) && sciezka[korzen.size()] == '/')
        return nazwa_do_api(std::string_view(sciezka).substr(korzen.size() + 1));
    return nazwa_do_api(std::filesystem::path(sciezka).lexically_relative(korzen).string());
}

double _jedno_miejsce(double x) { return std::round(x * 10.0) / 10.0; }

std::optional<json> _rekord(const std::map<std::string, json>& analizy, const char* rodzaj) {
    auto it = analizy.find(rodzaj);
    if (it == analizy.end() || !it->second.is_object()) return std::nullopt;
    return it->second;
}

// A shown field of a stored record, as stored; null when absent or of another type.
json _albo_null(const json& rekord, const char* pole, bool (json::*ma_typ)() const noexcept) {
    auto it = rekord.find(pole);
    return it != rekord.end() && ((*it).*ma_typ)() ? *it : json();
}

json _liczba_albo_null(const json& rekord, const char* pole) { return _albo_null(rekord, pole, &json::is_number); }
json _tekst_albo_null(const json& rekord, const char* pole) { return _albo_null(rekord, pole, &json::is_string); }

// The row as JSON text. Rows are written straight as text: building 20,000
// JSON objects only to print them costs more than reading the tags from the memo.
double _dopisz_wiersz(PamiecOpisow& opisy, std::string& w, const std::string& sciezka_tekst, const Uklad* uklad) {
    const std::filesystem::path sciezka(sciezka_tekst);
    struct stat st {};
    const bool jest = ::stat(sciezka.c_str(), &st) == 0;
    OpisPliku opis = jest ? opisy._opis(sciezka_tekst, st) : OpisPliku{};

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
    if (auto zdrowie = _rekord(analizy, "zdrowie"); zdrowie && logiczne_pola(*zdrowie, "ok") == false) {
        uszkodzony = true;
        if (uwaga.is_null()) uwaga = _tekst_albo_null(*zdrowie, "opis");
        const double zdekodowano = liczba_pola(*zdrowie, "zdekodowano_s").value_or(0.0);
        if (logiczne_pola(*zdrowie, "uciety").value_or(false) && zdekodowano > 0) dlugosc = zdekodowano;
    }

    std::string ext = sciezka.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });

    auto pole = [&w](const char* nazwa) {
        w += w.back() == '{' ? "\"" : ",\"";
        w += nazwa;
        w += "\":";
    };
    auto tekst = [&](const char* nazwa, std::string_view v) {
        pole(nazwa);
        dopisz_tekst_json(w, v);
    };
    auto liczba = [&](const char* nazwa, long long v) {
        pole(nazwa);
        w += std::to_string(v);
    };
    auto logiczna = [&](const char* nazwa, bool v) {
        pole(nazwa);
        w += v ? "true" : "false";
    };
    auto wartosc = [&](const char* nazwa, const json& v) {
        pole(nazwa);
        w += zrzut(_clean(v));
    };

    w += '{';
    tekst("file", nazwa_do_api(sciezka.filename().string()));
    tekst("rel", _wzgledna(sciezka_tekst, uklad));
    tekst("artist", artist.empty() ? "?" : artist);
    tekst("title", title.empty() ? stem : title);
    tekst("ext", ext);
    liczba("sr", opis.sr);
    if (opis.bits)
        liczba("bits", *opis.bits);
    else
        wartosc("bits", nullptr);
    liczba("duration", std::llround(dlugosc));
    logiczna("uszkodzony", uszkodzony);
    wartosc("uwaga", uwaga);
    const double size_mb = _jedno_miejsce(jest ? static_cast<double>(st.st_size) / 1e6 : 0.0);
    wartosc("size_mb", size_mb);
    logiczna("has_cover", opis.okladka);
    pole("w_setach");
    w += '[';
    if (uklad) {
        bool pierwszy = true;
        for (const auto& set : uklad->sety_utworu(sciezka)) {
            if (!pierwszy) w += ',';
            pierwszy = false;
            dopisz_tekst_json(w, set);
        }
    }
    w += ']';
    auto harmonic = _rekord(analizy, "harmonic");
    const json h = harmonic.value_or(json::object());
    wartosc("bpm", _liczba_albo_null(h, "bpm"));
    wartosc("camelot", _tekst_albo_null(h, "camelot"));
    wartosc("key", _tekst_albo_null(h, "key"));
    wartosc("key_conf", _liczba_albo_null(h, "confidence_key"));
    logiczna("analyzed", harmonic.has_value());
    auto quality = _rekord(analizy, "quality");
    const json q = quality.value_or(json::object());
    wartosc("quality", _tekst_albo_null(q, "grade"));
    wartosc("quality_note", _tekst_albo_null(q, "verdict"));
    if (quality) wartosc("bitrate_kbps", _liczba_albo_null(q, "bitrate_kbps"));
    w += '}';
    return size_mb;
}

}  // namespace

json _track_row(PamiecOpisow& opisy, const std::filesystem::path& sciezka, const Uklad* uklad) {
    std::string tekst;
    _dopisz_wiersz(opisy, tekst, sciezka.string(), uklad);
    return parsuj(tekst);
}

WierszeJson wiersze_utworow_json(PamiecOpisow& opisy, const std::vector<std::string>& sciezki, const Uklad* uklad) {
    std::vector<std::string> wiersze(sciezki.size());
    std::vector<double> rozmiary(sciezki.size());
    // Reading tags from a cold disk mostly waits for it: a few threads per
    // core keep several reads in flight.
    rownolegle(sciezki.size(), std::clamp<unsigned>(4 * std::thread::hardware_concurrency(), 4, 16),
               [&](std::size_t i) { rozmiary[i] = _dopisz_wiersz(opisy, wiersze[i], sciezki[i], uklad); });
    std::size_t razem = 2;
    for (const auto& w : wiersze) razem += w.size() + 1;
    WierszeJson wynik;
    wynik.tablica.reserve(razem);
    wynik.tablica += '[';
    for (std::size_t i = 0; i < wiersze.size(); ++i) {
        if (i) wynik.tablica += ',';
        wynik.tablica += wiersze[i];
        wynik.suma_mb += rozmiary[i];
    }
    wynik.tablica += ']';
    return wynik;
}

}  // namespace korvana
