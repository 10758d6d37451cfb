/*
 * Keeps the folder state behind one shared lock: readers get copies, so none holds the lock or
 * sees a later change while using the result.
 */
#include "korvana/web/stan.h"

#include <mutex>

#include "korvana/wspolne/pliki.h"

namespace korvana::web {

void StanFolderu::set_folder(const std::filesystem::path& folder) {
    auto pelna = std::filesystem::absolute(rozwin_tylde(folder.string())).lexically_normal();
    // "/muzyka/" has an empty last component and becomes "/muzyka". The bare root "/" has no
    // relative part and is kept.
    if (pelna.has_relative_path() && pelna.filename().empty()) pelna = pelna.parent_path();  // no trailing slash
    std::unique_lock blokada(mutex_);
    folder_ = pelna;
}

std::filesystem::path StanFolderu::_folder() const {
    std::shared_lock blokada(mutex_);
    return folder_;
}

void StanFolderu::dodaj_extra_root(const std::filesystem::path& folder) {
    std::unique_lock blokada(mutex_);
    // Normalised so that two spellings such as "/a/./b" and "/a/b" make one entry. Changing the
    // library folder does not clear these.
    korzenie_.insert(std::filesystem::absolute(folder).lexically_normal());
}

void StanFolderu::dodaj_extra_file(const std::filesystem::path& plik) {
    std::unique_lock blokada(mutex_);
    pliki_.insert(std::filesystem::absolute(plik).lexically_normal());
}

std::set<std::filesystem::path> StanFolderu::_extra_roots() const {
    std::shared_lock blokada(mutex_);
    return korzenie_;
}

std::set<std::filesystem::path> StanFolderu::_extra_files() const {
    std::shared_lock blokada(mutex_);
    return pliki_;
}

}  // namespace korvana::web
