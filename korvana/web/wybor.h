#pragma once
// What the picker endpoint and the setup wizard's folder step share.
#include <filesystem>
#include <string>

#include "korvana/odkrywanie/folderpick.h"
#include "korvana/wspolne/json.h"

namespace korvana::web {

// The dialog's answer as an absolute, normalised path without a trailing separator.
std::filesystem::path sciezka_wyboru(const std::string& wybrana);
// The answer to a pick that chose nothing: cancelled is {ok false, cancelled
// true}; unavailable throws its sentence as a 400.
json odpowiedz_wyboru(const odkrywanie::Wybor& w);

}  // namespace korvana::web
