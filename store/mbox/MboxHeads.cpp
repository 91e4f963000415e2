#include "MboxHeads.h"

#include <sys/mman.h>

namespace velmora {

MboxHeads::MboxHeads(qsizetype capacity)
{
    if (capacity <= 0) {
        return;
    }
    void* room = ::mmap(nullptr, std::size_t(capacity), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (room == MAP_FAILED) {
        return; // the scan keeps no blocks, and the workers read them from the file
    }
#if defined(MADV_HUGEPAGE)
    ::madvise(room, std::size_t(capacity), MADV_HUGEPAGE); // a hint: without it the blocks just take more faults
#endif
    m_data = static_cast<char*>(room);
    m_capacity = capacity;
}

MboxHeads::~MboxHeads()
{
    if (m_data) {
        ::munmap(m_data, std::size_t(m_capacity));
    }
}

} // namespace velmora
