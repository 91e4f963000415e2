#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// A fast 64-bit fingerprint of a message's bytes, fed in pieces of any size. It tells whether the bytes at a place
// in an mbox are still the ones that were read; it is no defence against someone forging a collision, and need
// not be: whoever can write the mbox can change it anyway.
class MboxDigest
{
public:
    void add(const char* data, std::size_t size);
    std::uint64_t value() const;

    static std::uint64_t of(const char* data, std::size_t size)
    {
        MboxDigest digest;
        digest.add(data, size);
        return digest.value();
    }

private:
    void mixWord(std::uint64_t word);

    std::uint64_t m_state = 0x6A09E667F3BCC908ULL;
    std::uint64_t m_length = 0;
    std::uint64_t m_tail = 0; // the bytes of an unfinished 8-byte word, low byte first
    unsigned m_tailBytes = 0;
};

} // namespace velmora
