#pragma once

#include <cstddef>
#include <cstdint>

namespace velmora {

// A fast 64-bit fingerprint of a message's bytes, fed in pieces of any size. It tells whether the bytes at a place
// in an mbox are still the ones that were read; it is no defence against someone forging a collision, and need
// not be: whoever can write the mbox can change it anyway. Four independent lanes over 32-byte blocks keep the
// multiplier busy, so that it costs little next to reading the bytes.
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
    static constexpr std::size_t kBlock = 32;

    void addBlock(const char* block);

    std::uint64_t m_lanes[4]
        = { 0x6A09E667F3BCC908ULL, 0xBB67AE8584CAA73BULL, 0x3C6EF372FE94F82BULL, 0xA54FF53A5F1D36F1ULL };
    std::uint64_t m_length = 0;
    char m_pending[kBlock] = {}; // the bytes of an unfinished block
    std::size_t m_pendingSize = 0;
};

} // namespace velmora
