/*
 * Serves the library list, its changes since a given version, cover art and audio. The two list
 * answers are assembled as text from rows that the memo in the context keeps ready, and both pass
 * it the same row writer. Audio works out the byte range itself, then either reads a short stretch
 * into memory or hands a longer one to a streaming provider. The audio handler is reached by two
 * ways, through the route table and through obsluz_audio, which does its own parameter check and
 * error answer.
 */
#include <httplib.h>
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <fstream>
#include <memory>

#include "korvana/biblioteka/tagi.h"
#include "korvana/biblioteka/uklad.h"
#include "korvana/biblioteka/wiersz_utworu.h"
#include "korvana/web/api.h"
#include "korvana/web/biblioteka_pomocnicze.h"
#include "korvana/web/kontekst.h"
#include "korvana/web/trasy.h"
#include "korvana/web/wiersz_json.h"
#include "korvana/web/zakres_bajtow.h"
#include "korvana/wspolne/bledy.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::web {
namespace {

// Largest audio stretch, in bytes, that is read whole into memory; anything longer is streamed.
constexpr std::uint64_t JEDNYM_KAWALKIEM = 1048576;
// Upper bound for one read while streaming, so memory use per answer does not grow with the file.
constexpr std::uint64_t BLOK_STRUMIENIA = 262144;

std::string _mime_audio(const std::filesystem::path& p) {
    const std::string ext = rozszerzenie(p);
    static const std::pair<const char*, const char*> typy[] = {
        {".mp3", "audio/mpeg"}, {".flac", "audio/flac"}, {".wav", "audio/wav"},  {".aiff", "audio/aiff"},
        {".aif", "audio/aiff"}, {".m4a", "audio/mp4"},   {".alac", "audio/mp4"}, {".ogg", "audio/ogg"},
        {".opus", "audio/opus"}};
    for (auto [e, t] : typy)
        if (ext == e) return t;
    // An extension outside the table is still served, only with a generic type.
    return "application/octet-stream";
}

// Written as text around the rows, which the rows memo keeps written.
void _api_tracks(Kontekst& k, httplib::Response& res) {
    const auto lista = k.pamieci.wiersze.lista(k.pamieci.uklady, k.pamieci.opisy, k.stan._folder(), dopisz_wiersz);
    const auto& uklad = *lista.uklad;
    double suma_mb = 0;
    // An estimate for reserve: room for the fixed fields and the folder, then each row's text plus
    // one for its comma. Being short costs only a reallocation.
    std::size_t dlugosc = 256 + uklad.root.size();
    for (const auto& w : lista.wiersze) {
        suma_mb += w->wiersz.size_mb;
        dlugosc += w->tekst.size() + 1;
    }
    std::string tresc = "{\"folder\":";
    tresc.reserve(dlugosc);
    dopisz_tekst_json(tresc, nazwa_do_api(uklad.root));
    tresc += ",\"count\":" + std::to_string(uklad.utwory.size());
    // Rounded to one decimal place: 1234.56 becomes 12345.6, then 12346, then 1234.6.
    tresc += ",\"total_mb\":" + zrzut(json(std::round(suma_mb * 10.0) / 10.0));
    // The difference between all files and the distinct tracks: 120 files with 100 tracks give 20.
    // Both sizes are unsigned, so this relies on utwory never being the longer list.
    tresc += ",\"kopii_w_setach\":" + std::to_string(uklad.wszystkie.size() - uklad.utwory.size());
    tresc += ",\"wersja\":" + std::to_string(lista.wersja);
    tresc += ",\"tracks\":";
    dopisz_wpisy(tresc, lista.wiersze);
    tresc += '}';
    res.set_content(std::move(tresc), "application/json; charset=utf-8");
}

// The rows changed since the client's version; see wiersze_biblioteki.h.
void _api_zmiany(Kontekst& k, const Zadanie& z, httplib::Response& res) {
    std::uint64_t od = 0;
    const auto tekst = z.param("od");
    const auto koniec = tekst.data() + tekst.size();
    // The whole text must be a number. "12abc" parses as 12 but stops before the end, so it counts
    // as 0, just like an empty or overflowing value.
    if (auto [p, blad] = std::from_chars(tekst.data(), koniec, od); blad != std::errc() || p != koniec) od = 0;
    const auto zmiany = k.pamieci.wiersze.od(k.pamieci.uklady, k.pamieci.opisy, k.stan._folder(), dopisz_wiersz, od);
    std::string tresc = "{\"wersja\":" + std::to_string(zmiany.wersja);
    if (zmiany.pelne) {
        // In this case only the version and the flag are sent, with neither rows nor removals.
        tresc += ",\"pelne\":true}";
    } else {
        tresc += ",\"tracks\":";
        dopisz_wpisy(tresc, zmiany.wiersze);
        tresc += ",\"usuniete\":";
        tresc += zrzut(json(zmiany.usuniete));
        tresc += '}';
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(tresc), "application/json; charset=utf-8");
}

void _api_cover(Kontekst& k, const Zadanie& z, httplib::Response& res) {
    auto obraz = embedded_art(_safe(k, z.param("file")));
    // Missing art and an empty picture get the same not-found answer.
    if (!obraz || obraz->empty()) throw Blad(RodzajBledu::nie_znaleziono, "brak okładki");
    res.set_header("Cache-Control", "no-cache");
    // Read from the image bytes, so it has to come before the bytes are moved into the response.
    const auto typ = mime_obrazu(*obraz);
    res.set_content(std::move(*obraz), typ);
}

// Streams bytes [start, start + dlugosc) of the file; stops early if it shrank.
void _strumien(httplib::Response& res, const std::filesystem::path& plik, std::uint64_t start, std::uint64_t dlugosc,
               const std::string& typ) {
    // Shared with the provider lambda, which the server calls after this function has returned; a
    // local stream would be gone by then.
    auto wejscie = std::make_shared<std::ifstream>(plik, std::ios::binary);
    res.set_content_provider(
        static_cast<size_t>(dlugosc), typ,
        [wejscie, start](size_t przesuniecie, size_t ile, httplib::DataSink& sink) {
            // May be less than asked for. The server then calls again with a larger offset, so a 1
            // MiB request takes at least four calls.
            std::vector<char> bufor(static_cast<size_t>(std::min<std::uint64_t>(ile, BLOK_STRUMIENIA)));
            // An earlier read that hit the end leaves the fail bit set, and seeking would then do
            // nothing.
            wejscie->clear();
            wejscie->seekg(static_cast<std::streamoff>(start + przesuniecie));
            wejscie->read(bufor.data(), static_cast<std::streamsize>(bufor.size()));
            const auto n = wejscie->gcount();
            if (n <= 0) return false;  // the file got shorter: end the answer
            return sink.write(bufor.data(), static_cast<size_t>(n));
        });
}

void _api_audio(Kontekst& k, const Zadanie& z, httplib::Response& res) {
    // Ranges are answered here, not by the server library, so that only the
    // first range of a list is served and a malformed header means the whole file.
    const_cast<httplib::Request&>(z.req).ranges.clear();
    const auto plik = _safe(k, z.param("file"));
    struct stat st {};
    if (::stat(plik.c_str(), &st) != 0) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiego pliku");
    const auto rozmiar = static_cast<std::uint64_t>(st.st_size);
    const auto typ = _mime_audio(plik);
    const auto zakres = rozbierz_zakres(z.req.get_header_value("Range"), rozmiar);
    // Answered before any body is prepared; the header tells the client the real size so it can
    // ask again.
    if (zakres.rodzaj == ZakresBajtow::NIESPELNIALNY) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(rozmiar));
        return;
    }
    res.set_header("Accept-Ranges", "bytes");
    res.set_header("Cache-Control", "no-cache");
    std::uint64_t start = 0, dlugosc = rozmiar;
    if (zakres.rodzaj == ZakresBajtow::CZESC) {
        start = zakres.start;
        // Both ends are inclusive: bytes 100-199 are 199 - 100 + 1 = 100 bytes.
        dlugosc = zakres.koniec - zakres.start + 1;
        res.status = 206;
        res.set_header("Content-Range", "bytes " + std::to_string(zakres.start) + "-" + std::to_string(zakres.koniec) +
                                            "/" + std::to_string(rozmiar));
    } else {
        res.status = 200;
    }
    if (dlugosc <= JEDNYM_KAWALKIEM) {
        std::string tresc(static_cast<size_t>(dlugosc), '\0');
        std::ifstream wejscie(plik, std::ios::binary);
        wejscie.seekg(static_cast<std::streamoff>(start));
        wejscie.read(tresc.data(), static_cast<std::streamsize>(dlugosc));
        // The file may have shrunk since stat, so the buffer is cut to what was read and its zero
        // filling is not sent as audio.
        tresc.resize(static_cast<size_t>(std::max<std::streamsize>(wejscie.gcount(), 0)));
        // Nothing read where bytes were expected means the file could not be opened or no longer
        // reaches this far. A truly empty file passes and gets an empty body.
        if (tresc.empty() && dlugosc > 0) throw Blad(RodzajBledu::nie_znaleziono, "nie ma takiego pliku");
        res.set_content(std::move(tresc), typ);
        return;
    }
    _strumien(res, plik, start, dlugosc, typ);
}

}  // namespace

