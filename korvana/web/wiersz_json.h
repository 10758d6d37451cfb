#pragma once
// The library row as the listing and the track endpoints answer it.
#include <string>
#include <vector>

#include "korvana/biblioteka/wiersze_biblioteki.h"
#include "korvana/wspolne/json.h"

namespace korvana::web {

void dopisz_wiersz(std::string& wyjscie, const WierszUtworu& w);
json wiersz_json(const WierszUtworu& w);
// Appends "[row,row,...]".
void dopisz_wiersze(std::string& wyjscie, const std::vector<WierszUtworu>& wiersze);
// The same from the rows memo, whose rows are written already.
void dopisz_wpisy(std::string& wyjscie, const std::vector<std::shared_ptr<const WpisWiersza>>& wpisy);

}  // namespace korvana::web
