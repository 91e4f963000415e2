#include "MboxFolder.h"

#include "MboxMessage.h"

#include <limits>

namespace velmora {

MboxFolder::MboxFolder(std::shared_ptr<MboxStore> store, OEId id)
    : m_store(std::move(store))
    , m_id(id)
{
}

OEFolderPtr MboxFolder::GetFirstChild()
{
    m_children = m_store->childIds(m_id);
    m_childCursor = 0;
    return GetNextChild();
}

OEFolderPtr MboxFolder::GetNextChild()
{
    if (m_childCursor >= m_children.size()) {
        return nullptr;
    }
    return std::make_shared<MboxFolder>(m_store, m_children[m_childCursor++]);
}

void MboxFolder::SetReadAhead(ReadAheadWork work, ReadAheadWait wait)
{
    m_readAheadWork = std::move(work);
    m_readAheadWait = std::move(wait);
}

void MboxFolder::PrepareWalk()
{
    try {
        m_store->scanAhead(m_id);
    } catch (const std::exception&) {
        // Only a hint: the walk opens the file itself and says what is wrong with it.
    }
}

OEMessagePtr MboxFolder::GetFirstMessage()
{
    m_readAhead.reset();
    m_walk.reset();
    m_readForOthers.clear();
    m_cursor = 0;
    m_walk = m_store->snapshot(m_id, m_readAheadWait);
    if (m_readAheadWork && !m_walk->ids.empty()) {
        // Workers read the messages at the places the scan found, through the snapshot's descriptor: the same
        // bytes the walker's messages would read, checked the same way, without touching the store.
        auto make = [walk = m_walk, path = m_store->folderPath(m_id),
                     heads = m_store->takeHeads(m_id, m_walk)](std::size_t index) {
            return std::make_unique<MboxMessage>(walk->ids[index],
                                                 MboxPlace { walk->fd, walk->info, walk->entries[index], path, heads });
        };
        m_readAhead = ReadAheadPool::forWalk(m_walk->ids.size(), std::move(make), m_readAheadWork);
    }
    return GetNextMessage();
}

OEMessagePtr MboxFolder::GetNextMessage()
{
    // Messages removed since the walk began are passed over.
    while (m_walk && m_cursor < m_walk->ids.size()) {
        const std::size_t index = m_cursor++;
        ReadAheadPool::Item item;
        if (m_readAhead) {
            item = m_readAhead->take(index, m_readAheadWait);
        }
        const OEId id = m_walk->ids[index];
        if (OEMessagePtr message = m_store->findMessage(m_id, id)) {
            if (m_readAhead) {
                for (auto& [at, parsed] : item.others) {
                    if (at < index) {
                        m_readForOthers.insert_or_assign(at, std::move(parsed));
                    }
                }
                static_cast<MboxMessage&>(*message).adoptReadAhead(std::move(item.parsed), std::move(item.result));
            }
            m_current = message;
            return message;
        }
    }
    m_readAhead.reset();
    m_walk.reset();
    m_readForOthers.clear();
    m_current.reset();
    return nullptr;
}

OEMessagePtr MboxFolder::GetMessage(OEId messageId)
{
    // The search asks for the message it has just been given, to list it: that one was read already.
    if (m_current && m_current->GetID() == messageId && m_store->hasMessage(messageId)) {
        return m_current;
    }
    OEMessagePtr message = m_store->findMessage(m_id, messageId);
    if (message && m_walk && !m_readForOthers.empty()) {
        // Only while the store still lists the message at the place the walk's workers read.
        if (const std::optional<std::size_t> index = m_store->placeInWalk(messageId, *m_walk)) {
            const auto read = m_readForOthers.find(*index);
            if (read != m_readForOthers.end()) {
                static_cast<MboxMessage&>(*message).adoptReadAhead(std::move(read->second), nullptr);
                m_readForOthers.erase(read);
            }
        }
    }
    return message;
}

QString MboxFolder::GetName()
{
    return m_store->folderName(m_id);
}

int MboxFolder::GetMessageCount()
{
    const std::size_t count = m_store->snapshot(m_id, m_readAheadWait)->ids.size();
    return static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
}

std::vector<RemovalOutcome> MboxFolder::CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                                 RemovalContext& context)
{
    return m_store->removeMessages(m_id, plan, flag, context);
}

} // namespace velmora
