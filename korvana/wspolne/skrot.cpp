/*
 * Turns byte sequences into lower-case hex text, either directly or as a digest computed by
 * OpenSSL. The one-shot digests share one helper, while the incremental object holds an OpenSSL
 * context from construction on and finishes it when the digest is read. OpenSSL failures become
 * std::runtime_error.
 */
#include "korvana/wspolne/skrot.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace korvana {
namespace {

std::string _hex(const unsigned char* bajty, unsigned int ile) {
    static constexpr char cyfry[] = "0123456789abcdef";
    std::string wynik(ile * 2, '0');
    for (unsigned int i = 0; i < ile; ++i) {
        // High half first: 0x3c becomes '3', then 'c'.
        wynik[2 * i] = cyfry[bajty[i] >> 4];
        wynik[2 * i + 1] = cyfry[bajty[i] & 0x0f];
    }
    return wynik;
}

std::string _skrot(const EVP_MD* algorytm, std::string_view dane) {
    unsigned char wynik[EVP_MAX_MD_SIZE];
    unsigned int ile = 0;
    if (EVP_Digest(dane.data(), dane.size(), wynik, &ile, algorytm, nullptr) != 1)
        throw std::runtime_error("EVP_Digest");
    return _hex(wynik, ile);
}

}  // namespace

struct Md5::Stan {
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    ~Stan() { EVP_MD_CTX_free(ctx); }
};

Md5::Md5() : stan_(std::make_unique<Stan>()) {
    // If this throws, ~Md5 does not run, but stan_ is already built and frees the context.
    if (!stan_->ctx || EVP_DigestInit_ex(stan_->ctx, EVP_md5(), nullptr) != 1) throw std::runtime_error("EVP md5");
}

// Defined here because unique_ptr needs the complete Stan to delete it.
Md5::~Md5() = default;

void Md5::dodaj(const void* dane, std::size_t ile) {
    // Empty input is skipped, so a null pointer with zero length never reaches OpenSSL.
    if (ile && EVP_DigestUpdate(stan_->ctx, dane, ile) != 1) throw std::runtime_error("EVP_DigestUpdate");
}

std::string Md5::hex() {
    unsigned char wynik[EVP_MAX_MD_SIZE];
    unsigned int ile = 0;
    if (EVP_DigestFinal_ex(stan_->ctx, wynik, &ile) != 1) throw std::runtime_error("EVP_DigestFinal");
    return _hex(wynik, ile);
}

std::string hex(std::string_view bajty) {
    return _hex(reinterpret_cast<const unsigned char*>(bajty.data()), static_cast<unsigned int>(bajty.size()));
}

std::string md5_hex(std::string_view dane) { return _skrot(EVP_md5(), dane); }
std::string sha1_hex(std::string_view dane) { return _skrot(EVP_sha1(), dane); }
std::string sha256_hex(std::string_view dane) { return _skrot(EVP_sha256(), dane); }

}  // namespace korvana
