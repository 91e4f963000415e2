/*
 * Keeps the fingerprint set in an open-addressed table with linear probing, guarded by one mutex.
 * see either enters a new fingerprint, remembering its walk and index, or reports one already
 * there. It hands out the first message's index at most once.
 */
#include "SeenKeys.h"

namespace velmora {

SeenKeys::Sight SeenKeys::see(std::uint64_t fingerprint, std::uint32_t walk, std::size_t index, bool keyed)
{
    // Slot fingerprint 0 means empty, so 0 is entered as 1 and the two are treated as one
    // fingerprint.
    fingerprint = fingerprint == 0 ? 1 : fingerprint;
    const std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps the table at most half full and its size a power of two for the mask. The first call
    // grows 0 to 64 slots; with 32 entries the next insert doubles it to 128.
    if ((m_count + 1) * 2 > m_slots.size()) {
        grow();
    }
    const std::size_t mask = m_slots.size() - 1;
    // Fingerprints are bits of a digest: uniformly spread already.
    for (std::size_t i = fingerprint & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.fingerprint == fingerprint) {
            Sight sight;
            sight.before = true;
            // Only the first repeat of the same walk gets the index; marking the slot taken stops
            // any later sighting from asking again.
            if (slot.index != kTaken && slot.walk == walk) {
                sight.first = slot.index;
            }
            slot.index = kTaken;
            return sight;
        }
        if (slot.fingerprint == 0) {
            // A walk longer than the index can say keeps its later messages to the walker.
            slot = Slot { fingerprint, walk, !keyed && index < kTaken ? static_cast<std::uint32_t>(index) : kTaken };
            ++m_count;
            return {};
        }
    }
}

void SeenKeys::grow()
{
    std::vector<Slot> old;
    old.swap(m_slots);
    // Re-entering needs no fingerprint comparison: the old table holds each fingerprint once.
    m_slots.assign(old.empty() ? 64 : old.size() * 2, Slot {});
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.fingerprint == 0) {
            continue;
        }
        std::size_t i = slot.fingerprint & mask;
        while (m_slots[i].fingerprint != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = slot;
    }
}

} // namespace velmora
