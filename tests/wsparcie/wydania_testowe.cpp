/*
 * Builds a ZIP in memory with libzip and serves it through the test web pages as a GitHub release.
 * The release record names the archive and its SHA-256; its download address answers with a
 * redirect, and only the second address returns the bytes.
 */
#include "tests/wsparcie/wydania_testowe.h"

#include <sys/stat.h>
#include <zip.h>

#include <stdexcept>

#include "korvana/soulseek/instalator.h"
#include "korvana/wspolne/json.h"
#include "korvana/wspolne/skrot.h"

namespace korvana::testy {

std::string zbuduj_zip(const std::vector<WpisZip>& wpisy) {
    zip_error_t blad;
    zip_error_init(&blad);
    zip_source_t* zrodlo = zip_source_buffer_create(nullptr, 0, 0, &blad);
    zip_t* zip = zip_open_from_source(zrodlo, ZIP_TRUNCATE, &blad);
    if (!zip) throw std::runtime_error("zip_open_from_source");
    // Closing the archive drops its own reference to the source; this extra one keeps the buffer
    // alive to be read back below.
    zip_source_keep(zrodlo);
    for (const auto& w : wpisy) {
        zip_int64_t i;
        if (w.nazwa.ends_with('/')) {
            i = zip_dir_add(zip, w.nazwa.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            // The buffer is not copied: libzip reads it during zip_close, so the entries must stay
            // unchanged until then.
            zip_source_t* tresc = zip_source_buffer(zip, w.tresc.data(), w.tresc.size(), 0);
            i = zip_file_add(zip, w.nazwa.c_str(), tresc, ZIP_FL_ENC_UTF_8);
        }
        if (i < 0) throw std::runtime_error(zip_strerror(zip));
        // Unix keeps the file mode in the upper 16 bits: a regular file's 0100644 (0x81A4) is
        // stored as 0x81A40000. The link flag wins over a trailing slash.
        const zip_uint32_t tryb = w.dowiazanie ? (S_IFLNK | 0777) : (w.nazwa.ends_with('/') ? S_IFDIR | 0755 : S_IFREG | 0644);
        zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX, tryb << 16);
    }
    if (zip_close(zip) != 0) throw std::runtime_error("zip_close");
    zip_source_open(zrodlo);
    zip_source_seek(zrodlo, 0, SEEK_END);
    const zip_int64_t rozmiar = zip_source_tell(zrodlo);
    zip_source_seek(zrodlo, 0, SEEK_SET);
    std::string bajty(static_cast<std::size_t>(rozmiar), '\0');
    zip_source_read(zrodlo, bajty.data(), static_cast<zip_uint64_t>(rozmiar));
    zip_source_close(zrodlo);
    zip_source_free(zrodlo);
    return bajty;
}

void wystaw_wydanie(StronyTestowe& strony, const std::string& archiwum, std::string skrot) {
    if (skrot.empty()) skrot = sha256_hex(archiwum);
    const std::string nazwa = "slskd-0.22.1-" + soulseek::platforma().value_or("brak") + ".zip";
    // An asset for another platform comes first and has no digest, so taking the first one would
    // pick the wrong archive.
    const std::string inna = "slskd-0.22.1-plan9-x64.zip";
    json wydanie = {
        {"tag_name", "0.22.1"},
        {"assets",
         json::array({
             {{"name", inna}, {"browser_download_url", "https://github.com/slskd/slskd/releases/download/0.22.1/" + inna}},
             {{"name", nazwa},
              {"browser_download_url", "https://github.com/slskd/slskd/releases/download/0.22.1/" + nazwa},
              {"digest", "sha256:" + skrot}},
         })},
    };
    strony.ustaw("/api.github.com/repos/slskd/slskd/releases/latest", wydanie.dump(), "application/json");
    OdpowiedzStrony przekierowanie;
    przekierowanie.status = 302;
    przekierowanie.naglowki = {{"Location", "https://objects.githubusercontent.com/wydania/" + nazwa}};
    strony.ustaw("/github.com/slskd/slskd/releases/download/0.22.1/" + nazwa, przekierowanie);
    strony.ustaw("/objects.githubusercontent.com/wydania/" + nazwa, archiwum, "application/zip");
}

}  // namespace korvana::testy
