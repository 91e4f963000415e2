#pragma once

#include <QtGlobal>

namespace velmora {

// Room for the header blocks a scan keeps (MboxEntry::headAt). The address space is taken at once and filled in
// order, so that the blocks cost no copies as they grow, and only what is written takes memory. Where the system
// offers huge pages for it, tens of megabytes take a few dozen page faults instead of thousands.
class MboxHeads
{
public:
    // Room for `capacity` bytes; none when the address space cannot be had.
    explicit MboxHeads(qsizetype capacity);
    ~MboxHeads();
    MboxHeads(const MboxHeads&) = delete;
    MboxHeads& operator=(const MboxHeads&) = delete;

    char* data() { return m_data; }
    const char* data() const { return m_data; }
    qsizetype capacity() const { return m_capacity; }

private:
    char* m_data = nullptr;
    qsizetype m_capacity = 0;
};

} // namespace velmora
