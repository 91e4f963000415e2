/*
 * Computes the fingerprint in streaming form. add runs whole 32-byte blocks through four lanes,
 * each lane taking one 8-byte word of every block, and keeps any tail in m_pending until a later
 * call completes it. value combines the lanes, folds in the zero-padded tail and the total length,
 * and finishes with a mix. value changes no state, so more bytes can still be added after it is
 * called.
 */
#include "MboxDigest.h"

#include <algorithm>
#include <cstring>

namespace velmora {
namespace {

    constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
    constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

    std::uint64_t rotl(std::uint64_t x, int r)
    {
        // Every call here passes r from 1 to 31, so the shift by 64 - r stays within range.
        return (x << r) | (x >> (64 - r));
    }

    std::uint64_t load(const char* p)
    {
        std::uint64_t word = 0;
        std::memcpy(&word, p, sizeof word); // the byte order of the machine: the digest never leaves it
        return word;
    }

    std::uint64_t round(std::uint64_t lane, std::uint64_t word)
    {
        return rotl(lane + word * kPrime2, 31) * kPrime1;
    }

    std::uint64_t finalMix(std::uint64_t x)
    {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDULL;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ULL;
        return x ^ (x >> 33);
    }

} // namespace

void MboxDigest::addBlock(const char* block)
{
    m_lanes[0] = round(m_lanes[0], load(block));
    m_lanes[1] = round(m_lanes[1], load(block + 8));
    m_lanes[2] = round(m_lanes[2], load(block + 16));
    m_lanes[3] = round(m_lanes[3], load(block + 24));
}

void MboxDigest::add(const char* data, std::size_t size)
{
    m_length += size;
    if (m_pendingSize != 0) {
        // Completes a partial block first. For example, with 20 bytes pending and 40 new ones, 12
        // finish the block, which is then hashed, and the other 28 become the new pending tail.
        const std::size_t taken = std::min(size, kBlock - m_pendingSize);
        std::memcpy(m_pending + m_pendingSize, data, taken);
        m_pendingSize += taken;
        data += taken;
        size -= taken;
        if (m_pendingSize < kBlock) {
            return;
        }
        addBlock(m_pending);
        m_pendingSize = 0;
    }
    // The lanes stay in registers through a run of whole blocks.
    std::uint64_t lane0 = m_lanes[0];
    std::uint64_t lane1 = m_lanes[1];
    std::uint64_t lane2 = m_lanes[2];
    std::uint64_t lane3 = m_lanes[3];
    for (; size >= kBlock; data += kBlock, size -= kBlock) {
        lane0 = round(lane0, load(data));
        lane1 = round(lane1, load(data + 8));
        lane2 = round(lane2, load(data + 16));
        lane3 = round(lane3, load(data + 24));
    }
    m_lanes[0] = lane0;
    m_lanes[1] = lane1;
    m_lanes[2] = lane2;
    m_lanes[3] = lane3;
    std::memcpy(m_pending, data, size);
    m_pendingSize = size;
}

std::uint64_t MboxDigest::value() const
{
    std::uint64_t state = rotl(m_lanes[0], 1) + rotl(m_lanes[1], 7) + rotl(m_lanes[2], 12) + rotl(m_lanes[3], 18);
    // The last, unfinished block, zero-padded; the length tells "ab" from "ab\0".
    char last[kBlock] = {};
    std::memcpy(last, m_pending, m_pendingSize);
    // Always folds all four words, even when nothing is pending, so input whose length is a
    // multiple of 32 still passes through this step.
    for (std::size_t i = 0; i < kBlock; i += 8) {
        state = round(state, load(last + i));
    }
    return finalMix(state ^ m_length);
}

} // namespace velmora
