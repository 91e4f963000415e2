/*
 * Gives stores a default removal run that goes one message at a time. DeleteMessages builds a plan
 * with no kept copies and hands it to CarryOut. CarryOut supplies two callbacks to carryOutEach:
 * one says whether a message of this folder still lives, and the other deletes a message through
 * IOEMessage::Delete. carryOutEach walks the plan in order, pushes one outcome per entry and
 * reports each handled entry to the context. anyKeptCopyLives decides whether the kept copies let
 * a message go.
 */
#include "IOEFolder.h"

#include <unordered_set>

namespace velmora {

namespace {

    // The context of DeleteMessages: no kept copies, a stop callback.
    class StopOnly : public RemovalContext
    {
    public:
        explicit StopOnly(const std::function<bool()>& stop)
            : m_stop(stop)
        {
        }
        bool stop() override { return m_stop && m_stop(); }

    private:
        // This is a reference to the caller's function, so the object must not outlive
        // DeleteMessages' `stop` argument; it lives only for that call.
        const std::function<bool()>& m_stop;
    };

} // namespace

bool IOEFolder::anyKeptCopyLives(OEId removed, const std::vector<MessageRef>& kept, RemovalContext& context,
                                 const std::function<bool(OEId)>& keptHere)
{
    const OEId here = GetID();
    for (const MessageRef& ref : kept) {
        if (ref.folder == here) {
            if (ref.message != removed && keptHere(ref.message)) {
                return true;
            }
        } else if (context.keptElsewhere(ref)) {
            return true;
        }
    }
    return false;
}

std::vector<RemovalOutcome> IOEFolder::carryOutEach(const std::vector<PlannedRemoval>& plan, RemovalContext& context,
                                                    const std::function<bool(OEId)>& keptHere,
                                                    const std::function<QString(OEId)>& removeOne)
{
    std::vector<RemovalOutcome> outcomes;
    outcomes.reserve(plan.size());
    std::unordered_set<OEId> named;
    bool stopped = false;
    for (const PlannedRemoval& planned : plan) {
        RemovalOutcome outcome;
        outcome.id = planned.id;
        // Once stop answers true it is not asked again. This entry and every later one get an
        // outcome holding only the id and the default state, and settled is not called for them.
        stopped = stopped || context.stop();
        if (stopped || !context.stillWanted(planned.id)) {
            outcomes.push_back(outcome);
            continue;
        }
        // Failed is set first, so any path below that reaches neither Removed nor Kept reports a
        // failure, an exception included.
        outcome.state = RemovalOutcome::State::Failed;
        try {
            // Only a repeat of an id fails here; its first occurrence was handled normally.
            if (!named.insert(planned.id).second) {
                outcome.reason = QStringLiteral("the message was asked for twice");
            } else if (!planned.kept.empty() && !anyKeptCopyLives(planned.id, planned.kept, context, keptHere)) {
                outcome.state = RemovalOutcome::State::Kept;
                outcome.reason = keptCopyGoneText();
            } else {
                outcome.reason = removeOne(planned.id);
                if (outcome.reason.isEmpty()) {
                    outcome.state = RemovalOutcome::State::Removed;
                }
            }
        } catch (const std::exception& error) {
            outcome.reason = QString::fromUtf8(error.what());
        } catch (...) {
            outcome.reason = QStringLiteral("an unknown error");
        }
        outcomes.push_back(outcome);
        // The index passed is also the entry's position in the plan, because every entry pushes
        // exactly one outcome.
        context.settled(outcomes.size() - 1, outcomes.back());
    }
    return outcomes;
}

std::vector<RemovalOutcome> IOEFolder::CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                                RemovalContext& context)
{
    const auto keptHere = [this](OEId id) {
        try {
            const OEMessagePtr message = GetMessage(id);
            return message && message->StillPresent();
        } catch (...) {
            return false; // an unknown survivor is no survivor
        }
    };
    return carryOutEach(plan, context, keptHere, [this, flag](OEId id) {
        const OEMessagePtr message = GetMessage(id);
        if (!message) {
            return QStringLiteral("the message no longer exists");
        }
        message->Delete(flag);
        return QString();
    });
}

std::vector<RemovalOutcome> IOEFolder::DeleteMessages(const std::vector<OEId>& ids, int flag,
                                                      const std::function<bool()>& stop)
{
    std::vector<PlannedRemoval> plan;
    plan.reserve(ids.size());
    for (const OEId id : ids) {
        plan.push_back({ id, {} });
    }
    StopOnly context(stop);
    return CarryOut(plan, flag, context);
}

} // namespace velmora
