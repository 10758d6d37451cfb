#pragma once
#include <filesystem>
#include <string_view>

namespace korvana {

// Bytes held on disk under a name no other request can share
// (PRZEDROSTEK-XXXXXX PRZYROSTEK, created with O_EXCL), for a reader that
// needs a file; removed when the object goes, whatever happened meanwhile.
// Throws std::system_error when the file cannot be written.
class PlikTymczasowy {
public:
    PlikTymczasowy(const std::filesystem::path& folder, std::string_view przedrostek, std::string_view przyrostek,
                   std::string_view tresc);
    ~PlikTymczasowy();
    PlikTymczasowy(const PlikTymczasowy&) = delete;
    PlikTymczasowy& operator=(const PlikTymczasowy&) = delete;

    const std::filesystem::path& sciezka() const { return sciezka_; }

private:
    std::filesystem::path sciezka_;
};

}  // namespace korvana
