#pragma once

#include "IOEFolderManager.h"
#include "Removal.h"

namespace velmora {

// A store backend: the folders and messages of one opened store, and the identity naming it.
class MailStore : public IOEFolderManager
{
public:
    virtual QString identity() = 0;

    // Where the message is now, relative to the store's location, for reports; nothing when it is gone or the
    // store has no such path.
    virtual std::optional<QString> messagePath(OEId messageId)
    {
        Q_UNUSED(messageId);
        return std::nullopt;
    }

    // Holds the store for one removal run; throws StoreError(removalRunningText()) while another removal holds
    // it, here or in another process. Stores shared with no one else need no lock.
    virtual std::unique_ptr<RemovalLock> LockForRemoval() { return std::make_unique<RemovalLock>(); }
};

using MailStorePtr = std::shared_ptr<MailStore>;

} // namespace velmora
