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

OEMessagePtr DbxFolder::GetFirstMessage()
{
    m_walk = m_store->list(m_id);
    m_cursor = 0;
    return GetNextMessage();
}

OEMessagePtr DbxFolder::GetNextMessage()
{
    if (m_cursor >= m_walk.messages.size()) {
        m_walk = {};
        return nullptr;
    }
    return std::make_shared<DbxMessage>(m_store, m_walk.file, m_walk.messages[m_cursor++]);
}

OEMessagePtr DbxFolder::GetMessage(OEId messageId)
{
    const std::optional<ListedMessage> listed = m_store->listed(m_id, messageId);
    if (!listed) {
        return nullptr;
    }
    return std::make_shared<DbxMessage>(m_store, m_store->listedFile(m_id), *listed);
}

QString DbxFolder::GetName()
{
    return m_store->folderName(m_id);
}

int DbxFolder::GetMessageCount()
{
    return m_store->countMessages(m_id);
}

std::vector<RemovalOutcome> DbxFolder::DeleteMessages(const std::vector<OEId>& ids, int flag,
                                                      const std::function<bool()>& stop)
{
    return m_store->removeMessages(m_id, ids, flag, stop);
}

} // namespace velmora::dbx
