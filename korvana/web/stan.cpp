#include "korvana/web/stan.h"

#include <mutex>
#include <shared_mutex>

#include "korvana/wspolne/pliki.h"

namespace korvana::web {
namespace {

struct Stan {
    std::shared_mutex mutex;
    std::filesystem::path folder = ".";
    std::set<std::filesystem::path> korzenie, pliki;
};

Stan& _stan() {
    static auto* stan = new Stan();  // outlives worker threads at exit
    return *stan;
}

}  // namespace

void set_folder(const std::filesystem::path& folder) {
    auto pelna = std::filesystem::absolute(rozwin_tylde(folder.string())).lexically_normal();
    if (pelna.has_relative_path() && pelna.filename().empty()) pelna = pelna.parent_path();  // no trailing slash
    std::unique_lock blokada(_stan().mutex);
    _stan().folder = pelna;
}

std::filesystem::path _folder() {
    std::shared_lock blokada(_stan().mutex);
    return _stan().folder;
}

void dodaj_extra_root(const std::filesystem::path& folder) {
    std::unique_lock blokada(_stan().mutex);
    _stan().korzenie.insert(std::filesystem::absolute(folder).lexically_normal());
}

void dodaj_extra_file(const std::filesystem::path& plik) {
    std::unique_lock blokada(_stan().mutex);
    _stan().pliki.insert(std::filesystem::absolute(plik).lexically_normal());
}

std::set<std::filesystem::path> _extra_roots() {
    std::shared_lock blokada(_stan().mutex);
    return _stan().korzenie;
}

std::set<std::filesystem::path> _extra_files() {
    std::shared_lock blokada(_stan().mutex);
    return _stan().pliki;
}

}  // namespace korvana::web
