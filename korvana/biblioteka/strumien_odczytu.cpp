/*
 * Read-only stream that serves TagLib's many small reads from one cached block. seek only moves
 * the position, and readBlock copies from the block or refills it from the file at that position.
 * czytaj goes through both, so it moves the position that other readers of the same object share.
 */
#include "korvana/biblioteka/strumien_odczytu.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace korvana {

namespace {
// Read at least this much at once: a tag's header and its frames, or a
// stream's first frames, usually come in one read.
constexpr std::size_t BLOK = 8192;
}  // namespace

StrumienOdczytu::StrumienOdczytu(const std::string& sciezka, off_t rozmiar)
    : sciezka_(sciezka), fd_(::open(sciezka.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK)), rozmiar_(rozmiar) {}

StrumienOdczytu::~StrumienOdczytu() {
    if (fd_ >= 0) ::close(fd_);
}

TagLib::ByteVector StrumienOdczytu::readBlock(unsigned long ile) {
    if (fd_ < 0 || pozycja_ >= rozmiar_ || ile == 0) return {};
    const auto n = static_cast<std::size_t>(std::min<off_t>(static_cast<off_t>(ile), rozmiar_ - pozycja_));
    // The whole range must be cached: with bytes 0 to 8191 held, reading 10 at 8190 refills the
    // block from 8190.
    const bool w_bloku = pozycja_ >= blok_od_ && pozycja_ + static_cast<off_t>(n) <= blok_od_ + static_cast<off_t>(blok_.size());
    if (!w_bloku) {
        // Large reads (pictures, audio) go straight through; small ones fill the block.
        blok_.resize(std::max(n, BLOK));
        std::size_t jest = 0;
        while (jest < blok_.size()) {
            const auto r = ::pread(fd_, blok_.data() + jest, blok_.size() - jest, pozycja_ + static_cast<off_t>(jest));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            jest += static_cast<std::size_t>(r);
        }
        blok_.resize(jest);
        blok_od_ = pozycja_;
    }
    const auto od = static_cast<std::size_t>(pozycja_ - blok_od_);
    const auto dane = od < blok_.size() ? std::min(n, blok_.size() - od) : 0;
    // Advances by what was delivered, which is less than asked if the file ends before rozmiar_.
    pozycja_ += static_cast<off_t>(dane);
    return TagLib::ByteVector(blok_.data() + od, static_cast<unsigned int>(dane));
}

std::vector<unsigned char> StrumienOdczytu::czytaj(std::uint64_t od, std::size_t n) {
    seek(static_cast<long>(od));
    const auto b = readBlock(static_cast<unsigned long>(n));
    return {b.begin(), b.end()};
}

void StrumienOdczytu::seek(long przesuniecie, Position skad) {
    const off_t baza = skad == Beginning ? 0 : skad == Current ? pozycja_ : rozmiar_;
    // Stops at zero but may pass the end, where readBlock returns nothing.
    pozycja_ = std::max<off_t>(0, baza + przesuniecie);
}

}  // namespace korvana
