#include "ReadAheadPool.h"

#include "IOEMessage.h"
#include "platform/HeapPages.h"

#include <algorithm>
#include <chrono>
#include <pthread.h>

namespace velmora {
namespace {

    // Items a wait asks for together, and free room in the window that wakes idle workers: each wake-up costs a
    // system call and a switch of threads, far more than handing over one item.
    constexpr std::size_t kBatch = 16;

} // namespace

ReadAheadPool::ReadAheadPool(std::size_t count, Read read, int threads, std::size_t window)
    : m_count(count)
    , m_read(std::move(read))
    , m_window(std::max<std::size_t>(window, 1))
    , m_slots(m_window)
{
    for (int i = 0; i < threads; ++i) {
        m_threads.emplace_back([this] { run(); });
    }
}

ReadAheadPool::~ReadAheadPool()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_workerWake.notify_all();
    for (std::thread& thread : m_threads) {
        thread.join();
    }
}

int ReadAheadPool::defaultThreads()
{
    const unsigned cores = std::thread::hardware_concurrency();
    return static_cast<int>(std::clamp(cores, 1U, 4U));
}

void ReadAheadPool::run()
{
    // Named for top, perf and debuggers.
    pthread_setname_np(pthread_self(), "velmora-read");
    adviseHugePagesForThisThread();
    for (;;) {
        std::size_t index = 0;
        {
            std::unique_lock lock(m_mutex);
            ++m_idleWorkers;
            m_workerWake.wait(lock, [this] { return m_stop || (m_next < m_count && m_next < m_consumed + m_window); });
            --m_idleWorkers;
            if (m_stop) {
                return;
            }
            index = m_next++;
        }
        Item item = readOne(index);
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            Slot& slot = m_slots[index % m_window];
            slot.index = index;
            slot.ready = true;
            slot.item = std::move(item);
            wake = m_walkerWaiting && index >= m_waitFirst && index <= m_waitLast
                && readyThrough(m_waitFirst, m_waitLast);
        }
        if (wake) {
            m_itemReady.notify_one();
        }
    }
}

bool ReadAheadPool::readyThrough(std::size_t first, std::size_t last) const
{
    for (std::size_t i = first; i <= last; ++i) {
        const Slot& slot = m_slots[i % m_window];
        if (!slot.ready || slot.index != i) {
            return false;
        }
    }
    return true;
}

std::size_t ReadAheadPool::readyRunEnd(std::size_t index)
{
    const std::lock_guard lock(m_mutex);
    std::size_t end = index;
    while (end < m_count && end < m_consumed + m_window && readyThrough(end, end)) {
        ++end;
    }
    return end - 1;
}

ReadAheadPool::Item ReadAheadPool::readOne(std::size_t index)
{
    try {
        return m_read(index);
    } catch (...) {
        // A store's reader that fails before the work runs (it could not even make the message object): the item
        // carries the failure like a failed work's.
        auto failed = std::make_shared<ReadAheadResult>();
        failed->failure = std::current_exception();
        Item item;
        item.result = std::move(failed);
        return item;
    }
}

std::shared_ptr<const ReadAheadResult> ReadAheadPool::runWork(IOEMessage& message, const ReadAheadWork& work,
                                                              const ReadAheadWalk& walk)
{
    try {
        return work(message, walk);
    } catch (...) {
        // The walker meets this failure where it is handled, without reading the message again: a second reading
        // would only fail (and be logged) a second time.
        auto failed = std::make_shared<ReadAheadResult>();
        failed->failure = std::current_exception();
        return failed;
    }
}

void ReadAheadPool::dropBody(Item& item)
{
    if (item.parsed && item.result && !item.result->failure) {
        // The work took what it needed of the body; whole bodies waiting in the window would hold up to its size
        // in message text. Whoever asks for the body again reads the message again.
        dropBody(*item.parsed);
    }
}

void ReadAheadPool::dropBody(ParsedMessage& parsed)
{
    parsed.hasBody = false;
    parsed.body = QString();
    parsed.attachmentDigest = QByteArray();
}

ReadAheadPool::Item ReadAheadPool::take(std::size_t index, const ReadAheadWait& wait)
{
    std::unique_lock lock(m_mutex);
    Slot& slot = m_slots[index % m_window];
    if (!(slot.ready && slot.index == index)) {
        // Idle workers wait for a batch of free room; the walker must not wait for items no worker will take.
        if (m_idleWorkers > 0 && m_next < m_count && m_next < m_consumed + m_window) {
            m_workerWake.notify_all();
        }
        m_waitFirst = index;
        m_waitLast = std::min({ index + kBatch - 1, m_count - 1, index + m_window - 1 });
        m_walkerWaiting = true;
        while (!readyThrough(m_waitFirst, m_waitLast)) {
            if (m_itemReady.wait_for(lock, std::chrono::milliseconds(15)) == std::cv_status::timeout && wait) {
                lock.unlock();
                wait();
                lock.lock();
            }
        }
        m_walkerWaiting = false;
    }
    Item item = std::move(slot.item);
    slot.ready = false;
    m_consumed = index + 1;
    const bool wake
        = m_idleWorkers > 0 && m_next < m_count && m_next + std::min(kBatch, m_window) <= m_consumed + m_window;
    lock.unlock();
    if (wake) {
        m_workerWake.notify_all();
    }
    return item;
}

} // namespace velmora
