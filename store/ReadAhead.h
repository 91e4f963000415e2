#pragma once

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

// Work done for each message of a folder walk on worker threads, ahead of the walker and in folder order. It gets
// a message object of its own, which reads the message's file without touching the store, and may throw: the
// message then carries a result holding the failure.
using ReadAheadWork = std::function<std::shared_ptr<const ReadAheadResult>(IOEMessage& message)>;

// Called while the walker waits for a worker, every few milliseconds, so a window stays responsive.
using ReadAheadWait = std::function<void()>;

} // namespace velmora
