#include "OpenStore.h"

#include "store/file/FileStore.h"

#include <QFile>

#include <sys/stat.h>

namespace velmora {
namespace {

    // What a location that exists but holds no store is, for the message; nothing for a folder.
    const char* describeNonFolder(const QString& location)
    {
        struct stat info = {};
        // Follows a symbolic link, as opening a folder does.
        if (::stat(QFile::encodeName(location).constData(), &info) != 0 || S_ISDIR(info.st_mode)) {
            return nullptr; // missing or a folder: the file store says what is wrong with it
        }
        if (S_ISREG(info.st_mode)) {
            return "a file";
        }
        if (S_ISFIFO(info.st_mode)) {
            return "a pipe";
        }
        if (S_ISSOCK(info.st_mode)) {
            return "a socket";
        }
        if (S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode)) {
            return "a device";
        }
        return "neither a file nor a folder";
    }

} // namespace

MailStorePtr openStore(const QString& location)
{
    if (const char* what = describeNonFolder(location)) {
        throw StoreError(QFile::encodeName(location).toStdString() + " is " + what + ", not a mail store");
    }
    return FileStore::open(location);
}

} // namespace velmora