void obsluz_audio(Kontekst& k, const httplib::Request& req, httplib::Response& res) {
    // The second member is null, which is enough here because _api_audio reads just the parameters
    // and headers.
    Zadanie z{req, nullptr};
    try {
        // This path bypasses the route table, so the check that wymagane asks for there is
        // repeated by hand.
        if (!req.has_param("file")) throw Blad(RodzajBledu::niepoprawne, "brakuje parametru „file”");
        _api_audio(k, z, res);
    } catch (const Blad& e) {
        // Only Blad becomes an answer here; other exceptions pass on to the caller.
        odpowiedz_bledem(res, e);
    }
}

void rejestruj_biblioteka(Trasy& trasy, Kontekst& k) {
    // The raw form is used because these handlers write the response themselves, with their own
    // status, headers and content type, instead of returning JSON.
    trasy.get_surowa("/api/tracks", [&k](const Zadanie&, httplib::Response& res) { _api_tracks(k, res); });
    trasy.get_surowa("/api/tracks/zmiany",
                     [&k](const Zadanie& z, httplib::Response& res) { _api_zmiany(k, z, res); });
    trasy.get_surowa("/api/cover", [&k](const Zadanie& z, httplib::Response& res) { _api_cover(k, z, res); },
                     {.wymagane = {"file"}});
    trasy.get_surowa("/api/audio", [&k](const Zadanie& z, httplib::Response& res) { _api_audio(k, z, res); },
                     {.wymagane = {"file"}});
}

}  // namespace korvana::web
