#include "LocalStore.h"

#include "MboxStore.h"

#include "store/FileStore.h"

#include <QFileInfo>

namespace velmora {

MailStorePtr openLocalStore(const QString& path)
{
    // Anything but a directory is an mbox or nothing: the mbox store says which.
    if (!QFileInfo(path).isDir() || MboxStore::looksLikeMboxStore(path)) {
        return MboxStore::open(path);
    }
    return openFileStore(path);
}

} // namespace velmora
