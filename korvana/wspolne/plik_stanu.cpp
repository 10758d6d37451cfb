#include "korvana/wspolne/plik_stanu.h"

#include <ctime>
#include <iostream>
#include <map>
#include <memory>

#include "korvana/wspolne/pliki.h"

namespace korvana {
namespace {

std::mutex& _mutex_dla(const std::filesystem::path& sciezka) {
    static std::mutex rejestr_mutex;
    static auto* rejestr = new std::map<std::string, std::unique_ptr<std::mutex>>();  // lives past exit
    std::lock_guard blokada(rejestr_mutex);
    auto& wpis = (*rejestr)[std::filesystem::absolute(sciezka).lexically_normal().string()];
    if (!wpis) wpis = std::make_unique<std::mutex>();
    return *wpis;
}

}  // namespace

PlikStanu::PlikStanu(std::filesystem::path sciezka, json pusty, mode_t tryb, int wciecie, Zrzut zrzut)
    : sciezka_(std::move(sciezka)),
      pusty_(std::move(pusty)),
      tryb_(tryb),
      wciecie_(wciecie),
      zrzut_(zrzut),
      mutex_(&_mutex_dla(sciezka_)) {}

json PlikStanu::_czytaj_bez_blokady() const {
    auto tresc = czytaj_plik(sciezka_);
    if (!tresc) return pusty_;
    json wartosc = parsuj(*tresc);
    if (!wartosc.is_discarded() && wartosc.type() == pusty_.type()) return wartosc;
    auto obok = sciezka_;
    obok += ".uszkodzony-" + std::to_string(std::time(nullptr));
    std::error_code ec;
    std::filesystem::rename(sciezka_, obok, ec);
    std::cerr << "uwaga: uszkodzony plik stanu " << sciezka_.string() << " odłożono jako " << obok.filename().string()
              << '\n';
    return pusty_;
}

json PlikStanu::czytaj() const {
    std::lock_guard blokada(*mutex_);
    return _czytaj_bez_blokady();
}

void PlikStanu::_zapisz_bez_blokady(const json& wartosc) const {
    std::filesystem::create_directories(sciezka_.parent_path());
    zapisz_atomowo(sciezka_, zrzut_ ? zrzut_(wartosc) : zrzut(wartosc, wciecie_), tryb_);
}

void PlikStanu::zapisz(const json& wartosc) const {
    std::lock_guard blokada(*mutex_);
    _zapisz_bez_blokady(wartosc);
}

json PlikStanu::zmien(const std::function<void(json&)>& zmiana) const {
    std::lock_guard blokada(*mutex_);
    json wartosc = _czytaj_bez_blokady();
    zmiana(wartosc);
    _zapisz_bez_blokady(wartosc);
    return wartosc;
}

}  // namespace korvana
