#pragma once

#include "detection/KeyDigest.h"
#include "store/OETypes.h"

#include <optional>
#include <vector>

namespace velmora {

// Where the first message with a key was found: its folder and its identifier there (an identifier holds only
// within its folder).
struct KeyOrigin
{
    OEId folder = 0;
    OEId id = 0;

    friend bool operator==(const KeyOrigin&, const KeyOrigin&) = default;
};

// The index of keys of one folder, or of every folder of a search that compares across folders: for each distinct
// key, where the first message that had it was found. It keeps 128-bit digests, never the key text, in an
// open-addressing table: lookups cost the same whatever the number of keys, and a key takes at most 64 bytes.
class KeyIndex
{
public:
    // The original whose key equals `digest`; or nothing, after entering `digest` for `origin`.
    std::optional<KeyOrigin> addOrFind(const KeyDigest& digest, KeyOrigin origin);
    // The same within one folder.
    std::optional<OEId> addOrFind(const KeyDigest& digest, OEId id);
    void clear();

    std::size_t size() const { return m_count; }
    std::size_t memoryBytes() const { return m_slots.capacity() * sizeof(Slot); }

private:
    struct Slot
    {
        KeyDigest digest;
        OEId id = 0;
        // 1 + the folder's place in m_folders; 0 for an empty slot. Keeps a slot at 24 bytes.
        std::uint32_t folder = 0;
    };

    std::uint32_t folderSlot(OEId folder);
    void grow();

    std::vector<Slot> m_slots;
    std::vector<OEId> m_folders; // the folders entered, in the order of their first key
    std::size_t m_count = 0;
};

} // namespace velmora
