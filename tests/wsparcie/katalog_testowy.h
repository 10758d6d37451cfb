#pragma once
#include <filesystem>
#include <string>

namespace korvana::testy {

// A fresh folder removed at the end of the test.
class KatalogTestowy {
public:
    KatalogTestowy();
    ~KatalogTestowy();
    const std::filesystem::path& sciezka() const { return sciezka_; }
    std::filesystem::path operator/(const std::string& nazwa) const { return sciezka_ / nazwa; }

private:
    std::filesystem::path sciezka_;
};

// HOME pointed at a fresh folder for the test's life (state lands in HOME/.korvana).
class DomTestowy {
public:
    DomTestowy();
    ~DomTestowy();
    const std::filesystem::path& sciezka() const { return katalog_.sciezka(); }

private:
    KatalogTestowy katalog_;
    std::string poprzedni_;
    bool byl_ = false;
};

// Sets an environment variable for the test's life (empty value = unset).
class ZmiennaTestowa {
public:
    ZmiennaTestowa(std::string nazwa, const std::string& wartosc);
    ~ZmiennaTestowa();

private:
    std::string nazwa_, poprzednia_;
    bool byla_ = false;
};

// Makes `plik` unreadable to this thread for the helper's life: mode 000, and
// when the tests run as root (who reads anything) the thread's file-system
// identity becomes an ordinary user's. `dziala()` is false where neither can be done.
class NieczytelnyPlik {
public:
    explicit NieczytelnyPlik(std::filesystem::path plik);
    ~NieczytelnyPlik();
    bool dziala() const { return dziala_; }

private:
    std::filesystem::path plik_;
    bool root_ = false, dziala_ = false;
};

void zapisz_tekst(const std::filesystem::path& sciezka, const std::string& tresc);

}  // namespace korvana::testy
