/*
 * Asks the user for a folder or file through a dialog program run as a separate process. A command
 * line is chosen for the platform, the injected runner executes it under a time limit, and the
 * exit status and both output streams are turned into one of three results: chosen, cancelled or
 * unavailable. Both public pickers share that path and differ in the folder flag and the default
 * prompt.
 */
#include "korvana/odkrywanie/folderpick.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include <unistd.h>

namespace korvana::odkrywanie {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view NIEDOSTEPNE = "natywne okno wyboru działa na razie tylko na macOS";

bool _na_sciezce(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path) return false;
    std::stringstream s(path);
    for (std::string folder; std::getline(s, folder, ':');) {
        // An empty PATH entry is skipped, so the current directory is not searched on its account.
        if (folder.empty()) continue;
        std::error_code ec;
        const fs::path p = fs::path(folder) / program;
        // The file type is tested as well because a directory can also pass the X_OK test.
        if (fs::is_regular_file(p, ec) && ::access(p.c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string _przytnij(std::string_view t) {
    const auto a = t.find_first_not_of(" \t\r\n");
    // Text of nothing but whitespace has no first character to keep, and b would be npos too.
    if (a == std::string_view::npos) return {};
    const auto b = t.find_last_not_of(" \t\r\n");
    // For " /a \n" a is 1 and b is 2, so two characters, "/a", are kept.
    return std::string(t.substr(a, b - a + 1));
}

// The dialog program this system has, as argv; empty when none.
std::vector<std::string> _polecenie(const Wybieracz& w, bool folder, std::string_view prompt) {
    std::string tekst(prompt);
    if (w.macos) {
        // The prompt sits inside an AppleScript string literal.
        for (auto& c : tekst)
            if (c == '"') c = '\'';
        const std::string skrypt = "tell application \"System Events\" to activate\n"
                                   "set f to " + std::string(folder ? "choose folder" : "choose file") +
                                   " with prompt \"" + tekst + "\"\n"
                                   "return POSIX path of f";
        // Passed as one argv element, so the quotes and line breaks of the script need no shell
        // escaping.
        return {"osascript", "-e", skrypt};
    }
    if (w.jest_program("zenity")) {
        std::vector<std::string> a{"zenity", "--file-selection", "--title=" + tekst};
        if (folder) a.push_back("--directory");
        return a;
    }
    if (w.jest_program("kdialog")) {
        const char* home = std::getenv("HOME");
        // The last argument is the folder the dialog opens in; "/" serves when HOME is unset.
        return {"kdialog", "--title", tekst, folder ? "--getexistingdirectory" : "--getopenfilename",
                home ? home : "/"};
    }
    return {};
}

Wybor _wybierz(const Wybieracz& w, bool folder, std::string_view prompt) {
    const auto argv = _polecenie(w, folder, prompt);
    if (argv.empty()) return {WynikWyboru::niedostepne, {}, std::string(NIEDOSTEPNE)};
    OpcjeProcesu o;
    o.limit_s = TIMEOUT_S;
    const WynikProcesu r = w.uruchom(argv, o);
    // The order matters: the exit status and output say something about the user's choice only
    // once the program has started and ended in time.
    if (!r.uruchomiony) return {WynikWyboru::niedostepne, {}, "nie udało się otworzyć okna wyboru"};
    if (r.przekroczono_czas) return {WynikWyboru::anulowano, {}, "okno wyboru było otwarte za długo"};
    // The dialog ends its answer with a newline, which would otherwise become part of the path.
    const std::string wyjscie = _przytnij(r.wyjscie);
    const std::string bledy = _przytnij(r.bledy);
    // Status 0 with no path also counts as no choice, so a chosen result has a non-empty path.
    if (r.kod != 0 || wyjscie.empty()) {
        // The Linux dialogs answer a cancel with exit status 1 and nothing on stderr.
        const bool anulowano = bledy.find("User canceled") != std::string::npos ||
                               bledy.find("-128") != std::string::npos || (!w.macos && r.kod == 1 && bledy.empty());
        if (anulowano) return {WynikWyboru::anulowano, {}, "nie wybrano folderu"};
        return {WynikWyboru::niedostepne, {}, bledy.empty() ? "nie udało się otworzyć okna wyboru" : bledy};
    }
    return {WynikWyboru::wybrano, wyjscie, {}};
}

}  // namespace

Wybieracz::Wybieracz()
    : uruchom([](const std::vector<std::string>& argv, const OpcjeProcesu& o) { return uruchom_proces(argv, o); }),
      jest_program(_na_sciezce),
#ifdef __APPLE__
      macos(true) {
}
#else
      macos(false) {
}
#endif

bool dostepny(const Wybieracz& w) { return w.macos || w.jest_program("zenity") || w.jest_program("kdialog"); }

Wybor wybierz_folder(const Wybieracz& w, std::string_view prompt) {
    return _wybierz(w, true, prompt.empty() ? PROMPT_FOLDER : prompt);
}

Wybor wybierz_plik(const Wybieracz& w, std::string_view prompt) {
    return _wybierz(w, false, prompt.empty() ? PROMPT_PLIK : prompt);
}

}  // namespace korvana::odkrywanie
