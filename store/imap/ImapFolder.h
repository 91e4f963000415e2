#pragma once

#include "ImapStore.h"
#include "store/IOEFolder.h"

namespace velmora {

class ImapMessage;

// A mailbox of an ImapStore. A walk runs over the UIDs the folder held when it began; a folder that cannot be
// selected (\Noselect, the account's root) shows its subfolders and no messages.
class ImapFolder : public IOEFolder
{
public:
    ImapFolder(std::shared_ptr<ImapStore> store, OEId id);

    OEId GetID() override { return m_id; }
    OEFolderPtr GetFirstChild() override;
    OEFolderPtr GetNextChild() override;
    OEMessagePtr GetFirstMessage() override;
    OEMessagePtr GetNextMessage() override;
    OEMessagePtr GetMessage(OEId messageId) override;
    QString GetName() override;
    int GetMessageCount() override;
    std::vector<RemovalOutcome> CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                         RemovalContext& context) override;

private:
    OEMessagePtr messageAt(std::size_t index);

    std::shared_ptr<ImapStore> m_store;
    OEId m_id;
    std::size_t m_childCursor = 0;
    std::optional<std::vector<MessageInfo>> m_listing; // taken by GetMessageCount, used by the walk after it
    bool m_listingFresh = false;
    std::size_t m_messageCursor = 0;
    std::shared_ptr<ImapMessage> m_current; // the walk's latest message, handed out again by GetMessage
};

} // namespace velmora
