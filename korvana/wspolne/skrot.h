#pragma once
#include <memory>
#include <string>
#include <string_view>

namespace korvana {

// Incremental MD5 for content fingerprints and store names; lower-case hex out.
class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;

    void dodaj(const void* dane, std::size_t ile);
    void dodaj(std::string_view dane) { dodaj(dane.data(), dane.size()); }
    // Finishes the digest; the object cannot be fed afterwards.
    std::string hex();

private:
    struct Stan;
    std::unique_ptr<Stan> stan_;
};

// Bytes as lower-case hex digits.
std::string hex(std::string_view bajty);

std::string md5_hex(std::string_view dane);
std::string sha1_hex(std::string_view dane);
std::string sha256_hex(std::string_view dane);

}  // namespace korvana
