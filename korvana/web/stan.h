#pragma once
#include <filesystem>
#include <set>

namespace korvana::web {

// State every handler shares: the current library folder and the places the
// user opened in the picker. Read by many threads, so kept under a lock.
void set_folder(const std::filesystem::path& folder);  // expands ~, makes absolute
std::filesystem::path _folder();

void dodaj_extra_root(const std::filesystem::path& folder);
void dodaj_extra_file(const std::filesystem::path& plik);
std::set<std::filesystem::path> _extra_roots();
std::set<std::filesystem::path> _extra_files();

}  // namespace korvana::web
