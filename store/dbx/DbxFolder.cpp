#include "DbxFolder.h"

#include "DbxMessage.h"

namespace velmora::dbx {

DbxFolder::DbxFolder(std::shared_ptr<DbxStore> store, OEId id)
    : m_store(std::move(store))
    , m_id(id)
{
}

OEFolderPtr DbxFolder::GetFirstChild()
{
    m_children = m_store->childIds(m_id);
    m_childCursor = 0;
    return GetNextChild();
}

OEFolderPtr DbxFolder::GetNextChild()
{
    if (m_childCursor >= m_children.size()) {
        return nullptr;
    }
    return std::make_shared<DbxFolder>(m_store, m_children[m_childCursor++]);
}

void DbxFolder::SetReadAhead(ReadAheadWork work, ReadAheadWait wait)
{
    m_readAheadWork = std::move(work);
    m_readAheadWait = std::move(wait);
}

OEMessagePtr DbxFolder::GetFirstMessage()
{
    m_readAhead.reset();
    m_current.reset();
    m_readForOthers.clear();
    m_walk = m_store->list(m_id);
    m_cursor = 0;
    m_checkedThrough.reset();
    if (m_readAheadWork && !m_walk.messages.empty()) {
        // Workers read the listed messages' texts from the file the listing read; the file is safe to read from
        // several threads, and the store is never touched.
        auto listed = std::make_shared<const std::vector<ListedMessage>>(m_walk.messages);
        auto make = [listed, file = m_walk.file](std::size_t index) {
            return DbxMessage::forReadAhead(file, (*listed)[index]);
        };
        m_readAhead = ReadAheadPool::forWalk(listed->size(), std::move(make), m_readAheadWork);
    }
    return GetNextMessage();
}

OEMessagePtr DbxFolder::GetNextMessage()
{
    if (m_cursor >= m_walk.messages.size()) {
        m_readAhead.reset();
        m_walk = {};
        m_current.reset();
        m_readForOthers.clear();
        return nullptr;
    }
    const std::size_t index = m_cursor++;
    auto message = std::make_shared<DbxMessage>(m_store, m_walk.file, m_walk.messages[index]);
    if (m_readAhead) {
        ReadAheadPool::Item item = m_readAhead->take(index, m_readAheadWait);
        // The workers did not ask whether the file changed since it was listed. Asking after they read answers
        // for every message read by then: one question for a run of messages.
        if (!m_checkedThrough || index > *m_checkedThrough) {
            const std::size_t runEnd = std::max(index, m_readAhead->readyRunEnd(index + 1));
            if (m_walk.file->unchanged()) {
                m_checkedThrough = runEnd;
            } else {
                auto failed = std::make_shared<ReadAheadResult>();
                failed->failure = std::make_exception_ptr(StoreError(DbxMessage::kFileChanged));
                item = { std::nullopt, std::move(failed), {} };
            }
        }
        for (auto& [at, parsed] : item.others) {
            if (at < index) {
                m_readForOthers.insert_or_assign(at, std::move(parsed));
            }
        }
        message->adoptReadAhead(std::move(item.parsed), std::move(item.result));
    }
    m_current = message;
    return message;
}

OEMessagePtr DbxFolder::GetMessage(OEId messageId)
{
    const std::optional<ListedMessage> listed = m_store->listed(m_id, messageId);
    if (!listed) {
        return nullptr;
    }
    // The search asks for the message it has just been given, to list it: that one was read already.
    if (m_current && m_current->GetID() == messageId) {
        return m_current;
    }
    auto message = std::make_shared<DbxMessage>(m_store, m_store->listedFile(m_id), *listed);
    if (!m_readForOthers.empty() && m_walk.positions) {
        const auto position = m_walk.positions->find(messageId);
        const auto read
            = position == m_walk.positions->end() ? m_readForOthers.end() : m_readForOthers.find(position->second);
        if (read != m_readForOthers.end()) {
            message->adoptReadAhead(std::move(read->second), nullptr);
            m_readForOthers.erase(read);
        }
    }
    return message;
}

QString DbxFolder::GetName()
{
    return m_store->folderName(m_id);
}

int DbxFolder::GetMessageCount()
{
    return m_store->countMessages(m_id);
}

std::vector<RemovalOutcome> DbxFolder::CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                                RemovalContext& context)
{
    return m_store->removeMessages(m_id, plan, flag, context);
}

} // namespace velmora::dbx
