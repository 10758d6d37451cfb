#pragma once
// A read-only file for the tag reader: reads by offset from one descriptor and
// keeps the position itself, so its many seeks cost no system calls, and
// serves small reads from the block read last (a tag header, then its body).
#include <sys/types.h>
#include <taglib/tiostream.h>

#include <cstdint>
#include <string>
#include <vector>

namespace korvana {

class StrumienOdczytu : public TagLib::IOStream {
public:
    // `rozmiar` as the caller stat'ed it; the file is opened read-only.
    StrumienOdczytu(const std::string& sciezka, off_t rozmiar);
    ~StrumienOdczytu() override;
    StrumienOdczytu(const StrumienOdczytu&) = delete;
    StrumienOdczytu& operator=(const StrumienOdczytu&) = delete;

    TagLib::FileName name() const override { return sciezka_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long ile) override;
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long = 0, unsigned long = 0) override {}
    void removeBlock(unsigned long = 0, unsigned long = 0) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return fd_ >= 0; }
    void seek(long przesuniecie, Position skad = Beginning) override;
    long tell() const override { return static_cast<long>(pozycja_); }
    long length() override { return static_cast<long>(rozmiar_); }
    void truncate(long) override {}
    // Up to n bytes at `od`, through the same block.
    std::vector<unsigned char> czytaj(std::uint64_t od, std::size_t n);

private:
    std::string sciezka_;
    int fd_ = -1;
    off_t rozmiar_ = 0, pozycja_ = 0;
    off_t blok_od_ = 0;
    std::string blok_;
};

}  // namespace korvana
