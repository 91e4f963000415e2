#include "SeenKeys.h"

namespace velmora {

bool SeenKeys::seenBefore(std::uint64_t fingerprint)
{
    fingerprint = fingerprint == 0 ? 1 : fingerprint;
    const std::lock_guard<std::mutex> lock(m_mutex);
    if ((m_count + 1) * 2 > m_slots.size()) {
        grow();
    }
    const std::size_t mask = m_slots.size() - 1;
    // Fingerprints are bits of a digest: uniformly spread already.
    for (std::size_t i = fingerprint & mask;; i = (i + 1) & mask) {
        if (m_slots[i] == fingerprint) {
            return true;
        }
        if (m_slots[i] == 0) {
            m_slots[i] = fingerprint;
            ++m_count;
            return false;
        }
    }
}

void SeenKeys::grow()
{
    std::vector<std::uint64_t> old;
    old.swap(m_slots);
    m_slots.assign(old.empty() ? 64 : old.size() * 2, 0);
    const std::size_t mask = m_slots.size() - 1;
    for (const std::uint64_t fingerprint : old) {
        if (fingerprint == 0) {
            continue;
        }
        std::size_t i = fingerprint & mask;
        while (m_slots[i] != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = fingerprint;
    }
}

} // namespace velmora
