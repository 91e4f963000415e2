/*
 * Presents one mailbox of an ImapStore as a folder and hands every server question to the store.
 * Children are walked with a cursor over the store's child list for this mailbox. Messages are
 * walked over a listing that GetMessageCount takes and the next GetFirstMessage reuses, so the
 * count and the walk cover the same UIDs. GetMessage tries the walk's current message first, then
 * the store's latest listing, and only then asks the server.
 */
#include "ImapFolder.h"

#include "ImapMessage.h"

#include <limits>

namespace velmora {

ImapFolder::ImapFolder(std::shared_ptr<ImapStore> store, OEId id)
    : m_store(std::move(store))
    , m_id(id)
{
}

OEFolderPtr ImapFolder::GetFirstChild()
{
    m_childCursor = 0;
    return GetNextChild();
}

OEFolderPtr ImapFolder::GetNextChild()
{
    // The child list is read from the store on every step, so a reload of the mailbox tree between
    // steps is seen by the walk.
    const std::vector<OEId>& children = m_store->mailbox(m_id).children;
    if (m_childCursor >= children.size()) {
        return nullptr;
    }
    return m_store->GetFolder(children[m_childCursor++]);
}

QString ImapFolder::GetName()
{
    return m_store->mailbox(m_id).displayName;
}

int ImapFolder::GetMessageCount()
{
    // Each call asks the server again and marks the listing fresh; calling it twice before
    // GetFirstMessage keeps only the second listing.
    m_listing = m_store->listMessages(m_id);
    m_listingFresh = true;
    return static_cast<int>(m_listing->size());
}

OEMessagePtr ImapFolder::GetFirstMessage()
{
    // The count just taken is what the walk goes over, so that the progress fits the walk.
    if (!m_listingFresh) {
        m_listing = m_store->listMessages(m_id);
    }
    // Cleared so that a later GetFirstMessage without a new count lists again instead of reusing
    // an old listing.
    m_listingFresh = false;
    m_messageCursor = 0;
    return messageAt(0);
}

OEMessagePtr ImapFolder::GetNextMessage()
{
    // Without a listing no walk has begun, so there is nothing to step to.
    if (!m_listing) {
        return nullptr;
    }
    // A lost connection ends the walk by throwing the store's interruption text rather than
    // continuing with further fetches.
    if (!m_store->interruption().isEmpty()) {
        throw StoreError(m_store->interruption().toStdString());
    }
    // Pre-increment: the cursor still names the message just handed out. Past the end, messageAt
    // clears m_current and returns null.
    return messageAt(++m_messageCursor);
}

OEMessagePtr ImapFolder::messageAt(std::size_t index)
{
    if (!m_listing || index >= m_listing->size()) {
        m_current.reset();
        return nullptr;
    }
    // Marked as walked, so its bytes are fetched in a batch with the messages that follow it in
    // the listing.
    m_current = std::make_shared<ImapMessage>(m_store, m_id, (*m_listing)[index], true);
    return m_current;
}

OEMessagePtr ImapFolder::GetMessage(OEId messageId)
{
    if (m_current && m_current->GetID() == messageId) {
        return m_current;
    }
    // Only ids from 1 to 2^32-1 can be UIDs; 0, negative or larger ids get null without any server
    // traffic.
    if (messageId <= 0 || messageId > OEId(std::numeric_limits<std::uint32_t>::max())) {
        return nullptr;
    }
    const auto uid = static_cast<std::uint32_t>(messageId);
    // A message of the walk just made is known without asking the server again; whether it is still there is
    // checked by whatever acts on it (a fetch, StillPresent, a removal).
    if (const std::optional<MessageInfo> listed = m_store->listedMessage(m_id, uid)) {
        auto message = std::make_shared<ImapMessage>(m_store, m_id, *listed, false);
        // The subject remembered from the walk lets GetSubject answer without fetching the headers
        // again.
        message->setKnownSubject(m_store->rememberedSubject(m_id, uid));
        return message;
    }
    const std::optional<MessageInfo> info = m_store->findMessage(m_id, uid);
    if (!info) {
        return nullptr;
    }
    return std::make_shared<ImapMessage>(m_store, m_id, *info, false);
}

std::vector<RemovalOutcome> ImapFolder::CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                                 RemovalContext& context)
{
    return m_store->removeMessages(m_id, plan, flag, context);
}

} // namespace velmora
