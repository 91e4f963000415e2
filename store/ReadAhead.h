#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>

namespace velmora {

class IOEMessage;

// What read-ahead work leaves for the walker; the work defines what it holds.
class ReadAheadResult
{
public:
    virtual ~ReadAheadResult() = default;

    // What the work threw, if it did: the walker meets the same failure without reading the message again, so a
    // message that cannot be read fails (and is logged) once.
    std::exception_ptr failure;
};

// What a work may ask of the walk besides its own message: the message's place in the walk, and another message of
// the walk, read the same way (a message object of its own that touches nothing but the message's bytes).
class ReadAheadWalk
{
public:
    virtual ~ReadAheadWalk() = default;
    virtual std::size_t index() const = 0;
    // Calls `use` with the message at `index` of the walk; false when the walk has no such message.
    virtual bool withMessage(std::size_t index, const std::function<void(IOEMessage&)>& use) const = 0;
};

// Work done for each message of a folder walk on worker threads, ahead of the walker and in folder order. It gets
// a message object of its own, which reads the message's file without touching the store, and may throw: the
// message then carries a result holding the failure.
using ReadAheadWork
    = std::function<std::shared_ptr<const ReadAheadResult>(IOEMessage& message, const ReadAheadWalk& walk)>;

// Called while the walker waits for a worker, every few milliseconds, so a window stays responsive.
using ReadAheadWait = std::function<void()>;

} // namespace velmora
