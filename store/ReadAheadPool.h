#pragma once

#include "message/MessageFileReader.h"
#include "store/ReadAhead.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora {

// Worker threads that read the messages of one folder walk ahead of the walker, in folder order, through a
// bounded window: at most `window` messages are read but not yet taken, so memory stays bounded whatever the
// folder's size. What a worker does for one message is the store's `read`: it makes a message object of its own
// that touches nothing but the message's bytes (never the store) and hands it to readAt.
class ReadAheadPool
{
public:
    struct Item
    {
        std::optional<ParsedMessage> parsed;
        std::shared_ptr<const ReadAheadResult> result;
        // What the work read of other messages of the walk (their indexes and fields, without bodies): the walker
        // may need them soon (the first message of a group is listed when its second one comes).
        std::vector<std::pair<std::size_t, ParsedMessage>> others;
    };
    using Read = std::function<Item(std::size_t index)>;

    // Reads messages 0 .. count-1 with `read`, which runs on the worker threads, several at once.
    ReadAheadPool(std::size_t count, Read read, int threads, std::size_t window);
    // Stops the workers after the message each one has in hand.
    ~ReadAheadPool();
    ReadAheadPool(const ReadAheadPool&) = delete;
    ReadAheadPool& operator=(const ReadAheadPool&) = delete;

    // The item of message `index`; indexes must be taken in order, each once. Calls `wait` every few
    // milliseconds while the item is not ready.
    Item take(std::size_t index, const ReadAheadWait& wait);
    // The last index of the run of items from `index` on that are read and not yet taken; `index` - 1 when that
    // one is not. Whatever the walker checks after asking holds for those items: they were read before it.
    std::size_t readyRunEnd(std::size_t index);

    static int defaultThreads();
    // How far a store's folder walk reads ahead of the walker: wide enough that while one worker holds a large message
    // the others go on with the small ones after it instead of waiting for room. The items waiting hold header fields
    // only, a few kilobytes each.
    static constexpr std::size_t kWalkWindow = 512;

    // The pool a store's folder walk of `count` messages reads ahead with: the default threads, kWalkWindow messages
    // ahead of the walker, each message made by `make` and given to `work` (readAt).
    template <typename Make>
    static std::unique_ptr<ReadAheadPool> forWalk(std::size_t count, Make make, ReadAheadWork work)
    {
        auto read = [count, make = std::move(make), work = std::move(work)](std::size_t index) {
            return readAt(index, count, make, work);
        };
        return std::make_unique<ReadAheadPool>(count, std::move(read), defaultThreads(), kWalkWindow);
    }

    // Runs `work` on the message at `index` of a walk of `count` messages, made by `make(index)` (a unique_ptr to a
    // message object of the store's own kind, which touches nothing but the message's bytes), and keeps what the
    // message read besides (its parsedFields()), so that the walker's message object for the same message does not
    // read it again. The work may read other messages of the walk the same way. A failure of the work travels in
    // the result.
    template <typename Make>
    static Item readAt(std::size_t index, std::size_t count, const Make& make, const ReadAheadWork& work)
    {
        class Walk : public ReadAheadWalk
        {
        public:
            Walk(std::size_t index, std::size_t count, const Make& make)
                : m_index(index)
                , m_count(count)
                , m_make(make)
            {
            }
            std::size_t index() const override { return m_index; }
            bool withMessage(std::size_t index, const std::function<void(IOEMessage&)>& use) const override
            {
                if (index >= m_count) {
                    return false;
                }
                const auto message = m_make(index);
                use(*message);
                if (std::optional<ParsedMessage> parsed = message->parsedFields()) {
                    dropBody(*parsed);
                    others.emplace_back(index, std::move(*parsed));
                }
                return true;
            }

            mutable std::vector<std::pair<std::size_t, ParsedMessage>> others;

        private:
            std::size_t m_index;
            std::size_t m_count;
            const Make& m_make;
        };
        const auto message = make(index);
        Item item;
        Walk walk(index, count, make);
        item.result = runWork(*message, work, walk);
        item.parsed = message->parsedFields();
        if (!item.result || !item.result->failure) {
            item.others = std::move(walk.others);
        }
        dropBody(item);
        return item;
    }

private:
    struct Slot
    {
        std::size_t index = 0;
        bool ready = false;
        Item item;
    };

    static std::shared_ptr<const ReadAheadResult> runWork(IOEMessage& message, const ReadAheadWork& work,
                                                          const ReadAheadWalk& walk);
    static void dropBody(Item& item);
    static void dropBody(ParsedMessage& parsed);
    void run();
    Item readOne(std::size_t index);
    bool readyThrough(std::size_t first, std::size_t last) const;

    std::size_t m_count;
    Read m_read;
    std::size_t m_window;
    std::vector<Slot> m_slots;
    std::mutex m_mutex;
    std::condition_variable m_workerWake;
    std::condition_variable m_itemReady;
    std::size_t m_next = 0; // the next index a worker takes
    std::size_t m_consumed = 0; // indexes below this were taken by the walker
    // While the walker waits: it wakes when every item from its index through m_waitLast is ready, so that it
    // takes them in one go instead of being woken once per item.
    bool m_walkerWaiting = false;
    std::size_t m_waitFirst = 0;
    std::size_t m_waitLast = 0;
    int m_idleWorkers = 0;
    bool m_stop = false;
    std::vector<std::thread> m_threads;
};

} // namespace velmora
