#include "KeyIndex.h"

namespace velmora {
namespace {
    constexpr std::size_t kInitialSlots = 64;
}

std::optional<OEId> KeyIndex::addOrFind(const KeyDigest& digest, OEId id)
{
    const std::optional<KeyOrigin> origin = addOrFind(digest, KeyOrigin { 0, id });
    if (!origin) {
        return std::nullopt;
    }
    return origin->id;
}

std::uint32_t KeyIndex::folderSlot(OEId folder)
{
    // Folders come one after another: the last one is the one asked for nearly always.
    for (std::size_t i = m_folders.size(); i > 0; --i) {
        if (m_folders[i - 1] == folder) {
            return static_cast<std::uint32_t>(i);
        }
    }
    m_folders.push_back(folder);
    return static_cast<std::uint32_t>(m_folders.size());
}

std::optional<KeyOrigin> KeyIndex::addOrFind(const KeyDigest& digest, KeyOrigin origin)
{
    // Grow at three quarters full, so that a key costs between 32 and 64 bytes.
    if ((m_count + 1) * 4 > m_slots.size() * 3) {
        grow();
    }
    const std::size_t mask = m_slots.size() - 1;
    // The digest is uniformly distributed already; its bits are the hash.
    for (std::size_t i = digest.low & mask;; i = (i + 1) & mask) {
        Slot& slot = m_slots[i];
        if (slot.folder == 0) {
            slot = Slot { digest, origin.id, folderSlot(origin.folder) };
            ++m_count;
            return std::nullopt;
        }
        if (slot.digest == digest) {
            return KeyOrigin { m_folders[slot.folder - 1], slot.id };
        }
    }
}

void KeyIndex::clear()
{
    std::vector<Slot>().swap(m_slots);
    m_folders.clear();
    m_count = 0;
}

void KeyIndex::grow()
{
    std::vector<Slot> old;
    old.swap(m_slots);
    m_slots.resize(old.empty() ? kInitialSlots : old.size() * 2);
    const std::size_t mask = m_slots.size() - 1;
    for (const Slot& slot : old) {
        if (slot.folder == 0) {
            continue;
        }
        std::size_t i = slot.digest.low & mask;
        while (m_slots[i].folder != 0) {
            i = (i + 1) & mask;
        }
        m_slots[i] = slot;
    }
}

} // namespace velmora
