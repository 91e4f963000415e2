#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace velmora {

// One piece of a file to read into the caller's memory.
struct ReadPiece
{
    std::uint64_t offset = 0;
    std::uint32_t length = 0;
    char* into = nullptr;
    // After reading: the bytes read (fewer at the end of the file, or where a read stopped short), or -errno.
    std::int64_t result = 0;
};

// Reads many small pieces of one file with few system calls: listing a folder reads a record for each of tens of
// thousands of messages, and each read of its own costs more in entering the kernel than in copying. Where the
// system offers io_uring the pieces go in batches; elsewhere, one pread each. A piece whose read stopped short is
// not read further: callers read such a piece again on their own, where they report what went wrong.
class BatchedReads
{
public:
    enum class Mode {
        Batched, // io_uring where the system offers it, else one by one
        OneByOne,
    };

    explicit BatchedReads(Mode mode = Mode::Batched);
    ~BatchedReads();
    BatchedReads(const BatchedReads&) = delete;
    BatchedReads& operator=(const BatchedReads&) = delete;

    // True when reads go in batches.
    bool batched() const { return m_ring != nullptr; }
    // Reads every piece from `fd`, setting its result.
    void read(int fd, std::span<ReadPiece> pieces);

private:
    struct Ring;
    Ring* m_ring = nullptr;
};

} // namespace velmora
