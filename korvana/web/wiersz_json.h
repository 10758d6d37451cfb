#pragma once
// The library row as the listing and the track endpoints answer it.
#include <string>
#include <vector>

#include "korvana/biblioteka/wiersz_utworu.h"
#include "korvana/wspolne/json.h"

namespace korvana::web {

void dopisz_wiersz(std::string& wyjscie, const WierszUtworu& w);
json wiersz_json(const WierszUtworu& w);
// Appends "[row,row,...]".
void dopisz_wiersze(std::string& wyjscie, const std::vector<WierszUtworu>& wiersze);

}  // namespace korvana::web
