#pragma once

#include "OETypes.h"

#include <QString>

#include <memory>
#include <vector>

namespace velmora {

// What became of one message a removal was asked to take.
struct RemovalOutcome
{
    enum class State {
        Removed, // deleted for good or moved to Deleted Items
        Failed, // tried and refused or failed; the message is where it was
        NotTried, // the run stopped (Cancel, a lost store) before this message
    };
    OEId id = 0;
    State state = State::NotTried;
    QString reason; // why it was not removed; empty when removed
};

// Held for the whole of one removal run on a store. While it lives, a second removal of the same store, in this
// process or another, is refused: two runs with different marking rules could otherwise each keep a copy the
// other removes.
class RemovalLock
{
public:
    virtual ~RemovalLock() = default;
};

// The reason a second removal gets while another one holds the store.
inline QString removalRunningText()
{
    return QStringLiteral("another removal is running on this store");
}

} // namespace velmora
