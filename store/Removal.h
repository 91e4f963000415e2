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
        NotTried, // the run stopped (Cancel, a lost store) before this message, or the user unticked it meanwhile
        Kept, // left alone on purpose: no kept copy of its group still lives as it was shown
    };
    OEId id = 0;
    State state = State::NotTried;
    QString reason; // why it was not removed; empty when removed
};

// A message named for good: its folder and its identifier there.
struct MessageRef
{
    OEId folder = 0;
    OEId message = 0;

    friend bool operator==(const MessageRef&, const MessageRef&) = default;
};

// One message a removal takes, with the copies of its group that stay. The message goes only while at least one of
// them still lives as it was shown; a removal that names no kept copy removes what it names (tools and tests).
struct PlannedRemoval
{
    OEId id = 0;
    std::vector<MessageRef> kept;
};

// What the store asks of the run while it carries out a folder's plan.
class RemovalContext
{
public:
    virtual ~RemovalContext() = default;
    // Asked before each message where the store removes one at a time, once before a store's single rewrite or
    // server command; true stops, and what was not reached is NotTried.
    virtual bool stop() { return false; }
    // Whether the message `id` is still to be removed (the user may untick it while the run goes on).
    virtual bool stillWanted(OEId id)
    {
        Q_UNUSED(id);
        return true;
    }
    // Whether a kept copy in another folder than the one being changed still lives as it was shown. The store asks
    // after it holds its own folder, right before it acts.
    virtual bool keptElsewhere(const MessageRef& ref)
    {
        Q_UNUSED(ref);
        return false;
    }
    // Told of each outcome as soon as it is known, where the store removes one message at a time (`index` is the
    // message's place in the plan), so that the run can show it before the next one.
    virtual void settled(std::size_t index, const RemovalOutcome& outcome)
    {
        Q_UNUSED(index);
        Q_UNUSED(outcome);
    }
};

// Fails, with `reason`, every message of a plan that is still wanted and not yet settled (stores that take a plan
// whole and cannot go on).
inline void failUnsettled(std::vector<RemovalOutcome>& outcomes, const std::vector<bool>& wanted, const QString& reason)
{
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (wanted[i] && outcomes[i].state == RemovalOutcome::State::NotTried) {
            outcomes[i].state = RemovalOutcome::State::Failed;
            outcomes[i].reason = reason;
        }
    }
}

// The reason a message is left when none of its group's kept copies lives any more.
inline QString keptCopyGoneText()
{
    return QStringLiteral("the kept copy is gone");
}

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
