#include "OpenStore.h"

#include "store/dbx/DbxStore.h"
#include "store/file/FileStore.h"
#include "store/imap/ImapStore.h"
#include "store/mbox/MboxStore.h"

#include <QDir>
#include <QFile>

#include <cstring>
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

    constexpr QDir::Filters kAnyFile = QDir::Files | QDir::Hidden | QDir::System;

    // Whether `dir` holds messages the file store reads: a Maildir's cur/ or new/, or .eml files.
    bool holdsFileStoreMessages(const QDir& dir)
    {
        return dir.exists(QStringLiteral("cur")) || dir.exists(QStringLiteral("new"))
            || !dir.entryList({ QStringLiteral("*.eml") }, kAnyFile).isEmpty();
    }

    // An Outlook Express folder: Folders.dbx, or .dbx files with nothing of a file store beside them (in the
    // folder itself or one level down, where Maildir++ folders and .eml folders live).
    bool isOutlookExpressFolder(const QString& location)
    {
        const QDir dir(location);
        const QStringList dbxFiles = dir.entryList({ QStringLiteral("*.dbx") }, kAnyFile);
        if (dbxFiles.isEmpty()) {
            return false;
        }
        for (const QString& name : dbxFiles) {
            if (name.compare(QLatin1String("Folders.dbx"), Qt::CaseInsensitive) == 0) {
                return true;
            }
        }
        if (holdsFileStoreMessages(dir)) {
            return false;
        }
        for (const QString& sub : dir.entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
            if (holdsFileStoreMessages(QDir(dir.filePath(sub)))) {
                return false;
            }
        }
        return true;
    }

} // namespace

bool isServerLocation(const QString& location)
{
    return isImapAddress(location);
}

MailStorePtr openStore(const QString& location, const StoreOpenOptions& options)
{
    if (isImapAddress(location)) {
        QString problem;
        const std::optional<ImapLocation> account = parseImapLocation(location, problem);
        if (!account) {
            throw StoreError(problem.toStdString());
        }
        if (!options.askPassword) {
            throw StoreError("no password for " + account->display().toStdString());
        }
        const std::optional<QByteArray> password = options.askPassword(account->display());
        if (!password) {
            throw StoreError("no password was given for " + account->display().toStdString());
        }
        return ImapStore::open(*account, *password);
    }
    // An mbox file, or a folder of them (Thunderbird's Local Folders, mutt's ~/Mail): the mbox store.
    if (MboxStore::looksLikeMboxStore(location)) {
        return MboxStore::open(location);
    }
    if (const char* what = describeNonFolder(location)) {
        const bool file = std::strcmp(what, "a file") == 0;
        throw StoreError(QFile::encodeName(location).toStdString() + " is " + what + ", not a mail store"
                         + (file ? " (an mbox begins with a \"From \" separator line)" : ""));
    }
    if (!location.isEmpty() && isOutlookExpressFolder(location)) {
        return dbx::DbxStore::open(location);
    }
    return FileStore::open(location);
}

} // namespace velmora
