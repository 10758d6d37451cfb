/*
 * Decides whether a short preview is heard inside an audio file. Both are decoded to mono samples,
 * turned into per-band onset rows and correlated at each possible shift, and the best shift gives
 * score, offset and verdict. The track's own preview address is tried first; unless that gives a
 * match, a preview found through the iTunes search gets a say, and the better verdict stands. An
 * absent result means no evidence and is kept apart from a mismatch.
 */
#include "korvana/soulseek/porownanie.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "korvana/analiza/dekoder.h"
#include "korvana/analiza/numeryka.h"
#include "korvana/playlisty/importers_wspolne.h"
#include "korvana/playlisty/matcher.h"
#include "korvana/wspolne/http_klient.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::soulseek {

namespace fs = std::filesystem;

namespace {

// 11025 / 256 gives about 43.07 pattern rows per second, the factor between row counts and
// seconds.
constexpr double RAMEK_NA_S = double(SR) / double(HOP);

std::string dwa_miejsca(double x) {
    char b[32];
    std::snprintf(b, sizeof b, "%.2f", x);
    return b;
}

// Preview bytes on disk for the decoder, removed when done.
struct PlikPodgladu {
    // Empty when there is no usable file, which verify checks before decoding.
    fs::path sciezka;
    explicit PlikPodgladu(const std::string& bajty) {
        std::string wzor = (fs::temp_directory_path() / "korvana-podglad-XXXXXX").string();
        // mkstemp writes the final name into wzor itself, so the path can be taken from it only
        // after the call.
        const int fd = ::mkstemp(wzor.data());
        if (fd < 0) return;
        sciezka = wzor;
        std::size_t zapisane = 0;
        while (zapisane < bajty.size()) {
            // write may accept fewer bytes than asked, so the loop goes on from the first
            // unwritten byte.
            const auto n = ::write(fd, bajty.data() + zapisane, bajty.size() - zapisane);
            if (n <= 0) break;
            zapisane += std::size_t(n);
        }
        ::close(fd);
        if (zapisane != bajty.size()) sciezka.clear();
    }
    ~PlikPodgladu() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        if (!sciezka.empty()) fs::remove(sciezka, ec);
    }
};

// A GET whose answer counts only when it succeeded and is big enough to be audio.
std::optional<std::string> _pobierz_podglad(const std::string& adres, double limit_s) {
    // An empty address also ends here, so a track without its own preview costs no request.
    if (!adres.starts_with("http://") && !adres.starts_with("https://")) return std::nullopt;
    auto odp = http({.adres = adres,
                     .naglowki = {{"User-Agent", std::string(playlisty::USER_AGENT)}},
                     .limit_s = limit_s,
                     .max_bajtow = 16u << 20});
    if (!odp.ok() || odp.cialo.size() <= MIN_BAJTOW_PROBKI) return std::nullopt;
    return std::move(odp.cialo);
}

void _dopisz(std::string& notka, const std::string& dalej) {
    if (dalej.empty()) return;
    notka = notka.empty() ? dalej : notka + "; " + dalej;
}

}  // namespace

// Any text other than the two named verdicts ranks 0, the same as a mismatch.
int ranga_werdyktu(const std::string& verdict) {
    if (verdict == "match") return 2;
    if (verdict == "uncertain") return 1;
    return 0;
}

