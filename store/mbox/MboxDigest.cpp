#include "MboxDigest.h"

#include <cstring>

namespace velmora {
namespace {

    std::uint64_t finalMix(std::uint64_t x)
    {
        x ^= x >> 33;
        x *= 0xFF51AFD7ED558CCDULL;
        x ^= x >> 33;
        x *= 0xC4CEB9FE1A85EC53ULL;
        return x ^ (x >> 33);
    }

} // namespace

void MboxDigest::mixWord(std::uint64_t word)
{
    m_state = (m_state ^ (word * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL;
    m_state ^= m_state >> 29;
}

void MboxDigest::add(const char* data, std::size_t size)
{
    m_length += size;
    std::size_t i = 0;
    // Finish the word a previous piece left open, byte by byte, so that any split of the input gives one value.
    while (m_tailBytes != 0 && i < size) {
        m_tail |= std::uint64_t(static_cast<unsigned char>(data[i++])) << (8 * m_tailBytes);
        if (++m_tailBytes == 8) {
            mixWord(m_tail);
            m_tail = 0;
            m_tailBytes = 0;
        }
    }
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        for (unsigned b = 0; b < 8; ++b) {
            word |= std::uint64_t(static_cast<unsigned char>(data[i + b])) << (8 * b);
        }
        mixWord(word);
    }
    for (; i < size; ++i) {
        m_tail |= std::uint64_t(static_cast<unsigned char>(data[i])) << (8 * m_tailBytes++);
    }
}

std::uint64_t MboxDigest::value() const
{
    std::uint64_t state = m_state;
    if (m_tailBytes != 0) {
        state = ((state ^ (m_tail * 0x9E3779B97F4A7C15ULL)) * 0xBF58476D1CE4E5B9ULL);
    }
    return finalMix(state ^ m_length);
}

} // namespace velmora
