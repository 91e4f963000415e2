#include "FileFolder.h"

#include "FileMessage.h"

namespace velmora {

FileFolder::FileFolder(std::shared_ptr<FileStore> store, OEId id)
    : m_store(std::move(store))
    , m_id(id)
{
}

OEFolderPtr FileFolder::GetFirstChild()
{
    m_children = m_store->childIds(m_id);
    m_childCursor = 0;
    return GetNextChild();
}

OEFolderPtr FileFolder::GetNextChild()
{
    if (m_childCursor >= m_children.size()) {
        return nullptr;
    }
    return std::make_shared<FileFolder>(m_store, m_children[m_childCursor++]);
}

void FileFolder::SetReadAhead(ReadAheadWork work, ReadAheadWait wait)
{
    m_readAheadWork = std::move(work);
    m_readAheadWait = std::move(wait);
}

OEMessagePtr FileFolder::GetFirstMessage()
{
    m_readAhead.reset();
    m_walk.reset();
    m_messageCursor = 0;
    m_walk = m_store->beginWalk(m_id, m_readAheadWait);
    if (m_readAheadWork && !m_walk->listing->empty()) {
        // Workers get locations of their own: they read files, never the store.
        // A message object without a store reads the file and nothing else.
        auto make = [walk = std::shared_ptr<const FileWalk>(m_walk)](std::size_t index) {
            return std::make_unique<FileMessage>(nullptr, walk->location(index));
        };
        m_readAhead = ReadAheadPool::forWalk(m_walk->listing->size(), std::move(make), m_readAheadWork);
    }
    return nextMessage();
}

OEMessagePtr FileFolder::GetNextMessage()
{
    return nextMessage();
}

OEMessagePtr FileFolder::nextMessage()
{
    // Messages removed through the store since the walk began are passed over.
    while (m_walk && m_messageCursor < m_walk->listing->size()) {
        const std::size_t index = m_messageCursor++;
        MessageLocation location = m_walk->location(index);
        ReadAheadPool::Item item;
        if (m_readAhead) {
            item = m_readAhead->take(index, m_readAheadWait);
        }
        if (m_store->hasMessage(location.id)) {
            if (item.result && item.result->failure) {
                // A mail program that marks a message read renames its file: the worker met the old name, and the
                // message is read again under its new one. Any other failure stays with the message.
                const std::optional<QByteArray> current = m_store->locate(location.id);
                if (current && *current != location.path) {
                    item = {};
                }
            }
            auto message = std::make_shared<FileMessage>(m_store, std::move(location), std::move(item.parsed));
            message->setReadAhead(std::move(item.result));
            m_current = message;
            return message;
        }
    }
    m_readAhead.reset();
    m_current.reset();
    return nullptr;
}

OEMessagePtr FileFolder::GetMessage(OEId messageId)
{
    // The search asks for the message it has just been given, to list it: that one was read already.
    if (m_current && m_current->GetID() == messageId && m_store->hasMessage(messageId)) {
        m_store->keep(messageId);
        return m_current;
    }
    return m_store->findMessage(m_id, messageId);
}

std::vector<RemovalOutcome> FileFolder::CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                                 RemovalContext& context)
{
    // One file at a time: each kept copy is looked at again right before each unlink or rename.
    const auto keptHere = [this](OEId id) {
        return m_store->hasMessage(id) && m_store->folderOf(id) == m_id && m_store->stillPresent(id);
    };
    return carryOutEach(plan, context, keptHere, [this, flag](OEId id) {
        if (!m_store->hasMessage(id) || m_store->folderOf(id) != m_id) {
            return QStringLiteral("the message is not in this folder");
        }
        m_store->removeMessage(id, flag);
        return QString();
    });
}

QString FileFolder::GetName()
{
    return m_store->folderName(m_id);
}

int FileFolder::GetMessageCount()
{
    return m_store->countMessages(m_id, m_readAheadWait);
}

} // namespace velmora
