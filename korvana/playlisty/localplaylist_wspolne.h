#pragma once
// What the readers of each playlist format share: where a named file is and
// how an entry is made from a label or a file name.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvana/playlisty/localplaylist.h"

namespace korvana::playlisty {

// The existing audio file a playlist value names: a file: URL (host ignored)
// or a path, percent-encoded or not, "\" read as "/"; relative to `baza`
// (unresolved when `baza` is empty). A Windows path that is not here gives nothing.
std::optional<std::filesystem::path> _resolve(std::string_view wartosc, const std::filesystem::path& baza);
// The artist and title of a label ("Artist - Title", else the title alone).
Entry _z_etykiety(std::string_view etykieta);
// The same from a file name without its extension; leading key and tempo
// segments that DJ tools write ("8A - 124 - …") are not the artist.
Entry _z_nazwy_pliku(std::string_view lokalizacja);
// A number of seconds above 0, or nothing.
std::optional<double> _dodatnia(std::string_view tekst);

std::vector<Entry> _m3u(std::string_view tekst, const std::filesystem::path& baza);
std::vector<Entry> _pls(std::string_view tekst, const std::filesystem::path& baza);
std::vector<Entry> _rekordbox(std::string_view tekst, const std::filesystem::path& baza,
                              const std::optional<std::string>& playlista);
std::vector<Entry> _nml(std::string_view tekst, const std::filesystem::path& baza);
std::vector<Entry> _tabela(std::string_view tekst);
// The first line names at least one title column and one artist column.
bool _naglowek_tabeli(std::string_view tekst);

}  // namespace korvana::playlisty
