#include "IOEFolder.h"

namespace velmora {

std::vector<RemovalOutcome> IOEFolder::deleteEach(const std::vector<OEId>& ids, const std::function<bool()>& stop,
                                                  const std::function<QString(OEId)>& removeOne)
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
            outcome.reason = removeOne(id);
            if (outcome.reason.isEmpty()) {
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

std::vector<RemovalOutcome> IOEFolder::DeleteMessages(const std::vector<OEId>& ids, int flag,
                                                      const std::function<bool()>& stop)
{
    return deleteEach(ids, stop, [this, flag](OEId id) {
        const OEMessagePtr message = GetMessage(id);
        if (!message) {
            return QStringLiteral("the message no longer exists");
        }
        message->Delete(flag);
        return QString();
    });
}

} // namespace velmora
