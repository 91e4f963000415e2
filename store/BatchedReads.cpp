/*
 * Reads pieces of one file either with plain pread calls or through one io_uring ring that the
 * object owns for its whole life. The constructor sets up the ring only in Batched mode and leaves
 * m_ring null when the kernel refuses it, which sends every read() down the pread path. read()
 * queues up to 256 pieces at a time and tags each with its index in the span. It then waits for
 * their completions and writes each result into its piece.
 */
#include "BatchedReads.h"

#include <liburing.h>

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace velmora {

namespace {

    // This is both the ring's queue size and the cap on pieces per batch, so a batch never needs
    // more slots than the ring has.
    constexpr unsigned kRingEntries = 256;

    void readOne(int fd, ReadPiece& piece)
    {
        for (;;) {
            const ssize_t n = ::pread(fd, piece.into, piece.length, off_t(piece.offset));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            // Errors are stored negated so that this path gives the same -errno results as an
            // io_uring completion's res.
            piece.result = n < 0 ? -std::int64_t(errno) : std::int64_t(n);
            return;
        }
    }

} // namespace

struct BatchedReads::Ring
{
    io_uring ring {};
};

BatchedReads::BatchedReads(Mode mode)
{
    if (mode != Mode::Batched) {
        return;
    }
    auto* ring = new Ring;
    // Refused where io_uring is turned off (a sysctl, a container's filter) or too old: pieces are then read one
    // by one.
    if (io_uring_queue_init(kRingEntries, &ring->ring, 0) != 0) {
        delete ring;
        return;
    }
    m_ring = ring;
}

BatchedReads::~BatchedReads()
{
    if (m_ring != nullptr) {
        io_uring_queue_exit(&m_ring->ring);
        delete m_ring;
    }
}

void BatchedReads::read(int fd, std::span<ReadPiece> pieces)
{
    if (m_ring == nullptr) {
        for (ReadPiece& piece : pieces) {
            readOne(fd, piece);
        }
        return;
    }
    io_uring* ring = &m_ring->ring;
    for (std::size_t done = 0; done < pieces.size();) {
        const std::size_t batch = std::min<std::size_t>(kRingEntries, pieces.size() - done);
        std::size_t queued = 0;
        for (; queued < batch; ++queued) {
            io_uring_sqe* sqe = io_uring_get_sqe(ring);
            if (sqe == nullptr) {
                break;
            }
            ReadPiece& piece = pieces[done + queued];
            // -EIO marks the piece as still unanswered; the check after the waits reads again any
            // piece that still holds it.
            piece.result = -EIO;
            io_uring_prep_read(sqe, fd, piece.into, piece.length, piece.offset);
            // The user data is the piece's absolute index, so each completion finds its piece in
            // whatever order completions arrive.
            io_uring_sqe_set_data64(sqe, done + queued);
        }
        int submitted = io_uring_submit_and_wait(ring, unsigned(queued));
        while (submitted == -EINTR) {
            submitted = io_uring_submit_and_wait(ring, unsigned(queued));
        }
        if (submitted < 0) {
            // Nothing of this batch is known to have gone in: read it the plain way.
            for (std::size_t i = 0; i < queued; ++i) {
                readOne(fd, pieces[done + i]);
            }
            done += queued;
            continue;
        }
        std::size_t completed = 0;
        while (completed < std::size_t(submitted)) {
            io_uring_cqe* cqe = nullptr;
            const int waited = io_uring_wait_cqe(ring, &cqe);
            if (waited == -EINTR) {
                continue;
            }
            if (waited < 0) {
                break;
            }
            const std::uint64_t index = io_uring_cqe_get_data64(cqe);
            if (index >= done && index < done + queued) {
                pieces[index].result = cqe->res;
            }
            io_uring_cqe_seen(ring, cqe);
            ++completed;
        }
        // A piece whose completion never came (the ring failed) is read the plain way.
        for (std::size_t i = 0; i < queued; ++i) {
            // Completions that report -EINTR or -EAGAIN are retried with pread as well.
            if (pieces[done + i].result == -EIO || pieces[done + i].result == -EINTR
                || pieces[done + i].result == -EAGAIN) {
                readOne(fd, pieces[done + i]);
            }
        }
        done += queued;
    }
}

} // namespace velmora