// Takes the spectrum of overlapping frames, sums it into bands, compresses the sums and keeps
// their rise since the previous frame. The first frame has nothing before it, so 100 frames give
// 99 rows.
Wzorzec _wzorzec(std::span<const float> probki) {
    // 2048 samples are about 0.19 s; the empty pattern returned here fails the later MIN_WIERSZY
    // checks.
    if (probki.size() < 2048) return {};
    const std::size_t ramek = numeryka::liczba_ramek(probki.size(), N_FFT, HOP);
    const auto okno = numeryka::okno_hanna(N_FFT);
    // Bins of each band: lower edge <= frequency < upper edge, edges geometric 100 Hz .. 5 kHz.
    std::array<std::pair<std::size_t, std::size_t>, N_BANDS> pasma{};
    for (std::size_t b = 0; b < N_BANDS; ++b) {
        // Bins are 11025 / 512 = 21.5 Hz apart. Band 0 spans 100 to 127.9 Hz and gets {5, 6},
        // which is bin 5 alone at 107.7 Hz.
        const double dol = 100.0 * std::pow(50.0, double(b) / N_BANDS);
        const double gora = 100.0 * std::pow(50.0, double(b + 1) / N_BANDS);
        std::size_t od = 0;
        while (od <= N_FFT / 2 && od * double(SR) / N_FFT < dol) ++od;
        // The search for the upper edge starts at the lower one, and the end is exclusive. The
        // next band begins at this same edge, so neighbouring bands share no bin.
        std::size_t do_ = od;
        while (do_ <= N_FFT / 2 && do_ * double(SR) / N_FFT < gora) ++do_;
        pasma[b] = {od, do_};
    }
    std::vector<double> moc(N_FFT / 2 + 1);
    std::array<double, N_BANDS> poprzednia{};
    Wzorzec w;
    w.reserve(ramek);
    for (std::size_t i = 0; i < ramek; ++i) {
        numeryka::moc_widma(probki.subspan(i * HOP, N_FFT), okno, moc);
        std::array<double, N_BANDS> biezaca{};
        for (std::size_t b = 0; b < N_BANDS; ++b) {
            double suma = 0.0;
            for (std::size_t k = pasma[b].first; k < pasma[b].second; ++k) suma += std::sqrt(moc[k]);
            // log1p evens out loud and quiet passages and maps a silent band to 0 instead of minus
            // infinity.
            biezaca[b] = std::log1p(1000.0 * suma);
        }
        if (i > 0) {
            std::array<double, N_BANDS> wiersz{};
            // Falling energy is cut to 0, so a row marks where sounds begin and not how they fade.
            for (std::size_t b = 0; b < N_BANDS; ++b) wiersz[b] = std::max(0.0, biezaca[b] - poprzednia[b]);
            w.push_back(wiersz);
        }
        poprzednia = biezaca;
    }
    for (std::size_t b = 0; b < N_BANDS && !w.empty(); ++b) {
        double s = 0.0, s2 = 0.0;
        for (const auto& r : w) s += r[b], s2 += r[b] * r[b];
        const double sr = s / double(w.size());
        // Rounding can push the variance slightly below zero, hence the max. The added 1e-9 keeps
        // a constant band from dividing by zero.
        const double odch = std::sqrt(std::max(0.0, s2 / double(w.size()) - sr * sr)) + 1e-9;
        for (auto& r : w) r[b] /= odch;
    }
    return w;
}

// Value k of the result compares `ref` with rows k to k + m - 1 of the file, giving n - m + 1
// values between about -1 and 1.
std::vector<double> _ncc_curve(const Wzorzec& plik, std::span<const std::array<double, N_BANDS>> ref) {
    const std::size_t n = plik.size(), m = ref.size();
    if (n < m || m < MIN_WIERSZY) return {};
    // The reference centred per band; a window's own mean then drops out of the dot product.
    std::vector<std::array<double, N_BANDS>> rc(ref.begin(), ref.end());
    double energia_ref = 0.0;
    for (std::size_t b = 0; b < N_BANDS; ++b) {
        double s = 0.0;
        for (const auto& r : rc) s += r[b];
        for (auto& r : rc) r[b] -= s / double(m), energia_ref += r[b] * r[b];
    }
    // Running sums of the file per band give every window's centred energy.
    std::vector<std::array<double, N_BANDS>> s1(n + 1), s2(n + 1);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t b = 0; b < N_BANDS; ++b)
            s1[i + 1][b] = s1[i][b] + plik[i][b], s2[i + 1][b] = s2[i][b] + plik[i][b] * plik[i][b];
    const double mianownik_ref = std::sqrt(energia_ref + 1e-9);
    std::vector<double> krzywa(n - m + 1);
    for (std::size_t k = 0; k + m <= n; ++k) {
        double iloczyn = 0.0, energia = 0.0;
        for (std::size_t i = 0; i < m; ++i) {
            const auto& a = plik[k + i];
            const auto& r = rc[i];
            for (std::size_t b = 0; b < N_BANDS; ++b) iloczyn += a[b] * r[b];
        }
        for (std::size_t b = 0; b < N_BANDS; ++b) {
            const double s = s1[k + m][b] - s1[k][b];
            // Sum of squares less the squared sum over m is the energy around the mean: for 2 and
            // 4, 20 - 36 / 2 = 2.
            energia += (s2[k + m][b] - s2[k][b]) - s * s / double(m);
        }
        // The floors keep a flat window, whose energy is 0 or a rounding error below it, from
        // dividing by zero or taking the root of a negative number.
        krzywa[k] = iloczyn / (std::max(std::sqrt(std::max(energia, 0.0)), 1e-9) * mianownik_ref);
    }
    return krzywa;
}

