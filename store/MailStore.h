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
    // The same in the store's own bytes, where names are bytes that need not be UTF-8 (file names); nothing
    // where messagePath is all there is.
    virtual std::optional<QByteArray> messagePathBytes(OEId messageId)
    {
        Q_UNUSED(messageId);
        return std::nullopt;
    }

    // How reports name a message that has no path: one on a server, whose identifier holds only within its folder
    // (`folderPath` as the report shows the folder). Nothing for stores whose messages all have paths.
    virtual std::optional<QString> messageAddress(const QString& folderPath, OEId messageId)
    {
        Q_UNUSED(folderPath);
        Q_UNUSED(messageId);
        return std::nullopt;
    }

    // Whether the store itself marks this folder as its trash (a server's \Trash folder), whatever its name. Callers
    // that leave the trash out also go by the names "Deleted Items" and "Trash" at the top of the store.
    virtual bool IsTrashFolder(OEId folderId)
    {
        Q_UNUSED(folderId);
        return false;
    }

    // Why the store stopped working partway (a lost connection), or empty. What a run read or removed before that
    // is all it did: a caller reports the run as unfinished rather than its results as whole.
    virtual QString interruption() const { return {}; }

    // Holds the store for one removal run; throws StoreError(removalRunningText()) while another removal holds
    // it, here or in another process. Stores shared with no one else need no lock.
    virtual std::unique_ptr<RemovalLock> LockForRemoval() { return std::make_unique<RemovalLock>(); }
};

using MailStorePtr = std::shared_ptr<MailStore>;

} // namespace velmora
