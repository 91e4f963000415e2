#pragma once

#include "DbxStore.h"
#include "store/IOEFolder.h"
#include "store/ReadAheadPool.h"

namespace velmora::dbx {

// A folder of a DbxStore. A message walk runs over what the folder's file held when the walk began.
class DbxFolder : public IOEFolder
{
public:
    DbxFolder(std::shared_ptr<DbxStore> store, OEId id);

    OEId GetID() override { return m_id; }
    OEFolderPtr GetFirstChild() override;
    OEFolderPtr GetNextChild() override;
    OEMessagePtr GetFirstMessage() override;
    OEMessagePtr GetNextMessage() override;
    OEMessagePtr GetMessage(OEId messageId) override;
    QString GetName() override;
    int GetMessageCount() override;
    // One rewrite of the file for the folder's whole plan.
    std::vector<RemovalOutcome> CarryOut(const std::vector<PlannedRemoval>& plan, int flag,
                                         RemovalContext& context) override;
    void SetReadAhead(ReadAheadWork work, ReadAheadWait wait) override;
    bool ReadsAgainCheaply() override { return true; }

private:
    std::shared_ptr<DbxStore> m_store;
    OEId m_id;
    std::vector<OEId> m_children;
    std::size_t m_childCursor = 0;
    FolderSnapshot m_walk;
    std::size_t m_cursor = 0;
    // The messages read ahead through this index were read before the walker last found the file unchanged.
    std::optional<std::size_t> m_checkedThrough;
    OEMessagePtr m_current; // the walk's latest message, handed out again by GetMessage with what it has read
    // Fields of messages walked before, read by a worker for a later one (the first message of a group, keyed
    // when its second one came), by place in the walk; each is handed to the first GetMessage that asks for it.
    std::unordered_map<std::size_t, ParsedMessage> m_readForOthers;
    ReadAheadWork m_readAheadWork;
    ReadAheadWait m_readAheadWait;
    std::unique_ptr<ReadAheadPool> m_readAhead; // declared last: its workers stop before the rest goes
};

} // namespace velmora::dbx