// Correlates a longer preview as three equal parts, so that one strong passage cannot carry the
// score by itself. One or two rows left over by the division by three are not compared.
MatchResult porownaj(const Wzorzec& plik, const Wzorzec& podglad) {
    const std::size_t m = podglad.size(), n = plik.size();
    const std::size_t kawalek = m / 3;
    std::vector<double> krzywa;
    // Parts under 2 s (86 rows or fewer) are too short to judge separately, so the preview is
    // compared whole.
    if (double(kawalek) < 2 * RAMEK_NA_S) {
        krzywa = _ncc_curve(plik, podglad);
    } else {
        // Leaves with the default mismatch when the three parts do not fit in the file; the
        // unsigned subtraction below would otherwise wrap round.
        if (n + 1 < 3 * kawalek + 1) return {};
        const std::size_t zgodnych = n - 3 * kawalek + 1;
        std::span<const std::array<double, N_BANDS>> p(podglad);
        const auto k1 = _ncc_curve(plik, p.subspan(0, kawalek));
        const auto k2 = _ncc_curve(plik, p.subspan(kawalek, kawalek));
        const auto k3 = _ncc_curve(plik, p.subspan(2 * kawalek, kawalek));
        if (k1.empty()) return {};
        // Parts two and three are read further along their own curves. With n = 1000 and parts of
        // 100 rows there are 701 shared shifts, and the last reads k3[900], the final value of
        // that curve.
        krzywa.resize(zgodnych);
        // The three parts must peak together at one shared alignment.
        for (std::size_t k = 0; k < zgodnych; ++k) krzywa[k] = (k1[k] + k2[k + kawalek] + k3[k + 2 * kawalek]) / 3.0;
    }
    if (krzywa.empty()) return {};
    const auto najlepsza = std::size_t(std::max_element(krzywa.begin(), krzywa.end()) - krzywa.begin());
    MatchResult w;
    const double wynik = krzywa[najlepsza];
    const double przesuniecie = double(najlepsza) / RAMEK_NA_S;
    // Rounding is for display; the verdict uses the raw value, so 0.4996 is shown as 0.5 and is
    // still uncertain.
    w.score = std::round(wynik * 1000.0) / 1000.0;
    w.offset_s = std::round(przesuniecie * 10.0) / 10.0;
    w.verdict = wynik >= MATCH_THRESHOLD ? "match" : wynik <= REJECT_THRESHOLD ? "mismatch" : "uncertain";
    const double dlugosc = double(n) / RAMEK_NA_S;
    const double srodek = przesuniecie + double(m) / RAMEK_NA_S / 2.0;
    // A match near either end of a long file is lowered to uncertain. In a 300 s file the middle
    // of the preview must fall between 36 s and 264 s, so a 30 s preview found at 20 s, with its
    // middle at 35 s, is not enough.
    if (w.verdict == "match" && dlugosc > 60.0 && !(srodek > 0.12 * dlugosc && srodek < 0.88 * dlugosc)) {
        w.verdict = "uncertain";
        w.note = "dopasowanie tylko w intrze/outrze — możliwy wspólny loop artysty";
    }
    return w;
}

// Both sides of a comparison are decoded here, since rows line up only when they share one sample
// rate.
std::vector<float> _probki(const fs::path& plik) {
    std::vector<float> probki;
    dekoder::dekoduj_f32_bloki(plik, {.opcje = {"-ac", "1", "-ar", std::to_string(SR)}, .sekund_dzwieku = 0.0},
                               [&](std::span<const float> blok) { probki.insert(probki.end(), blok.begin(), blok.end()); });
    return probki;
}

std::optional<MatchResult> verify(const fs::path& plik, const std::string& podglad) {
    Wzorzec wzorzec_podgladu;
    {
        // The inner block ends this object's life, and with it the temporary file, before the main
        // file is decoded.
        PlikPodgladu tymczasowy(podglad);
        if (tymczasowy.sciezka.empty()) return std::nullopt;
        try {
            wzorzec_podgladu = _wzorzec(_probki(tymczasowy.sciezka));
        } catch (const dekoder::BladDekodera&) {
            return std::nullopt;
        }
    }
    if (wzorzec_podgladu.size() < MIN_WIERSZY) return std::nullopt;
    // A file that decodes to too little audio is no match (the decoder missing altogether raises).
    Wzorzec wzorzec_pliku;
    // Other decoder errors leave the pattern empty, which porownaj answers with a mismatch of
    // score 0.
    try {
        wzorzec_pliku = _wzorzec(_probki(plik));
    } catch (const dekoder::BladDekodera& e) {
        if (e.rodzaj == RodzajBledu::brak_narzedzia) throw;
    }
    return porownaj(wzorzec_pliku, wzorzec_podgladu);
}

