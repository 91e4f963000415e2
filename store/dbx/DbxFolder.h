#pragma once

#include "DbxStore.h"
#include "store/IOEFolder.h"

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
    std::vector<RemovalOutcome> DeleteMessages(const std::vector<OEId>& ids, int flag,
                                               const std::function<bool()>& stop = {}) override;

private:
    std::shared_ptr<DbxStore> m_store;
    OEId m_id;
    std::vector<OEId> m_children;
    std::size_t m_childCursor = 0;
    FolderSnapshot m_walk;
    std::size_t m_cursor = 0;
};

} // namespace velmora::dbx
