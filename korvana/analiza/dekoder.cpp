/*
 * Runs ffmpeg and ffprobe as child processes and turns their output into samples, stream
 * properties or exceptions. A decode builds its arguments from the options, gets a time limit
 * scaled to the audio length, and passes bytes to a callback as they arrive, before the exit
 * status is known. So a consumer may already hold part of the audio when BladDekodera is raised.
 * One process can also feed several outputs, either straight from the process callbacks or through
 * bounded queues with a reader thread for each output.
 */
#include "korvana/analiza/dekoder.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "korvana/powloka/narzedzia.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/proces.h"
#include "korvana/wspolne/tekst.h"
#include "korvana/wspolne/wyrazenie.h"

namespace korvana::dekoder {
namespace {

// The order of the tests decides the message: a timeout is reported before the exit code is looked
// at, so a process that ran out of time is not described by its code or last error line.
void _sprawdz(const WynikProcesu& w, const std::string& program, const std::filesystem::path& plik, double limit,
              bool kod_jest_wynikiem) {
    const auto nazwa = plik.filename().string();
    const auto narzedzie = std::filesystem::path(program).filename().string();
    if (!w.uruchomiony)
        throw BladDekodera(RodzajBledu::brak_narzedzia,
                           "nie można uruchomić programu " + narzedzie +
                               " — zainstaluj ffmpeg albo wskaż jego folder w KORVANA_FFMPEG_DIR");
    if (w.przekroczono_czas)
        throw BladDekodera(RodzajBledu::narzedzie_zawiodlo,
                           narzedzie + " nie skończył pracy z plikiem „" + nazwa + "” w ciągu " +
                               std::to_string(static_cast<long>(limit)) + " s — nie udało się go sprawdzić");
    // With kod_jest_wynikiem a plain nonzero code goes back to the caller as an answer, but a
    // nonzero code that comes with a signal still raises.
    if (w.kod != 0 && (w.sygnal != 0 || !kod_jest_wynikiem)) {
        const auto komunikaty = linie_narzedzia(w.bledy);
        // The last line of the error output serves as the reason; a tool that printed nothing is
        // described by its signal or code instead.
        auto powod = komunikaty.empty() ? std::string() : komunikaty.back();
        if (powod.empty()) powod = w.sygnal ? "sygnał " + std::to_string(w.sygnal) : "kod " + std::to_string(w.kod);
        throw BladDekodera(RodzajBledu::narzedzie_zawiodlo,
                           narzedzie + " nie odczytał pliku „" + nazwa + "”: " + pierwsze_znaki(powod, 300));
    }
}

}  // namespace

WynikProcesu uruchom_narzedzie(const std::vector<std::string>& argv, const std::filesystem::path& plik,
                               const OpcjeProcesu& op, bool kod_jest_wynikiem) {
    auto w = uruchom_proces(argv, op);
    _sprawdz(w, argv.empty() ? std::string() : argv[0], plik, op.limit_s, kod_jest_wynikiem);
    return w;
}

// An absolute path keeps a file called "-x.mp3" from being read as an option and "a:b.mp3" from
// being read as a protocol. If the path cannot be resolved, it is passed as given.
std::string argument_pliku(const std::filesystem::path& plik) {
    std::error_code ec;
    auto p = std::filesystem::absolute(plik, ec);
    return (ec ? plik : p).string();
}

// Milliseconds are kept, so 1.23456 becomes "1.235"; negative values become "0.000".
std::string argument_sekund(double s) {
    char bufor[64];
    std::snprintf(bufor, sizeof bufor, "%.3f", std::max(0.0, s));
    return bufor;
}

// Drops the context prefix that carries a memory address, which differs from run to run: "[mp3 @
// 0x55d0] Header missing" becomes "Header missing".
std::string bez_adresow(std::string_view tekst) {
    static const Wyrazenie ADRES(R"(\[[^\[\]]* @ 0x[0-9a-fA-F]+\][ \t]*)");
    return ADRES.zamien(tekst, "");
}

std::vector<std::string> linie_narzedzia(std::string_view wyjscie) {
    std::vector<std::string> wynik;
    std::size_t poczatek = 0;
    while (poczatek < wyjscie.size()) {
        auto koniec = wyjscie.find('\n', poczatek);
        // A last line without a newline still counts; the step past its end then stops the loop.
        if (koniec == std::string_view::npos) koniec = wyjscie.size();
        auto linia = przytnij(bez_adresow(wyjscie.substr(poczatek, koniec - poczatek)));
        if (!linia.empty()) wynik.push_back(std::move(linia));
        poczatek = koniec + 1;
    }
    return wynik;
}

// One minute plus half the audio length: 180 s of audio gives 150 s. An unknown length counts as
// 600 s, which gives 360 s.
double limit_dla(double sekund_dzwieku) {
    // The negated comparison also catches NaN, which a plain "<= 0" test would let through.
    if (!(sekund_dzwieku > 0.0) || !std::isfinite(sekund_dzwieku)) sekund_dzwieku = 600.0;
    return 60.0 + 0.5 * sekund_dzwieku;
}

std::vector<std::string> argumenty_pcm(const std::filesystem::path& plik, const OpcjePcm& o) {
    std::vector<std::string> a{narzedzia::ffmpeg_path(), "-v", "error"};
    // Both options stand before -i, so they apply to the input: ffmpeg seeks there instead of
    // decoding and discarding the lead-in. A length without a start begins at 0.
    if (o.start_s || o.dlugosc_s) {
        a.insert(a.end(), {"-ss", argument_sekund(o.start_s.value_or(0.0))});
        if (o.dlugosc_s) a.insert(a.end(), {"-t", argument_sekund(*o.dlugosc_s)});
    }
    a.insert(a.end(), {"-i", argument_pliku(plik)});
    a.insert(a.end(), o.opcje.begin(), o.opcje.end());
    // The "-" has to stay the last argument, because dekoduj_wiele replaces it through back().
    a.insert(a.end(), {"-f", o.format, "-"});
    return a;
}

void dekoduj_strumien(const std::filesystem::path& plik, const OpcjePcm& o,
                      const std::function<void(std::string_view)>& na_dane) {
    const auto argv = argumenty_pcm(plik, o);
    OpcjeProcesu op;
    // The window length, when set, takes precedence over the length of the whole audio.
    op.limit_s = limit_dla(o.dlugosc_s ? *o.dlugosc_s : o.sekund_dzwieku);
    op.na_wyjscie = na_dane;
    op.max_bledy = 64 * 1024;
    uruchom_narzedzie(argv, plik, op);
}

namespace {

// A chunk may end inside a sample; the loose bytes wait for the next one.
template <typename T>
std::function<void(std::string_view)> _skladacz(std::function<void(std::span<const T>)> na_blok) {
    static_assert(sizeof(T) == 4);
    struct Stan {
        std::vector<T> blok;
        unsigned char reszta[sizeof(T)];
        std::size_t w_reszcie = 0;
    };
    // std::function copies its target, so the state sits behind a shared pointer and all copies
    // continue the same byte stream.
    return [stan = std::make_shared<Stan>(), na_blok = std::move(na_blok)](std::string_view dane) {
        auto& [blok, reszta, w_reszcie] = *stan;
        const auto* p = reinterpret_cast<const unsigned char*>(dane.data());
        std::size_t n = dane.size();
        // The buffer is reused for each chunk, so the span given to na_blok is valid only during
        // that call.
        blok.clear();
        while (w_reszcie > 0 && w_reszcie < sizeof(T) && n > 0) {
            reszta[w_reszcie++] = *p++;
            --n;
            if (w_reszcie == sizeof(T)) {
                T v;
                std::memcpy(&v, reszta, sizeof v);
                blok.push_back(v);
                w_reszcie = 0;
            }
        }
        const std::size_t calych = n / sizeof(T);
        const std::size_t stare = blok.size();
        blok.resize(stare + calych);
        std::memcpy(blok.data() + stare, p, calych * sizeof(T));  // little-endian host
        w_reszcie = n - calych * sizeof(T);
        std::memcpy(reszta, p + calych * sizeof(T), w_reszcie);
        if (!blok.empty()) na_blok(blok);
    };
}

template <typename T>
void _bloki(const std::filesystem::path& plik, const OpcjePcm& o, const std::function<void(std::span<const T>)>& na_blok) {
    dekoduj_strumien(plik, o, _skladacz<T>(na_blok));
}

// Bytes of one output on their way from the decoder's pipe to the output's
// reader thread. Bounded, so a slow reader holds the decoder back instead of
// piling up a whole long file in memory.
class Kolejka {
public:
    void wloz(std::string_view dane) {
        std::unique_lock l(m_);
        // The limit is tested before the chunk is added, so the queue may exceed it by one chunk.
        // This also lets a chunk larger than the limit enter an empty queue instead of waiting
        // forever.
        zmiana_.wait(l, [&] { return bajtow_ < LIMIT || porzucona_; });
        if (porzucona_) return;
        bloki_.emplace_back(dane);
        bajtow_ += dane.size();
        // Writer and reader wait on the same condition variable, hence notify_all throughout.
        zmiana_.notify_all();
    }
    bool wez(std::string& dane) {
        std::unique_lock l(m_);
        zmiana_.wait(l, [&] { return !bloki_.empty() || koniec_; });
        // False comes only when the queue is both empty and closed, so blocks queued before
        // zamknij are still delivered.
        if (bloki_.empty()) return false;
        dane = std::move(bloki_.front());
        bloki_.pop_front();
        bajtow_ -= dane.size();
        zmiana_.notify_all();
        return true;
    }
    void zamknij() {
        std::lock_guard l(m_);
        // Without this a reader would wait in wez forever and the join in dekoduj_wiele would
        // never return.
        koniec_ = true;
        zmiana_.notify_all();
    }
    // The reader gave up: whatever else arrives is dropped.
    void porzuc() {
        std::lock_guard l(m_);
        // The flag stays set: a writer waiting on a full queue wakes and returns, and later chunks
        // are dropped at once, so the other outputs of the same decode go on.
        porzucona_ = true;
        bloki_.clear();
        bajtow_ = 0;
        zmiana_.notify_all();
    }

private:
    // 8 MiB for each output, about 190 s of mono float samples at 11025 Hz.
    static constexpr std::size_t LIMIT = 8u << 20;
    std::mutex m_;
    std::condition_variable zmiana_;
    std::deque<std::string> bloki_;
    std::size_t bajtow_ = 0;
    bool koniec_ = false, porzucona_ = false;
};

}  // namespace

// The returned function keeps state between chunks, so each decoded stream needs its own. Bytes
// are copied unconverted, so the output format must be f32le.
std::function<void(std::string_view)> f32_bloki(std::function<void(std::span<const float>)> na_blok) {
    return _skladacz<float>(std::move(na_blok));
}

// Returns one entry per output, null where its callback did not throw; a failure of the process
// itself raises instead. With watki each callback runs on its own thread, so state shared between
// callbacks needs locking.
std::vector<std::exception_ptr> dekoduj_wiele(const std::filesystem::path& plik, const std::vector<WyjsciePcm>& wyjscia,
                                              bool watki) {
    std::vector<std::exception_ptr> bledy(wyjscia.size());
    if (wyjscia.empty()) return bledy;
    // The first output's arguments, its "-" turned into descriptor 3; the others follow it.
    auto argv = argumenty_pcm(plik, wyjscia[0].opcje);
    argv.back() = "pipe:3";
    double sekund = 0.0;
    for (std::size_t i = 0; i < wyjscia.size(); ++i) {
        const auto& o = wyjscia[i].opcje;
        sekund = std::max(sekund, o.dlugosc_s ? *o.dlugosc_s : o.sekund_dzwieku);
        if (i == 0) continue;
        // The window options precede the single input and so hold for all outputs; a differing
        // window is refused before anything starts.
        if (o.start_s != wyjscia[0].opcje.start_s || o.dlugosc_s != wyjscia[0].opcje.dlugosc_s)
            throw std::invalid_argument("wspólny dekod wymaga jednego okna");
        argv.insert(argv.end(), o.opcje.begin(), o.opcje.end());
        // Output i writes to descriptor 3 + i, so the second one uses pipe:4. The callbacks below
        // are added in the same order.
        argv.insert(argv.end(), {"-f", o.format, "pipe:" + std::to_string(3 + i)});
    }
    // Sized once, since a queue holds a mutex and cannot move, and the lambdas below keep
    // references to the elements.
    std::vector<Kolejka> kolejki(wyjscia.size());
    std::vector<std::thread> czytelnicy;
    OpcjeProcesu op;
    op.limit_s = limit_dla(sekund);
    op.max_bledy = 64 * 1024;
    for (std::size_t i = 0; i < wyjscia.size(); ++i) {
        if (!watki) {
            op.dalsze_wyjscia.push_back([&, i](std::string_view d) {
                // After its callback has thrown, an output ignores further chunks while the others
                // continue.
                if (bledy[i]) return;
                try {
                    wyjscia[i].na_dane(d);
                } catch (...) {
                    bledy[i] = std::current_exception();
                }
            });
            continue;
        }
        op.dalsze_wyjscia.push_back([&k = kolejki[i]](std::string_view d) { k.wloz(d); });
        // Each thread writes only its own slot of bledy, which is read after the join, so no lock
        // is needed.
        czytelnicy.emplace_back([&, i] {
            std::string dane;
            while (kolejki[i].wez(dane)) try {
                    wyjscia[i].na_dane(dane);
                } catch (...) {
                    bledy[i] = std::current_exception();
                    kolejki[i].porzuc();
                    return;
                }
        });
    }
    WynikProcesu w;
    try {
        w = uruchom_proces(argv, op);
    } catch (...) {
        // Pending data is dropped first so the readers finish soon. They must be joined before the
        // rethrow, because destroying a joinable thread terminates the program.
        for (auto& k : kolejki) k.porzuc();
        for (auto& k : kolejki) k.zamknij();
        for (auto& t : czytelnicy) t.join();
        throw;
    }
    // Closing without porzuc lets the readers work through what is still queued before they are
    // joined.
    for (auto& k : kolejki) k.zamknij();
    for (auto& t : czytelnicy) t.join();
    _sprawdz(w, argv[0], plik, op.limit_s, false);
    return bledy;
}

void dekoduj_f32_bloki(const std::filesystem::path& plik, const OpcjePcm& o,
                       const std::function<void(std::span<const float>)>& na_blok) {
    auto f32 = o;
    // The format is forced to match the sample type, whatever the caller's options say.
    f32.format = "f32le";
    _bloki<float>(plik, f32, na_blok);
}

void dekoduj_s32_bloki(const std::filesystem::path& plik, const OpcjePcm& o,
                       const std::function<void(std::span<const std::int32_t>)>& na_blok) {
    auto s32 = o;
    s32.format = "s32le";
    _bloki<std::int32_t>(plik, s32, na_blok);
}

// zarezerwuj only sets the initial capacity. po_kawalku gets all samples so far, not just the new
// ones: blocks of 1000 and 500 give calls with 1000 and then 1500. Its span must not be kept,
// since the next append may move the buffer.
std::vector<float> dekoduj_f32(const std::filesystem::path& plik, const OpcjePcm& o, std::size_t zarezerwuj,
                               const std::function<void(std::span<const float>)>& po_kawalku) {
    // Whole samples are appended as they arrive (no zero-filled room first).
    std::vector<float> probki;
    probki.reserve(zarezerwuj);
    auto f32 = o;
    f32.format = "f32le";
    dekoduj_strumien(plik, f32, _skladacz<float>([&](std::span<const float> b) {
                         probki.insert(probki.end(), b.begin(), b.end());
                         if (po_kawalku) po_kawalku(probki);
                     }));
    return probki;
}

namespace {

// ffprobe's standard output for these arguments (file last); raises like every decoder call.
std::string _sonda(const std::filesystem::path& plik, std::vector<std::string> argumenty) {
    std::vector<std::string> argv{narzedzia::ffprobe_path(), "-v", "error"};
    argv.insert(argv.end(), argumenty.begin(), argumenty.end());
    argv.push_back(argument_pliku(plik));
    OpcjeProcesu op;
    op.limit_s = 60.0;
    op.max_bledy = 64 * 1024;
    return uruchom_narzedzie(argv, plik, op).wyjscie;
}

// Unparsable JSON or a missing stream yields the default FormatAudio rather than an error;
// negative values are clamped to 0.
FormatAudio _format_z_json(const json& j) {
    FormatAudio f;
    if (j.is_discarded() || !j.is_object() || !j.contains("streams") || !j["streams"].is_array() ||
        j["streams"].empty())
        return f;
    const auto& s = j["streams"][0];
    if (auto k = s.find("channels"); k != s.end() && k->is_number_integer()) f.kanaly = std::max(0, k->get<int>());
    // ffprobe gives the rate as text.
    if (auto r = s.find("sample_rate"); r != s.end() && r->is_string())
        f.sr = std::max(0, std::atoi(r->get<std::string>().c_str()));
    return f;
}

// Text that is not a finite, non-negative number counts as 0, which limit_dla treats as unknown.
double _czas_z_tekstu(std::string_view wyjscie) {
    const auto d = parsuj_liczbe(przytnij(wyjscie));
    return d && std::isfinite(*d) && *d >= 0 ? *d : 0.0;
}

}  // namespace

// A single ffprobe run gives both format and duration. Selecting a:0 makes streams[0] the first
// audio stream, while the duration comes from the container and arrives as text.
Sonda sonda(const std::filesystem::path& plik) {
    const auto j = parsuj(_sonda(plik, {"-select_streams", "a:0", "-show_entries",
                                        "format=duration:stream=channels,sample_rate", "-of", "json"}));
    Sonda s;
    s.format = _format_z_json(j);
    if (j.is_object())
        if (auto f = j.find("format"); f != j.end() && f->is_object())
            if (auto d = f->find("duration"); d != f->end() && d->is_string())
                s.czas = _czas_z_tekstu(d->get<std::string>());
    return s;
}

// Costs a full ffprobe run, so a caller that also needs the format should use sonda once.
double czas_trwania(const std::filesystem::path& plik) { return sonda(plik).czas; }

}  // namespace korvana::dekoder