std::optional<std::pair<std::string, std::string>> preview_itunes(const ZrodlaPodgladu& z, const std::string& artist,
                                                                   const std::string& title) {
    const auto termin = przytnij(artist + " " + title);
    // With artist and title both empty, just the joining space is left, and trimming removes it.
    if (termin.empty()) return std::nullopt;
    HttpZadanie zadanie{.adres = z.hosty.adres(playlisty::Usluga::itunes,
                                               "/search?term=" + zakoduj_url(termin) + "&entity=song&limit=5"),
                        .naglowki = {{"User-Agent", std::string(playlisty::USER_AGENT)}},
                        .limit_s = z.hosty.limit(15.0)};
    const auto odp = z.hosty.zapytaj(zadanie);
    if (!odp.ok()) return std::nullopt;
    // With exceptions turned off, malformed JSON gives a discarded value, which the object test
    // below turns away.
    const json j = json::parse(odp.cialo, nullptr, false);
    if (!j.is_object() || !j.contains("results") || !j["results"].is_array()) return std::nullopt;
    const playlisty::Track wanted{.artist = artist, .title = title};
    // The pointers refer into j, which must outlive this list and stay unchanged.
    std::vector<std::pair<int, const json*>> kolejnosc;
    for (const auto& r : j["results"]) {
        if (!r.is_object()) continue;
        // The result is dressed up as a file name because verdict_for_name judges names.
        const auto nazwa = r.value("artistName", std::string()) + " - " + r.value("trackName", std::string()) + ".m4a";
        if (const int v = playlisty::verdict_for_name(wanted, nazwa, std::nullopt); v > 0) kolejnosc.emplace_back(v, &r);
    }
    // A stable sort keeps the order of the search answer among results with equal verdicts.
    std::stable_sort(kolejnosc.begin(), kolejnosc.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // A result without a preview, or whose download fails, gives way to the next one.
    for (const auto& [v, r] : kolejnosc) {
        const auto adres = r->value("previewUrl", std::string());
        if (adres.empty()) continue;
        if (auto bajty = _pobierz_podglad(adres, z.hosty.limit(25.0)))
            return std::pair(std::move(*bajty), r->value("artistName", std::string()) + " — " + r->value("trackName", std::string()));
    }
    return std::nullopt;
}

std::optional<std::pair<MatchResult, std::string>> verify_by_name(const ZrodlaPodgladu& z, const fs::path& plik,
                                                                   const std::string& artist, const std::string& title) {
    auto podglad = preview_itunes(z, artist, title);
    if (!podglad) return std::nullopt;
    auto wynik = verify(plik, podglad->first);
    if (!wynik) return std::nullopt;
    return std::pair(std::move(*wynik), std::move(podglad->second));
}

std::optional<MatchResult> verify_track(const ZrodlaPodgladu& z, const fs::path& plik, const playlisty::Track& utwor) {
    // One source alone must not condemn the right file: a preview can come from another release.
    std::optional<MatchResult> pierwszy;
    if (auto bajty = _pobierz_podglad(utwor.preview_url, z.hosty.limit(20.0))) pierwszy = verify(plik, *bajty);
    // A match from the track's own preview is final and saves the iTunes search.
    if (pierwszy && pierwszy->verdict == "match") return pierwszy;
    std::optional<std::pair<MatchResult, std::string>> drugi;
    if (!utwor.artist.empty() || !utwor.title.empty()) {
        // A failure in the second source must not discard what the first one found.
        try {
            drugi = verify_by_name(z, plik, utwor.artist, utwor.title);
        } catch (const std::exception&) {
        }
    }
    // Also covers both sources being absent, since pierwszy is then empty too.
    if (!drugi) return pierwszy;
    auto& [d, opis] = *drugi;
    if (!pierwszy) {
        _dopisz(d.note, "próbka z iTunes: " + opis);
        return d;
    }
    // Only a strictly better verdict replaces the first. With 0.41 uncertain and then 0.72 match,
    // the second is returned and its note carries both scores.
    if (ranga_werdyktu(d.verdict) > ranga_werdyktu(pierwszy->verdict)) {
        MatchResult w{.score = d.score, .offset_s = d.offset_s, .verdict = d.verdict};
        w.note = "Spotify " + dwa_miejsca(pierwszy->score) + ", iTunes " + dwa_miejsca(d.score) +
                 " — drugie źródło potwierdza (" + opis + ")";
        _dopisz(w.note, d.note);
        return w;
    }
    // The first verdict is not a match here and the second ranks no higher, so neither confirms
    // the file.
    _dopisz(pierwszy->note, "iTunes też nie potwierdza (" + dwa_miejsca(d.score) + ")");
    return pierwszy;
}

}  // namespace korvana::soulseek
