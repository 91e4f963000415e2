#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace velmora {

// The 64-bit fingerprints of the header keys that read-ahead workers have met in a search, shared by the workers.
// A worker that meets a fingerprint a second time builds the message's whole key at once, while it holds the
// message; a fingerprint that two different keys share only costs a body read that was not needed, so 64 bits
// (16 bytes a message) are enough.
class SeenKeys
{
public:
    // Enters `fingerprint`; true when it was there already.
    bool seenBefore(std::uint64_t fingerprint);

private:
    void grow();

    std::mutex m_mutex;
    std::vector<std::uint64_t> m_slots; // 0 is an empty slot; a fingerprint of 0 is entered as 1
    std::size_t m_count = 0;
};

} // namespace velmora
