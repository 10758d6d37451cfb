#pragma once
#include <filesystem>
#include <set>
#include <shared_mutex>

namespace korvana::web {

// State every handler shares: the current library folder and the places the
// user opened in the picker. Read by many threads, so kept under a lock.
class StanFolderu {
public:
    void set_folder(const std::filesystem::path& folder);  // expands ~, makes absolute
    std::filesystem::path _folder() const;

    void dodaj_extra_root(const std::filesystem::path& folder);
    void dodaj_extra_file(const std::filesystem::path& plik);
    std::set<std::filesystem::path> _extra_roots() const;
    std::set<std::filesystem::path> _extra_files() const;

private:
    mutable std::shared_mutex mutex_;
    std::filesystem::path folder_ = ".";
    std::set<std::filesystem::path> korzenie_, pliki_;
};

}  // namespace korvana::web
