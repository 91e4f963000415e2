#include "IOEFolder.h"

namespace velmora {

std::vector<RemovalOutcome> IOEFolder::DeleteMessages(const std::vector<OEId>& ids, int flag,
                                                      const std::function<bool()>& stop)
{
    std::vector<RemovalOutcome> outcomes;
    outcomes.reserve(ids.size());
    for (const OEId id : ids) {
        RemovalOutcome outcome;
        outcome.id = id;
        if (stop && stop()) {
            outcomes.push_back(outcome);
            continue;
        }
        outcome.state = RemovalOutcome::State::Failed;
        try {
            const OEMessagePtr message = GetMessage(id);
            if (!message) {
                outcome.reason = QStringLiteral("the message no longer exists");
            } else {
                message->Delete(flag);
                outcome.state = RemovalOutcome::State::Removed;
            }
        } catch (const std::exception& error) {
            outcome.reason = QString::fromUtf8(error.what());
        } catch (...) {
            outcome.reason = QStringLiteral("an unknown error");
        }
        outcomes.push_back(outcome);
    }
    return outcomes;
}

} // namespace velmora
