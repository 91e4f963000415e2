/*
 * Opens `directory` as an Outlook Express .dbx store when DbxStore recognises it, otherwise as a
 * file store.
 */
#include "OpenDirectory.h"

#include "DbxStore.h"
#include "store/FileStore.h"

namespace velmora {

MailStorePtr openMailDirectory(const QString& directory)
{
    if (dbx::DbxStore::isDbxStore(directory)) {
        return dbx::DbxStore::open(directory);
    }
    return openFileStore(directory);
}

} // namespace velmora
