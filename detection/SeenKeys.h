#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

namespace velmora {

// The 64-bit fingerprints of the header keys that read-ahead workers have met in a search, shared by the workers,
// each with the message that brought it first. A worker that meets a fingerprint a second time builds its own
// message's whole key at once, while it holds the message, and the first time also that of the first message, so
// that the walker never reads it again. A fingerprint that two different keys share only costs a body read that
// was not needed: 64 bits are enough.
class SeenKeys
{
public:
    struct Sight
    {
        bool before = false; // the fingerprint was there already
        // The place in the walk of the message that brought it, when this is the first sighting since and that
        // message is of the same walk: the caller builds that message's whole key.
        std::optional<std::size_t> first;
    };

    // Enters `fingerprint`, met at `index` of the folder walk numbered `walk`; `keyed`: that message's whole key
    // is built already, so no later sighting needs to build it.
    Sight see(std::uint64_t fingerprint, std::uint32_t walk, std::size_t index, bool keyed = false);
    // From now on every message's whole key is built at once: the search found that first messages are read
    // again too often (a folder of mail imported twice).
    void buildEveryKey() { m_everyKey.store(true, std::memory_order_relaxed); }
    bool everyKey() const { return m_everyKey.load(std::memory_order_relaxed); }

private:
    static constexpr std::uint32_t kTaken = 0xFFFFFFFF; // the first message's whole key was asked for

    struct Slot
    {
        std::uint64_t fingerprint = 0; // 0: empty; a fingerprint of 0 is entered as 1
        std::uint32_t walk = 0;
        std::uint32_t index = 0;
    };

    void grow();

    std::mutex m_mutex;
    std::vector<Slot> m_slots;
    std::size_t m_count = 0;
    std::atomic<bool> m_everyKey { false };
};

} // namespace velmora
