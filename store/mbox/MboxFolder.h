#pragma once

#include "MboxStore.h"

#include "store/IOEFolder.h"
#include "store/ReadAheadPool.h"

#include <unordered_map>

namespace velmora {

// A folder of an MboxStore. A walk runs over the messages the file held when it began.
class MboxFolder : public IOEFolder
{
public:
    MboxFolder(std::shared_ptr<MboxStore> store, OEId id);

    OEId GetID() override { return m_id; }
    OEFolderPtr GetFirstChild() override;
    OEFolderPtr GetNextChild() override;
    OEMessagePtr GetFirstMessage() override;
    OEMessagePtr GetNextMessage() override;
    OEMessagePtr GetMessage(OEId messageId) override;
    QString GetName() override;
    int GetMessageCount() override;
    // One rewrite of the file for the folder's whole plan, under its locks.
    std::vector<RemovalOutcome> CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                         RemovalContext& context) override;
    void SetReadAhead(ReadAheadWork work, ReadAheadWait wait) override;
    bool ReadsAgainCheaply() override { return true; }
    void PrepareWalk() override;

private:
    std::shared_ptr<MboxStore> m_store;
    OEId m_id;
    std::vector<OEId> m_children;
    std::size_t m_childCursor = 0;
    std::shared_ptr<const MboxSnapshot> m_walk;
    std::size_t m_cursor = 0;
    OEMessagePtr m_current; // the walk's latest message, handed out again by GetMessage with what it has read
    // What workers read of messages the walk has passed (the first of a group, read for its second), by place in the
    // walk: GetMessage hands it to the first who asks instead of reading the message again.
    std::unordered_map<std::size_t, ParsedMessage> m_readForOthers;
    ReadAheadWork m_readAheadWork;
    ReadAheadWait m_readAheadWait;
    std::unique_ptr<ReadAheadPool> m_readAhead; // declared last: its workers stop before the rest goes
};

} // namespace velmora
