/*
 * Merges the settings korvana needs into slskd's YAML configuration while keeping the user's text,
 * editing lines rather than using a YAML parser. zapisz_konfiguracje reads the old file, takes a
 * missing login or password from it and strips the block written earlier. It then sets values
 * inside the top-level sections the user already has and gathers the rest in a marked block at the
 * end. The helpers share one vector of lines, where leading spaces tell the nesting; a form they
 * cannot edit raises NietypowyZapis before anything is written. A changed file is backed up before
 * it is replaced.
 */
#include "korvana/soulseek/slskd_config.h"

#include <unistd.h>

#include <array>
#include <optional>
#include <set>

#include "korvana/powloka/config.h"
#include "korvana/wspolne/pliki.h"
#include "korvana/wspolne/tekst.h"

namespace korvana::soulseek {
namespace {

using Linie = std::vector<std::string>;

// Appends one code point as UTF-8, six bits to each continuation byte: 0xA0 becomes the bytes C2
// A0.
void dopisz_utf8(std::string& s, unsigned long cp) {
    if (cp < 0x80) {
        s += char(cp);
    } else if (cp < 0x800) {
        s += char(0xC0 | (cp >> 6));
        s += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        s += char(0xE0 | (cp >> 12));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    } else {
        s += char(0xF0 | (cp >> 18));
        s += char(0x80 | ((cp >> 12) & 0x3F));
        s += char(0x80 | ((cp >> 6) & 0x3F));
        s += char(0x80 | (cp & 0x3F));
    }
}

// Trims the end alone, because leading spaces carry the YAML nesting.
std::string przytnij_koniec(std::string s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
    return s;
}

// Counts spaces and stops at a tab, which YAML does not allow as indentation.
int wciecie(const std::string& l) {
    int i = 0;
    while (i < int(l.size()) && l[i] == ' ') ++i;
    return i;
}

// Blank lines and comments have no place in the nesting, so the block searches pass over them
// whatever their indentation.
bool neutralna(const std::string& l) {
    const auto t = przytnij(l);
    return t.empty() || t[0] == '#';
}

struct LiniaKlucza {
    int wciecie = 0;
    std::string klucz;
    std::string reszta;  // the inline value, possibly with a comment
};

// Recognises a plain key: "  port: 50 # x" gives indentation 2, key "port" and rest "50 # x".
// Quoted keys and keys with other characters are not matched.
std::optional<LiniaKlucza> linia_klucza(const std::string& l) {
    const int w = wciecie(l);
    std::size_t i = w;
    while (i < l.size() && (std::isalnum(static_cast<unsigned char>(l[i])) || l[i] == '_' || l[i] == '.' || l[i] == '-'))
        ++i;
    // A list item such as "- a: b" ends here too: the dash is an allowed character, but a space
    // follows it, not a colon.
    if (i == std::size_t(w) || i >= l.size() || l[i] != ':') return std::nullopt;
    LiniaKlucza k{w, l.substr(w, i - w), {}};
    ++i;
    if (i == l.size()) return k;
    // In YAML a colon makes a key only before white space or the line's end, so "a:b" is plain
    // text.
    if (l[i] != ' ' && l[i] != '\t') return std::nullopt;
    k.reszta = przytnij(std::string_view(l).substr(i));
    return k;
}

// True for what can be opened into a section without losing data: nothing, a bare comment, null,
// or an empty map or list.
bool pusta_wartosc(const std::string& reszta) {
    if (reszta.empty() || reszta[0] == '#') return true;
    const auto v = rozbij_skalar(reszta).first;
    return v.empty() || v == "~" || v == "null" || v == "{}" || v == "[]";
}

bool zaczyna_myslnik(const std::string& l) {
    const int w = wciecie(l);
    return w < int(l.size()) && l[w] == '-';
}

// One past the last line of the key line's block.
std::size_t koniec_bloku(const Linie& linie, std::size_t i) {
    const int w = wciecie(linie[i]);
    // The end moves forward on real lines alone, so blanks and comments after the last child stay
    // outside the block.
    std::size_t koniec = i + 1;
    for (std::size_t j = i + 1; j < linie.size(); ++j) {
        if (neutralna(linie[j])) continue;
        const int wj = wciecie(linie[j]);
        // YAML lets list items stand at the same indentation as their key, so a dash at that level
        // still belongs to the block.
        if (wj > w || (wj == w && zaczyna_myslnik(linie[j])))
            koniec = j + 1;
        else
            break;
    }
    return koniec;
}

// New children must line up with the existing ones, so the first real child sets the indentation;
// a section without children gets two more spaces than its key.
int wciecie_dzieci(const Linie& linie, std::size_t i) {
    const auto koniec = koniec_bloku(linie, i);
    for (std::size_t j = i + 1; j < koniec; ++j)
        if (!neutralna(linie[j])) return wciecie(linie[j]);
    return wciecie(linie[i]) + 2;
}

// Where a new line goes at the end of [a, b): before the neutral lines that end it.
std::size_t miejsce_wstawienia(const Linie& linie, std::size_t a, std::size_t b) {
    while (b > a && neutralna(linie[b - 1])) --b;
    return b;
}

// The indentation must match exactly, which keeps a key of the same name deeper in the block from
// being taken for this one. The first match wins.
std::optional<std::size_t> znajdz_klucz(const Linie& linie, std::size_t a, std::size_t b, int w,
                                        const std::string& klucz) {
    for (std::size_t i = a; i < b; ++i) {
        if (neutralna(linie[i])) continue;
        const auto k = linia_klucza(linie[i]);
        if (k && k->wciecie == w && k->klucz == klucz) return i;
    }
    return std::nullopt;
}

std::string nietypowa_sekcja(const std::string& sekcja, const std::string& linia) {
    // The account's line may carry the password, which never leaves in a message.
    const auto pokazana = sekcja == "soulseek" ? linia_klucza(linia)->klucz + ": …" : przytnij(linia);
    return "sekcja „" + sekcja + "” w konfiguracji slskd ma nietypowy zapis („" + pokazana +
           "”) — nie zmieniam jej, żeby niczego nie zepsuć; popraw ją ręcznie albo usuń, a potem spróbuj ponownie";
}

// The line of the section at `sciezka`, created (with its parents) when missing.
std::size_t sekcja(Linie& linie, const std::vector<std::string>& sciezka) {
    // The search starts with the whole file at indentation 0, and each step narrows [a, b) to the
    // block of the key just found or created.
    std::size_t a = 0, b = linie.size();
    int w = 0;
    std::size_t i = 0;
    for (const auto& klucz : sciezka) {
        auto znaleziony = znajdz_klucz(linie, a, b, w, klucz);
        if (!znaleziony) {
            i = miejsce_wstawienia(linie, a, b);
            linie.insert(linie.begin() + i, std::string(w, ' ') + klucz + ":");
        } else {
            i = *znaleziony;
            const auto k = *linia_klucza(linie[i]);
            // A section with an inline value, such as "web: {port: 1}", cannot take child lines
            // below it, so it is refused rather than rewritten.
            if (!pusta_wartosc(k.reszta)) throw NietypowyZapis(nietypowa_sekcja(sciezka.front(), linie[i]));
            // "web: {}" must become "web:" before children are added, or the result would not be
            // valid YAML. A rest that is just a comment may stay.
            if (!k.reszta.empty() && k.reszta[0] != '#') linie[i] = std::string(w, ' ') + klucz + ":";
        }
        // Worked out after the insertion, which shifts the lines that follow.
        a = i + 1;
        b = koniec_bloku(linie, i);
        w = wciecie_dzieci(linie, i);
    }
    return i;
}

void ustaw_skalar(Linie& linie, std::vector<std::string> sciezka, const std::string& wartosc) {
    const auto klucz = sciezka.back();
    sciezka.pop_back();
    // This may insert parent lines, so the range and indentation below are read afterwards.
    const auto rodzic = sekcja(linie, sciezka);
    const std::size_t a = rodzic + 1, b = koniec_bloku(linie, rodzic);
    const int w = wciecie_dzieci(linie, rodzic);
    const auto nowa = std::string(w, ' ') + klucz + ": " + yaml_tekst(wartosc);
    const auto i = znajdz_klucz(linie, a, b, w, klucz);
    if (!i) {
        linie.insert(linie.begin() + miejsce_wstawienia(linie, a, b), nowa);
        return;
    }
    const auto k = *linia_klucza(linie[*i]);
    // No inline value but lines below means a map or a list. Writing a scalar on the key's line
    // would leave those lines without a parent.
    if (koniec_bloku(linie, *i) > *i + 1 && pusta_wartosc(k.reszta))
        throw NietypowyZapis("„" + klucz + "” w sekcji „" + sciezka.front() +
                             "” konfiguracji slskd nie jest pojedynczą wartością — popraw ją ręcznie");
    // The user's comment outlives the change: "role: x # mine" gets the new value followed by "#
    // mine".
    const auto komentarz = k.reszta.empty() ? std::string{} : rozbij_skalar(k.reszta).second;
    linie[*i] = komentarz.empty() ? nowa : nowa + "  " + komentarz;
}

void dodaj_do_listy(Linie& linie, const std::vector<std::string>& sciezka, const std::vector<std::string>& wartosci) {
    const auto i = sekcja(linie, sciezka);
    const auto koniec = koniec_bloku(linie, i);
    std::set<std::string> obecne;
    std::size_t po = i + 1;
    // Indentation for a list with no items yet; existing items replace it below, so new ones line
    // up with them.
    int w = wciecie(linie[i]) + 2;
    for (std::size_t j = i + 1; j < koniec; ++j) {
        if (neutralna(linie[j])) continue;
        if (!zaczyna_myslnik(linie[j]))
            throw NietypowyZapis("„" + sciezka.back() + "” w sekcji „" + sciezka.front() +
                                 "” konfiguracji slskd nie jest listą — popraw ją ręcznie");
        // Items are compared by decoded value, so a folder written bare and the same one in quotes
        // count as one.
        obecne.insert(rozbij_skalar(std::string_view(linie[j]).substr(wciecie(linie[j]) + 1)).first);
        po = j + 1;
        w = wciecie(linie[j]);
    }
    for (const auto& v : wartosci) {
        // The set also takes in each value just added, so a folder given twice is written once.
        if (!obecne.insert(v).second) continue;
        // Moving the position along with each insertion keeps the order of `wartosci`.
        linie.insert(linie.begin() + po++, std::string(w, ' ') + "- " + yaml_tekst(v));
    }
}

// Text ending in a newline gives a last empty line, and z_linii joins the lines back to the same
// text: "a\n" becomes "a" and "". Empty text gives no lines.
Linie na_linie(const std::string& tekst) {
    Linie linie;
    if (tekst.empty()) return linie;
    std::size_t a = 0;
    while (true) {
        const auto n = tekst.find('\n', a);
        linie.push_back(tekst.substr(a, n == std::string::npos ? std::string::npos : n - a));
        if (n == std::string::npos) break;
        a = n + 1;
    }
    return linie;
}

std::string z_linii(const Linie& linie) {
    std::string s;
    for (std::size_t i = 0; i < linie.size(); ++i) {
        if (i) s += '\n';
        s += linie[i];
    }
    return s;
}

// Looks just at direct children of the top-level `soulseek` section. A missing key, an empty value
// and a YAML null are all absent, so callers need a single check.
std::optional<std::string> wartosc_konta(const Linie& linie, const std::string& klucz) {
    const auto s = znajdz_klucz(linie, 0, linie.size(), 0, "soulseek");
    if (!s) return std::nullopt;
    const auto i = znajdz_klucz(linie, *s + 1, koniec_bloku(linie, *s), wciecie_dzieci(linie, *s), klucz);
    if (!i) return std::nullopt;
    const auto reszta = linia_klucza(linie[*i])->reszta;
    const auto v = rozbij_skalar(reszta).first;
    // Quotes make the difference between a null and a word: a password written as "null" in quotes
    // is real text.
    const bool w_cudzyslowie = !reszta.empty() && (reszta[0] == '"' || reszta[0] == '\'');
    if (v.empty() || (!w_cudzyslowie && (v == "~" || v == "null" || v == "Null" || v == "NULL"))) return std::nullopt;
    return v;
}

// The order here is the order of sections in the written block. The same list tells
// tekst_uzytkownika which top-level keys an old section may contain.
const std::array<std::string, 4> SEKCJE = {"web", "directories", "shares", "soulseek"};

// A line opening a section written by an older version of this system.
bool naglowek_dawnej_sekcji(const std::string& l) {
    for (const char* rodzaj : {"dopisane", "katalogi", "konto"})
        if (l.starts_with(std::string("# --- ") + rodzaj)) return true;
    return false;
}

// The user's text: the old text without this system's earlier output. An old
// section ends at the first top-level key that is not one this system writes,
// so a section of the user after it is kept whole, with the comment above it.
std::string tekst_uzytkownika(const std::string& stary) {
    Linie linie = na_linie(stary);
    Linie wynik;
    for (std::size_t i = 0; i < linie.size();) {
        if (przytnij(linie[i]) == ZNACZNIK_POCZATKU) {
            std::size_t j = i + 1;
            while (j < linie.size() && przytnij(linie[j]) != ZNACZNIK_KONCA) ++j;
            // A start marker with no end marker is not treated as a block. Its lines go on as
            // ordinary text, so a damaged block cannot swallow the rest of the file.
            if (j < linie.size()) {
                i = j + 1;
                continue;
            }
        }
        if (naglowek_dawnej_sekcji(linie[i])) {
            std::size_t j = i + 1;
            while (j < linie.size()) {
                const auto& l = linie[j];
                // The next old heading or the marked block ends this section and is handled by the
                // outer loop on its own.
                if (naglowek_dawnej_sekcji(l) || przytnij(l) == ZNACZNIK_POCZATKU) break;
                const auto k = linia_klucza(l);
                const bool nasza_sekcja =
                    k && k->wciecie == 0 && std::find(SEKCJE.begin(), SEKCJE.end(), k->klucz) != SEKCJE.end();
                if (l.empty() || l[0] == ' ' || l[0] == '\t' || l[0] == '#' || nasza_sekcja)
                    ++j;
                else
                    break;
            }
            // Comments right above the user's next section are the user's.
            if (j < linie.size())
                while (j > i + 1 && !linie[j - 1].empty() && linie[j - 1][0] == '#') --j;
            // At least one line past the heading in every case, so the outer loop moves on.
            i = j;
            continue;
        }
        wynik.push_back(linie[i++]);
    }
    // The result is either empty or ends with exactly one newline, however many blank lines the
    // removed parts left behind.
    const auto s = przytnij_koniec(z_linii(wynik));
    return s.empty() ? std::string{} : s + "\n";
}

const std::vector<std::string> KOMENTARZE_WEB = {"# Klucz API — tym korvana rozmawia z slskd. To NIE jest hasło do",
                                                 "# Soulseeka i nie wychodzi poza ten komputer."};
const std::vector<std::string> KOMENTARZE_DIRECTORIES = {
    "# Pobrania lądują wprost w bibliotece, żeby apka widziała je od razu",
    "# i nie ściągała drugi raz tego samego utworu."};
const std::vector<std::string> KOMENTARZE_SHARES = {"# Soulseek to sieć wzajemności — udostępnianie własnych",
                                                    "# plików wyraźnie poprawia szybkość pobierania."};
const std::vector<std::string> KOMENTARZE_SOULSEEK = {"# Konto Soulseek — podane przez użytkownika."};

// Compares whole path components, not characters, so "/a/bc" is not inside "/a/b". A folder counts
// as being inside itself.
bool pod(const std::filesystem::path& wnetrze, const std::filesystem::path& folder) {
    auto a = folder.begin(), b = wnetrze.begin();
    for (; a != folder.end(); ++a, ++b) {
        if (a->empty()) continue;  // the trailing "/" of a folder
        if (b == wnetrze.end() || *a != *b) return false;
    }
    return true;
}

}  // namespace

// Splits a scalar into its decoded value and what follows it, normally a comment. There are three
// forms: double-quoted with escapes, single-quoted and bare. A quote left open takes everything to
// the end and leaves no comment.
std::pair<std::string, std::string> rozbij_skalar(std::string_view tekst) {
    const std::string t = przytnij(tekst);
    std::string v;
    if (!t.empty() && t[0] == '"') {
        std::size_t i = 1;
        for (; i < t.size() && t[i] != '"'; ++i) {
            if (t[i] != '\\') {
                v += t[i];
                continue;
            }
            if (i + 1 == t.size()) {
                v += '\\';
                break;
            }
            const char e = t[++i];
            // The number of hex digits the escape needs; 0 marks an escape without digits. "\x41"
            // reads two and gives "A".
            const int cyfr = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
            if (cyfr) {
                const auto hex = t.substr(i + 1, cyfr);
                if (int(hex.size()) == cyfr && hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                    dopisz_utf8(v, std::stoul(hex, nullptr, 16));
                    i += cyfr;
                } else {
                    // Too few digits or a wrong one: the backslash and letter are kept as text,
                    // and the characters after them are read normally.
                    v += '\\';
                    v += e;
                }
                continue;
            }
            switch (e) {
                case '0': v += '\0'; break;
                case 'a': v += '\a'; break;
                case 'b': v += '\b'; break;
                case 't': case '\t': v += '\t'; break;
                case 'n': v += '\n'; break;
                case 'v': v += '\v'; break;
                case 'f': v += '\f'; break;
                case 'r': v += '\r'; break;
                case 'e': v += '\x1b'; break;
                case 'N': dopisz_utf8(v, 0x85); break;
                case '_': dopisz_utf8(v, 0xA0); break;
                case 'L': dopisz_utf8(v, 0x2028); break;
                case 'P': dopisz_utf8(v, 0x2029); break;
                // An escaped quote, backslash or slash stands for itself, and an unknown escape
                // just loses its backslash.
                default: v += e;
            }
        }
        return {v, i < t.size() ? przytnij(std::string_view(t).substr(i + 1)) : std::string{}};
    }
    if (!t.empty() && t[0] == '\'') {
        std::size_t i = 1;
        for (; i < t.size(); ++i) {
            // Inside single quotes the backslash is ordinary, and a doubled quote is the one
            // escape: 'it''s' gives it's.
            if (t[i] == '\'') {
                if (i + 1 < t.size() && t[i + 1] == '\'') {
                    v += '\'';
                    ++i;
                    continue;
                }
                break;
            }
            v += t[i];
        }
        return {v, i < t.size() ? przytnij(std::string_view(t).substr(i + 1)) : std::string{}};
    }
    // A "#" opens a comment only at the start or after white space: "a#b" is one value, while "a
    // #b" splits into "a" and "#b".
    for (std::size_t i = 0; i < t.size(); ++i)
        if (t[i] == '#' && (i == 0 || std::isspace(static_cast<unsigned char>(t[i - 1]))))
            return {przytnij(std::string_view(t).substr(0, i)), przytnij(std::string_view(t).substr(i))};
    return {t, {}};
}

// Quotes every value, so words like "null" or "yes" and numbers stay text for a YAML reader.
// rozbij_skalar decodes the escapes written here.
std::string yaml_tekst(std::string_view s) {
    std::string w = "\"";
    auto ucieczka = [&](unsigned long cp) {
        char bufor[16];
        std::snprintf(bufor, sizeof bufor, "\\u%04lx", cp);
        w += bufor;
    };
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the sequence length: 0xC5 shifted right by 5 is 6, so two bytes.
        // Zero marks a byte that cannot begin a character, and the second test below catches a
        // sequence cut off by the end of the text.
        int dl = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (dl == 0 || i + dl > s.size()) {  // not UTF-8: kept as it is
            w += s[i++];
            continue;
        }
        // The shifted mask strips the length bits from the lead byte, leaving 5, 4 or 3 bits for
        // lengths 2, 3 and 4.
        unsigned long cp = dl == 1 ? c : c & (0x7F >> dl);
        for (int k = 1; k < dl; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
        const auto znak = s.substr(i, dl);
        i += dl;
        // Surrogate halves are not characters on their own and have no valid UTF-8 form, so the
        // value is refused.
        if (cp >= 0xD800 && cp <= 0xDFFF) throw Blad(RodzajBledu::niepoprawne, "niedozwolony znak w wartości");
        if (cp == '"') w += "\\\"";
        else if (cp == '\\') w += "\\\\";
        else if (cp == '\n') w += "\\n";
        else if (cp == '\t') w += "\\t";
        else if (cp == '\r') w += "\\r";
        else if (cp < 32 || cp == 127 || (cp >= 128 && cp <= 159) || cp == 0x2028 || cp == 0x2029 || cp == 0xFEFF ||
                 cp == 0xFFFE || cp == 0xFFFF)
            ucieczka(cp);
        else w += znak;
    }
    return w + "\"";
}

void sprawdz_udostepnienie(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    // Resolves links and ".." before comparing, so a link to the home folder is caught as well.
    // The weak form accepts a path whose last parts do not exist yet.
    const auto f = fs::weakly_canonical(fs::absolute(folder));
    const auto dom = fs::weakly_canonical(katalog_domowy());
    // An empty relative path means the root of the file system.
    if (f == dom || f.relative_path().empty())
        throw Blad(RodzajBledu::niepoprawne, "nie udostępniam całego folderu domowego — wskaż folder z muzyką");
    // Asks whether the state folder lies inside the shared one, so sharing any parent of it is
    // refused too.
    if (pod(fs::weakly_canonical(config::STATE_DIR()), f))
        throw Blad(RodzajBledu::niepoprawne,
                   "nie udostępniam folderu, w którym leżą dane korvany (~/.korvana) — wskaż folder z muzyką");
}

// True when both values are present; an unreadable file counts as no account. It does not tell
// whether the network accepts them.
bool konto_ustawione(const std::filesystem::path& plik) {
    const auto tekst = czytaj_plik(plik);
    if (!tekst) return false;
    const auto linie = na_linie(*tekst);
    return wartosc_konta(linie, "username") && wartosc_konta(linie, "password");
}

void zapisz_konfiguracje(const std::filesystem::path& plik, const KonfiguracjaSlskd& k) {
    // Done before anything is read or written, so one refused folder leaves the configuration as
    // it was.
    for (const auto& f : k.udostepnione) sprawdz_udostepnienie(f);
    std::error_code ec;
    auto stary_opt = czytaj_plik(plik, ec);
    // A missing file is a fresh start, but any other failure has to stop here. Read as empty, an
    // existing configuration would be replaced, and without a backup, since empty old text is not
    // copied.
    if (!stary_opt && ec != std::errc::no_such_file_or_directory)
        throw std::filesystem::filesystem_error("nie udało się odczytać konfiguracji slskd", plik, ec);
    const std::string stary = stary_opt.value_or("");

    // A blank argument means "keep what is there". The lookup uses the full old text, because the
    // account may sit in the earlier block that tekst_uzytkownika removes.
    std::string login = k.login, haslo = k.haslo;
    {
        const auto linie = na_linie(stary);
        if (login.empty()) login = wartosc_konta(linie, "username").value_or("");
        if (haslo.empty()) haslo = wartosc_konta(linie, "password").value_or("");
    }
    using Sciezka = std::vector<std::string>;
    // The first name of each path picks the section and must be listed in SEKCJE, or the value is
    // never written.
    std::vector<std::pair<Sciezka, std::string>> skalary = {
        {{"web", "authentication", "api_keys", "korvana", "key"}, k.api_key},
        {{"web", "authentication", "api_keys", "korvana", "role"}, "readwrite"},
        {{"web", "authentication", "api_keys", "korvana", "cidr"}, "127.0.0.1/32,::1/128"},
        {{"directories", "downloads"}, k.downloads.string()},
    };
    if (!k.incomplete.empty()) skalary.push_back({{"directories", "incomplete"}, k.incomplete.string()});
    // Half an account is not written: both parts must be known, from the arguments or the old
    // file.
    if (!login.empty() && !haslo.empty()) {
        skalary.push_back({{"soulseek", "username"}, login});
        skalary.push_back({{"soulseek", "password"}, haslo});
    }
    std::vector<std::string> udostepnione;
    for (const auto& f : k.udostepnione) udostepnione.push_back(f.string());

    const auto uzytkownika = tekst_uzytkownika(stary);
    Linie linie = na_linie(przytnij_koniec(uzytkownika));
    std::set<std::string> ma;
    // Collects the user's own top-level keys. A second section of the same name would be a
    // duplicate key in YAML, so values for these go inside the user's section.
    for (const auto& l : linie)
        if (auto kl = linia_klucza(l); kl && kl->wciecie == 0 && !neutralna(l)) ma.insert(kl->klucz);

    auto zastosuj = [&](Linie& cel, const std::string& dzial) {
        for (const auto& [sciezka, wartosc] : skalary)
            if (sciezka.front() == dzial) ustaw_skalar(cel, sciezka, wartosc);
        if (dzial == "shares" && !udostepnione.empty()) dodaj_do_listy(cel, {"shares", "directories"}, udostepnione);
    };
    Linie blok;
    for (const auto& dzial : SEKCJE) {
        if (ma.count(dzial)) {
            zastosuj(linie, dzial);
            continue;
        }
        Linie wlasne;
        // Run on an empty vector, the same code builds the whole section, parents included:
        // "shares:", then "directories:" at 2 spaces, then items at 4.
        zastosuj(wlasne, dzial);
        // With no folders to share or no account nothing is produced, so no heading comments are
        // written either.
        if (wlasne.empty()) continue;
        blok.push_back("");
        const auto& komentarze = dzial == "web" ? KOMENTARZE_WEB
                                 : dzial == "directories" ? KOMENTARZE_DIRECTORIES
                                 : dzial == "shares" ? KOMENTARZE_SHARES
                                                     : KOMENTARZE_SOULSEEK;
        blok.insert(blok.end(), komentarze.begin(), komentarze.end());
        blok.insert(blok.end(), wlasne.begin(), wlasne.end());
    }
    std::string nowy = przytnij_koniec(z_linii(linie));
    if (!nowy.empty()) nowy += "\n";
    if (!blok.empty()) nowy += "\n" + std::string(ZNACZNIK_POCZATKU) + "\n" + z_linii(blok) + "\n\n" + ZNACZNIK_KONCA + "\n";

    if (plik.has_parent_path()) std::filesystem::create_directories(plik.parent_path());
    // Equal text ends the work here, which keeps the latest backup from being overwritten by a
    // copy of the current file.
    if (nowy == stary) return;
    if (!stary.empty()) {
        const auto pierwsza = plik.string() + KOPIA_PIERWSZA;
        // Made once and not replaced while it exists, so it holds the text from before the first
        // change; the other copy is renewed with every change. Mode 0600 limits them to the owner,
        // as they may hold the password and the API key.
        if (!std::filesystem::exists(pierwsza)) zapisz_atomowo(pierwsza, stary, 0600);
        zapisz_atomowo(plik.string() + KOPIA_OSTATNIA, stary, 0600);
    }
    // Last, so that a failed backup raises its error while the old configuration is still in
    // place.
    zapisz_atomowo(plik, nowy, 0600);
}

}  // namespace korvana::soulseek
