/*
 * Presents a tree of Maildir, Maildir++ and .eml directories as a mail store. rescan builds the
 * folder map, with folder ids looked up by each directory's device and inode. beginWalk lists a
 * folder and gives its files consecutive message ids without making records; kept() makes a
 * MessageRecord from a walk only when one is needed. noteRead keeps the file identity (device,
 * inode, size, modification time in nanoseconds) from the first reading. findShown then requires
 * the file on disk to match it, following a Maildir rename by inode, before flags are added or the
 * message is removed. Removal unlinks the file or moves it into Deleted Items or Trash, which is
 * made when missing, under a flock that Lock holds. Every path below the root is opened beneath
 * m_rootFd.
 */
#include "FileStore.h"

#include "FileFolder.h"
#include "FileMessage.h"
#include "message/MessageFileReader.h"
#include "store/NestedStoreLock.h"

#include <QDir>
#include <QFileInfo>

#include <QSet>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora {
namespace {

    // The name given to the folder made when the root has neither a "Deleted Items" nor a "Trash"
    // child.
    const QString kDeletedItems = QStringLiteral("Deleted Items");

    // Reads errno when it is called, so it belongs right after the call that failed.
    std::string describe(const QByteArray& path)
    {
        return path.toStdString() + ": " + std::strerror(errno);
    }

    // lstat: a symbolic link counts as not a regular file. When `info` is given, it holds the
    // lstat result whenever lstat succeeded.
    bool isRegularFile(const QByteArray& path, struct stat* info = nullptr)
    {
        struct stat local = {};
        struct stat* target = info ? info : &local;
        return ::lstat(path.constData(), target) == 0 && S_ISREG(target->st_mode);
    }

    // "r/a/cur/x" gives "x"; a path without "/" is returned whole.
    QByteArray baseName(const QByteArray& path)
    {
        return path.mid(path.lastIndexOf('/') + 1);
    }

    // "r/a/cur/x" gives "r/a/cur".
    QByteArray parentDirectory(const QByteArray& path)
    {
        return path.left(path.lastIndexOf('/'));
    }

    // Another name for `name` in the target folder after a clash: the Maildir info suffix (or ".eml") stays last,
    // so the copy keeps its flags and delivery time.
    QByteArray alternativeName(const QByteArray& name, int attempt, bool emlTarget)
    {
        const QByteArray tag = QByteArray::number(attempt);
        if (emlTarget) {
            return name.left(name.size() - 4) + " (" + tag + ")" + name.right(4);
        }
        const QByteArray unique = maildirUniquePart(name);
        return unique + ".velmora" + tag + name.mid(unique.size());
    }

    bool endsWithEml(const QByteArray& name)
    {
        // Case is ignored, and a name that is only ".eml" does not count.
        return name.size() > 4 && name.right(4).toLower() == ".eml";
    }

    // The regular files of the open directory `directory` whose Maildir unique part is `uniquePart`.
    std::vector<QByteArray> namesWithUniquePart(int directory, const QByteArray& uniquePart)
    {
        // The directory is opened again as ".", so that closedir closes that descriptor and
        // `directory` stays open for the caller.
        std::vector<QByteArray> names;
        const int fd = ::openat(directory, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd < 0 ? nullptr : ::fdopendir(fd);
        if (dir == nullptr) {
            // fdopendir failed, so the descriptor is still this function's to close.
            if (fd >= 0) {
                ::close(fd);
            }
            return names;
        }
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            // startsWith is a cheap first filter; the exact comparison then drops names such as
            // "U2:2,S" when "U" is wanted.
            if (name.startsWith(uniquePart) && maildirUniquePart(name) == uniquePart) {
                names.push_back(name);
            }
        }
        ::closedir(dir);
        return names;
    }

    // The Maildir info of a file name: "2,<letters>" after ":" (or "!" or ";"); the flags are the letters' upper-case
    // ones that the standard names.
    struct MaildirInfo
    {
        QByteArray unique; // the name before the info
        QByteArray separator; // ":2," as the name spells it; empty when the name has no info
        QByteArray letters;
    };

    // "U:2,RS" gives unique "U", separator ":2," and letters "RS". A name without info leaves both
    // separator and letters empty.
    MaildirInfo maildirInfo(const QByteArray& name)
    {
        MaildirInfo info;
        info.unique = maildirUniquePart(name);
        if (info.unique.size() < name.size()) {
            info.separator = name.mid(info.unique.size(), 3);
            info.letters = name.mid(info.unique.size() + 3);
        }
        return info;
    }

    // Letters other than R, F, S and D, lower-case ones included, add no flag.
    MessageFlags flagsOfLetters(const QByteArray& letters)
    {
        MessageFlags flags;
        for (const char letter : letters) {
            switch (letter) {
            case 'R':
                flags |= MessageFlags { MessageFlags::Replied };
                break;
            case 'F':
                flags |= MessageFlags { MessageFlags::Flagged };
                break;
            case 'S':
                flags |= MessageFlags { MessageFlags::Seen };
                break;
            case 'D':
                flags |= MessageFlags { MessageFlags::Draft };
                break;
            default:
                break;
            }
        }
        return flags;
    }

} // namespace

// Seconds and nanoseconds are joined into one count: 1 s and 5 ns give 1000000005.
FileIdentity FileIdentity::of(const struct stat& info)
{
    FileIdentity identity;
    identity.device = info.st_dev;
    identity.inode = info.st_ino;
    identity.size = info.st_size;
    identity.modifiedNs = qint64(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    return identity;
}

// Held for one removal run: an exclusive flock on a descriptor of the root of its own (so that two runs in one
// process exclude each other too). Nothing is written into the store for it.
class FileStore::Lock : public RemovalLock
{
public:
    Lock(std::shared_ptr<FileStore> store, int fd)
        : m_store(std::move(store))
        , m_fd(fd)
    {
        // Counts the live locks; deletedItemsFolder caches its answer only while this count is
        // positive.
        ++m_store->m_removalRuns;
    }
    ~Lock() override
    {
        // The last lock's end drops the cached Deleted Items id, so the next run looks it up
        // again.
        if (--m_store->m_removalRuns == 0) {
            m_store->m_deletedItems.reset();
        }
    }

private:
    std::shared_ptr<FileStore> m_store;
    // Holds the flock; the lock goes when this descriptor is closed.
    UniqueFd m_fd;
};

std::shared_ptr<FileStore> FileStore::open(const QString& directory)
{
    // canonicalFilePath resolves links and is empty for a path that does not exist.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
        throw StoreError("The mail folder " + QFile::encodeName(directory).toStdString() + " does not exist");
    }
    // The shown name comes from the path as given, cleaned so a trailing "/" does not leave it
    // empty. It falls back to the canonical path's name, then to the canonical path itself for
    // "/".
    QString name = QFileInfo(QDir::cleanPath(directory)).fileName();
    if (name.isEmpty()) {
        name = QFileInfo(canonical).fileName();
    }
    if (name.isEmpty()) {
        name = canonical;
    }
    // Held in a shared_ptr because folder handles, messages and locks take shared_from_this.
    std::shared_ptr<FileStore> store(new FileStore(canonical, name));
    // Every later directory open is resolved beneath this descriptor.
    store->m_rootFd = ::open(QFile::encodeName(canonical).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (store->m_rootFd < 0) {
        throw StoreError("Cannot open the mail folder " + QFile::encodeName(canonical).toStdString() + ": "
                         + std::strerror(errno));
    }
    // Fills m_folders and m_rootId before the store is handed out.
    store->rescan();
    return store;
}

MailStorePtr openFileStore(const QString& directory)
{
    return FileStore::open(directory);
}

FileStore::FileStore(const QString& root, const QString& rootName)
    : m_root(root)
    , m_rootName(rootName)
{
}

FileStore::~FileStore()
{
    if (m_rootFd >= 0) {
        ::close(m_rootFd);
    }
}

std::unique_ptr<RemovalLock> FileStore::LockForRemoval()
{
    return lockNestedStore(m_root, [this] { return lockRoot(); });
}

std::unique_ptr<RemovalLock> FileStore::lockRoot()
{
    // A descriptor of its own: flock belongs to the open file description, so locking m_rootFd
    // again in the same process would not conflict.
    UniqueFd fd(::openat(m_rootFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) {
        throw StoreError("Cannot open the mail folder " + QFile::encodeName(m_root).toStdString() + ": "
                         + std::strerror(errno));
    }
    // LOCK_NB: a lock held elsewhere fails at once with EWOULDBLOCK and is reported as a removal
    // already running; EINTR is retried.
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw StoreError(removalRunningText().toStdString());
        }
        if (errno != EINTR) {
            throw StoreError("Cannot lock the mail folder " + QFile::encodeName(m_root).toStdString() + ": "
                             + std::strerror(errno));
        }
    }
    // release hands the descriptor to Lock, and shared_from_this keeps the store alive as long as
    // the lock.
    return std::make_unique<Lock>(shared_from_this(), fd.release());
}

// With root "/m", "/m/a/cur" gives "a/cur" and "/m" gives "". "/mx/a" throws, because the prefix
// checked includes the "/".
QByteArray FileStore::relative(const QByteArray& path) const
{
    const QByteArray root = QFile::encodeName(m_root);
    if (path == root) {
        return {};
    }
    if (!path.startsWith(root + '/')) {
        throw StoreError("Not inside the mail folder: " + path.toStdString());
    }
    return path.mid(root.size() + 1);
}

// An entry that took over an earlier id answers from keptIdAt; any other gets firstId plus its
// index, so firstId 101 and index 4 give 105.
OEId FileWalk::idAt(std::size_t index) const
{
    const auto it = keptIdAt.constFind(static_cast<std::uint32_t>(index));
    return it != keptIdAt.cend() ? *it : static_cast<OEId>(firstId + static_cast<OEId>(index));
}

// The inverse of idAt: with firstId 101, id 105 gives index 4, unless entry 4 kept another id.
std::optional<std::size_t> FileWalk::indexOf(OEId id) const
{
    const auto it = indexOfKept.constFind(id);
    if (it != indexOfKept.cend()) {
        return *it;
    }
    if (id < firstId || static_cast<std::size_t>(id - firstId) >= listing->size()) {
        return std::nullopt;
    }
    const auto index = static_cast<std::size_t>(id - firstId);
    if (keptIdAt.contains(static_cast<std::uint32_t>(index))) {
        return std::nullopt; // that entry kept an earlier identifier
    }
    return index;
}

std::pair<FileWalk*, std::size_t> FileStore::walkOf(OEId messageId) const
{
    // Newest walks first, so a message listed by several held walks is found in the latest one.
    // Expired walks are passed over.
    for (auto it = m_walks.rbegin(); it != m_walks.rend(); ++it) {
        // Held by the folder handle walking it, so the pointer outlives this call.
        const std::shared_ptr<FileWalk> walk = it->lock();
        if (!walk) {
            continue;
        }
        if (const std::optional<std::size_t> index = walk->indexOf(messageId)) {
            return { walk.get(), *index };
        }
    }
    return { nullptr, 0 };
}

bool FileStore::hasMessage(OEId messageId) const
{
    // A removed id stays unknown even though held walks still list it.
    if (m_removed.contains(messageId)) {
        return false;
    }
    return m_messages.count(messageId) != 0 || walkOf(messageId).first != nullptr;
}

OEId FileStore::folderOf(OEId messageId) const
{
    if (m_removed.contains(messageId)) {
        return 0;
    }
    const auto it = m_messages.find(messageId);
    if (it != m_messages.end()) {
        return it->second.folder;
    }
    const FileWalk* walk = walkOf(messageId).first;
    return walk ? walk->folder : 0;
}

// Records are made only on demand, so listing a large folder makes none. The first call for a
// walk's message builds one from the listing and the walk's identity.
FileStore::MessageRecord* FileStore::kept(OEId messageId)
{
    if (m_removed.contains(messageId)) {
        return nullptr;
    }
    const auto it = m_messages.find(messageId);
    if (it != m_messages.end()) {
        return &it->second;
    }
    const auto [walk, index] = walkOf(messageId);
    if (walk == nullptr) {
        return nullptr;
    }
    const FolderListing& listing = *walk->listing;
    MessageRecord record;
    record.folder = walk->folder;
    record.key = listing.key(index);
    // For a unique part that repeats in the listing, the record keeps none, so findShown does not
    // search other names by it.
    if (!listing.entry(index).repeatedUnique) {
        record.uniquePart = record.key; // the same bytes: shared, not copied
    }
    record.path = listing.path(index);
    // Read during the walk: the identity from then is what a removal checks the file against.
    record.identity = walk->identities[index];
    // Lets beginWalk skip scanning m_messages for folders that have no records.
    ++m_keptPerFolder[record.folder];
    return &m_messages.emplace(messageId, std::move(record)).first->second;
}

void FileStore::noteRead(OEId messageId, const ParsedMessage& parsed)
{
    // Inode 0 means the reading gave no file identity to keep.
    if (parsed.inode == 0 || m_removed.contains(messageId)) {
        return;
    }
    const FileIdentity read { parsed.device, parsed.inode, parsed.fileSize, parsed.modifiedNs };
    const auto it = m_messages.find(messageId);
    if (it != m_messages.end()) {
        // The first identity wins: later readings do not replace it, so a removal checks against
        // the file as it was first read.
        if (!it->second.identity.known()) {
            it->second.identity = read;
        }
        return;
    }
    const auto [walk, index] = walkOf(messageId);
    if (walk != nullptr && !walk->identities[index].known()) {
        walk->identities[index] = read;
    }
}

// Finds the file that was read for this message: at its recorded name, or in a Maildir folder
// under another flag suffix with the same inode. Sets `reason` when it cannot.
std::optional<FileStore::FoundFile> FileStore::findShown(OEId messageId, QString& reason)
{
    MessageRecord* const known = kept(messageId);
    if (known == nullptr) {
        reason = QStringLiteral("the message no longer exists");
        return std::nullopt;
    }
    MessageRecord& record = *known;
    // Without an identity, any file at the path could be another message.
    if (!record.identity.known()) {
        reason = QStringLiteral("the message was not read since its folder was listed, so its file cannot be told "
                                "from another");
        return std::nullopt;
    }
    FoundFile found;
    try {
        // relative throws for a path outside the root; that becomes the reason instead of an
        // exception.
        found.directory = openDirectoryBeneath(m_rootFd, relative(parentDirectory(record.path)), reason);
    } catch (const StoreError& error) {
        reason = QString::fromUtf8(error.what());
        return std::nullopt;
    }
    if (!found.directory.valid()) {
        return std::nullopt;
    }
    bool changed = false;
    bool replaced = false;
    bool sameName = true;
    // Another file, or no regular file, at the recorded name means "replaced"; at other names it
    // is just another message. The same inode with another size or time means "changed", which
    // also ends the search by name.
    auto matches = [&](int directory, const QByteArray& name) {
        struct stat info = {};
        if (::fstatat(directory, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            return false;
        }
        const FileIdentity now = FileIdentity::of(info);
        if (!S_ISREG(info.st_mode) || !now.sameFile(record.identity)) {
            replaced = replaced || sameName;
            return false;
        }
        if (now != record.identity) {
            changed = true; // the same file, written to since it was read
            return false;
        }
        return true;
    };
    found.name = baseName(record.path);
    if (matches(found.directory.get(), found.name)) {
        return found;
    }
    sameName = false;
    // Another program may have changed the flag suffix: the same file (the same inode) under its new name, in cur/
    // or new/. Another file with the same unique part is another message.
    const auto folder = m_folders.find(record.folder);
    // The search by unique part runs only in Maildir folders, and only for a record whose unique
    // part does not repeat.
    if (!changed && !record.uniquePart.isEmpty() && folder != m_folders.end()
        && folder->second.kind == FolderKind::Maildir) {
        for (const char* sub : { "cur", "new" }) {
            QString ignored;
            // The path is empty when the folder is the root itself, so "cur" or "new" alone is
            // opened.
            const QByteArray folderPath = relative(folder->second.path);
            UniqueFd directory = openDirectoryBeneath(
                m_rootFd, folderPath.isEmpty() ? QByteArray(sub) : folderPath + '/' + sub, ignored);
            if (!directory.valid()) {
                continue;
            }
            for (const QByteArray& name : namesWithUniquePart(directory.get(), record.uniquePart)) {
                if (matches(directory.get(), name)) {
                    // The record takes the new name, so later lookups go there directly.
                    record.path = folder->second.path + '/' + sub + '/' + name;
                    found.directory = std::move(directory);
                    found.name = name;
                    return found;
                }
            }
        }
    }
    // "Changed" outranks "replaced", which outranks "gone". removeMessage compares against the
    // "gone" text to decide whether to forget the message.
    if (changed) {
        reason = QStringLiteral("the message file was changed since it was read");
    } else if (replaced) {
        reason = QStringLiteral("another file has taken the message's name since it was read");
    } else {
        reason = QStringLiteral("the message file is gone");
    }
    return std::nullopt;
}

// Looks only at records, so a message that has none yet counts as not in a Maildir folder.
bool FileStore::inMaildirFolder(OEId messageId) const
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end()) {
        return false;
    }
    const auto folder = m_folders.find(it->second.folder);
    return folder != m_folders.end() && folder->second.kind == FolderKind::Maildir;
}

std::optional<MessageFlags> FileStore::messageFlags(OEId messageId)
{
    if (!inMaildirFolder(messageId)) {
        return std::nullopt;
    }
    QString reason;
    const std::optional<FoundFile> found = findShown(messageId, reason);
    if (!found) {
        throw StoreError(reason.toStdString());
    }
    const MaildirInfo info = maildirInfo(found->name);
    // A name whose separator does not end in "2," carries no flags.
    return info.separator.endsWith("2,") ? flagsOfLetters(info.letters) : MessageFlags {};
}

bool FileStore::addMessageFlags(OEId messageId, MessageFlags flags)
{
    if (!inMaildirFolder(messageId)) {
        return false;
    }
    // Another program may rename the file (its own new flags) at any moment; look it up again a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString reason;
        const std::optional<FoundFile> found = findShown(messageId, reason);
        if (!found) {
            throw StoreError(reason.toStdString());
        }
        MaildirInfo info = maildirInfo(found->name);
        // Info of another kind, such as ":1,", is refused rather than rewritten.
        if (!info.separator.isEmpty() && !info.separator.endsWith("2,")) {
            throw StoreError("The message file's name carries no flags that can be added to: "
                             + found->name.toStdString());
        }
        // Every asked flag is there already, so nothing is renamed.
        if (flagsOfLetters(info.letters).contains(flags)) {
            return true;
        }
        // A name without info gets the standard ":2," before its letters.
        if (info.separator.isEmpty()) {
            info.separator = ":2,";
        }
        // Sorted and without repeats: when flags.letters() gives "R" and the name has "SF", the
        // result is "FRS".
        QByteArray letters = info.letters + flags.letters().toLatin1();
        std::sort(letters.begin(), letters.end());
        letters.erase(std::unique(letters.begin(), letters.end()), letters.end());
        const QByteArray name = info.unique + info.separator + letters;
        // Within its directory: the file keeps its identity (device, inode, size, modification time), so a removal
        // that asks for it later still finds the copy that was shown.
        if (renameNoReplaceAt(found->directory.get(), found->name, found->directory.get(), name)) {
            // findShown succeeded, so kept() has made the record and at() finds it.
            MessageRecord& record = m_messages.at(messageId);
            record.path = parentDirectory(record.path) + '/' + name;
            return true;
        }
        // EEXIST: another file has the wanted name, which is not retried. ENOENT: the file was
        // renamed after findShown, and the loop looks for it again.
        if (errno == EEXIST) {
            throw StoreError("Cannot give the message its flags: another file is named " + name.toStdString());
        }
        if (errno != ENOENT) {
            throw StoreError("Cannot give the message its flags: " + found->name.toStdString() + ": "
                             + std::strerror(errno));
        }
    }
    throw StoreError("The message file kept changing its name; its flags were not changed");
}

bool FileStore::stillPresent(OEId messageId)
{
    QString reason;
    return findShown(messageId, reason).has_value();
}

// The root's canonical path.
QString FileStore::identity()
{
    return m_root;
}

std::optional<QString> FileStore::messagePath(OEId messageId)
{
    const std::optional<QByteArray> file = locate(messageId);
    if (!file) {
        return std::nullopt;
    }
    // The path relative to the root as text; messagePathBytes below gives the same without
    // decoding, and nothing for a path not below the root.
    return QDir(m_root).relativeFilePath(QFile::decodeName(*file));
}

std::optional<QByteArray> FileStore::messagePathBytes(OEId messageId)
{
    const std::optional<QByteArray> file = locate(messageId);
    const QByteArray root = QFile::encodeName(m_root) + '/';
    if (!file || !file->startsWith(root)) {
        return std::nullopt;
    }
    return file->mid(root.size());
}

void FileStore::rescan()
{
    // Folder ids come from m_folderIds by device and inode, so they follow the directory rather
    // than its path.
    const std::vector<ScannedFolder> scanned = scanFolderTree(QFile::encodeName(m_root), m_rootName);
    std::vector<FolderIds::Key> keys;
    keys.reserve(scanned.size());
    for (const ScannedFolder& folder : scanned) {
        keys.emplace_back(folder.device, folder.inode);
    }
    m_folderIds.assign(keys);
    std::map<OEId, FolderNode> folders;
    for (const ScannedFolder& folder : scanned) {
        FolderNode node;
        node.path = folder.path;
        node.name = folder.name;
        node.kind = folder.kind;
        node.device = folder.device;
        node.inode = folder.inode;
        // The root has parent -1; any other folder names its parent by its index in `scanned`.
        if (folder.parent >= 0) {
            const ScannedFolder& parent = scanned[static_cast<std::size_t>(folder.parent)];
            node.parent = m_folderIds.idOf({ parent.device, parent.inode });
        }
        folders[m_folderIds.idOf({ folder.device, folder.inode })] = std::move(node);
    }
    for (auto& [id, node] : folders) {
        if (node.parent != 0) {
            folders[node.parent].children.push_back(id);
        }
    }
    // Children by name, case ignored first, so the order does not depend on the directory's order on disk.
    for (auto& [id, node] : folders) {
        std::sort(node.children.begin(), node.children.end(), [&folders](OEId a, OEId b) {
            const QString& left = folders[a].name;
            const QString& right = folders[b].name;
            // Case-folded order first, then exact order as a tie-break: "archive", "Inbox",
            // "inbox".
            const int folded = left.compare(right, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : left < right;
        });
    }
    // The first scanned folder is taken as the root.
    m_rootId = m_folderIds.idOf({ scanned.front().device, scanned.front().inode });
    // Replaced whole, so folders gone from disk drop out.
    m_folders = std::move(folders);
}

const FileStore::FolderNode& FileStore::node(OEId folderId) const
{
    const auto it = m_folders.find(folderId);
    if (it == m_folders.end()) {
        throw StoreError("No such folder");
    }
    return it->second;
}

OEFolderPtr FileStore::folderHandle(OEId folderId)
{
    // An unknown id gives no handle rather than an error.
    if (m_folders.count(folderId) == 0) {
        return nullptr;
    }
    return std::make_shared<FileFolder>(shared_from_this(), folderId);
}

OEFolderPtr FileStore::GetFirstFolder()
{
    // Rescans on each call, so folders made since the last look appear.
    rescan();
    return folderHandle(m_rootId);
}

OEFolderPtr FileStore::GetFolder(OEId folderId)
{
    const auto it = m_folders.find(folderId);
    if (it != m_folders.end()) {
        struct stat info = {};
        const FolderNode& folder = it->second;
        // The folder's path must still lead to the same device and inode. For a renamed folder it
        // does not, and the rescan finds it at its new path.
        if (::lstat(folder.path.constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_dev == folder.device
            && info.st_ino == folder.inode) {
            return folderHandle(folderId);
        }
    }
    // Unknown, moved or renamed since the last look: look again.
    rescan();
    return folderHandle(folderId);
}

QString FileStore::folderName(OEId folderId) const
{
    return node(folderId).name;
}

std::vector<OEId> FileStore::childIds(OEId folderId) const
{
    return node(folderId).children;
}

std::shared_ptr<FileWalk> FileStore::beginWalk(OEId folderId, const ListingPump& pump)
{
    const FolderNode& folder = node(folderId);
    auto walk = std::make_shared<FileWalk>();
    walk->folder = folderId;
    walk->fullParse = m_fullParse;
    walk->listing = std::make_shared<const FolderListing>(listMessageFiles(folder.path, folder.kind, pump));
    const FolderListing& listing = *walk->listing;
    const std::size_t count = listing.size();
    // Ids are handed out consecutively and never reused in a session; a count that does not fit
    // throws before anything changes.
    if (count > static_cast<std::size_t>(std::numeric_limits<OEId>::max() - m_lastMessageId)) {
        throw StoreError("No message identifiers left in this session");
    }
    walk->identities.resize(count);
    // Room for a record of every message of the walk: growing the table in the middle of a large folder would
    // rehash every record kept so far at once, a pause the window would show.
    m_messages.reserve(m_messages.size() + count);
    // With m_lastMessageId 100 and five files, the walk gets ids 101 to 105, and m_lastMessageId
    // becomes 105.
    walk->firstId = m_lastMessageId + 1;
    m_lastMessageId += static_cast<OEId>(count);

    // Messages that have an identifier already keep it: the kept ones, and those of other held walks of this
    // folder. Both are few or rare, so the lookup is built only when there are some.
    std::erase_if(m_walks, [](const std::weak_ptr<FileWalk>& held) { return held.expired(); });
    QHash<QByteArray, OEId> earlier;
    if (m_keptPerFolder.value(folderId) > 0) {
        for (const auto& [id, record] : m_messages) {
            if (record.folder == folderId && !m_removed.contains(id)) {
                // Records go in first, so their ids win over ids of other held walks for the same
                // key.
                earlier.insert(record.key, id);
            }
        }
    }
    for (const std::weak_ptr<FileWalk>& held : m_walks) {
        const std::shared_ptr<FileWalk> other = held.lock();
        if (other && other->folder == folderId) {
            for (std::size_t i = 0; i < other->listing->size(); ++i) {
                const OEId id = other->idAt(i);
                if (m_removed.contains(id)) {
                    continue;
                }
                const QByteArray key = other->listing->key(i);
                if (!earlier.contains(key)) {
                    earlier.insert(key, id);
                }
            }
        }
    }
    if (!earlier.isEmpty()) {
        for (std::size_t i = 0; i < count; ++i) {
            const QByteArrayView unique = listing.uniquePart(i);
            // For a unique part that does not repeat, the key is that unique part (the same bytes
            // as the record's key) viewed without copying. A file renamed for new flags keeps its
            // id that way.
            const QByteArray key = listing.entry(i).repeatedUnique
                ? listing.key(i)
                : QByteArray::fromRawData(unique.data(), unique.size());
            const auto it = earlier.constFind(key);
            if (it == earlier.cend()) {
                continue;
            }
            // Both maps are filled, so that idAt and indexOf agree.
            walk->keptIdAt.insert(static_cast<std::uint32_t>(i), *it);
            walk->indexOfKept.insert(*it, static_cast<std::uint32_t>(i));
            const auto record = m_messages.find(*it);
            if (record != m_messages.end()) {
                // Listed again: the first reading from now on fixes which file it is.
                record->second.path = listing.path(i);
                // The file now listed may differ from the one read before, so the next reading
                // sets the identity again.
                record->second.identity = {};
            }
        }
    }
    m_walks.push_back(walk);
    return walk;
}

int FileStore::countMessages(OEId folderId, const ListingPump& pump) const
{
    const FolderNode& folder = node(folderId);
    const std::size_t count = countMessageFiles(folder.path, folder.kind, pump);
    // Clamped to the range of int.
    return static_cast<int>(std::min<std::size_t>(count, std::numeric_limits<int>::max()));
}

std::optional<QByteArray> FileStore::locate(OEId messageId)
{
    MessageRecord* const known = kept(messageId);
    if (known == nullptr) {
        return std::nullopt;
    }
    MessageRecord& record = *known;
    // The file at the recorded path is returned without an identity check.
    if (isRegularFile(record.path)) {
        return record.path;
    }
    // Renamed: only the file that was read (found by its inode) is the message; before the first reading there is
    // nothing to tell it by.
    if (!record.identity.known()) {
        return std::nullopt;
    }
    QString reason;
    if (findShown(messageId, reason)) {
        return record.path;
    }
    return std::nullopt;
}

OEMessagePtr FileStore::findMessage(OEId folderId, OEId messageId)
{
    // An id of another folder, or one no longer known, gives nothing.
    if (folderOf(messageId) != folderId || kept(messageId) == nullptr) {
        return nullptr;
    }
    std::optional<QByteArray> path;
    try {
        path = locate(messageId);
    } catch (const StoreError&) {
        return nullptr; // the folder itself is gone
    }
    if (!path) {
        return nullptr;
    }
    MessageLocation location;
    location.id = messageId;
    location.folder = folderId;
    location.path = *path;
    // locate() has just seen the file. A Maildir name carries the delivery time; the modification time is read
    // when asked for, and only a name without a time needs the file's.
    const std::optional<QDateTime> delivered
        = node(folderId).kind == FolderKind::Maildir ? maildirDeliveryTime(baseName(*path)) : std::nullopt;
    // A Maildir name's delivery time becomes the creation time and leaves the modification time to
    // be read on demand; any other file is stat'ed now.
    if (delivered) {
        location.entered = *delivered;
    } else {
        struct stat info = {};
        if (!isRegularFile(*path, &info)) {
            return nullptr;
        }
        location.modified = QDateTime::fromMSecsSinceEpoch(
            qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
        location.entered = location.modified;
    }
    location.fullParse = m_fullParse;
    return std::make_shared<FileMessage>(shared_from_this(), location);
}

// Only ids with a record are forgotten; removeMessage makes sure of one through kept() first.
void FileStore::forget(OEId messageId)
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end()) {
        return;
    }
    --m_keptPerFolder[it->second.folder];
    m_messages.erase(it);
    // The id stays in m_removed, so hasMessage and kept stay false for it.
    m_removed.insert(messageId); // held walks still list it
}

OEId FileStore::deletedItemsFolder()
{
    // A removal run looks it up once; the lock's end forgets it.
    if (m_removalRuns > 0 && m_deletedItems && m_folders.count(*m_deletedItems) != 0) {
        return *m_deletedItems;
    }
    const OEId id = findOrMakeDeletedItems();
    if (m_removalRuns > 0) {
        m_deletedItems = id;
    }
    return id;
}

OEId FileStore::findOrMakeDeletedItems()
{
    // Rescans first, so a folder made by another program is found.
    rescan();
    const FolderNode& root = node(m_rootId);
    // Only children of the root are looked at, case ignored, and "Deleted Items" before "Trash".
    for (const char* wanted : { "Deleted Items", "Trash" }) {
        for (const OEId child : root.children) {
            if (m_folders.at(child).name.compare(QLatin1String(wanted), Qt::CaseInsensitive) == 0) {
                return child;
            }
        }
    }
    // None yet, or one that lacks its cur/new/tmp: make or complete it in the store's own layout.
    bool maildirStore = root.kind == FolderKind::Maildir;
    for (const OEId child : root.children) {
        maildirStore = maildirStore || baseName(m_folders.at(child).path).startsWith('.');
    }
    const QByteArray name = (maildirStore ? "." : "") + QFile::encodeName(kDeletedItems);
    const QByteArray path = root.path + '/' + name;
    // EEXIST is accepted: a directory of that name that did not match above is completed.
    if (::mkdirat(m_rootFd, name.constData(), 0700) != 0 && errno != EEXIST) {
        throw StoreError("Cannot create the Deleted Items folder " + describe(path));
    }
    QString reason;
    // Opened beneath the root, so a symbolic link placed at that name is refused.
    const UniqueFd folder = openDirectoryBeneath(m_rootFd, name, reason);
    if (!folder.valid()) {
        throw StoreError("Cannot use the Deleted Items folder: " + reason.toStdString());
    }
    if (maildirStore) {
        for (const char* sub : { "cur", "new", "tmp" }) {
            if (::mkdirat(folder.get(), sub, 0700) != 0 && errno != EEXIST) {
                throw StoreError("Cannot create the Deleted Items folder " + describe(path + '/' + sub));
            }
        }
    }
    // The rescan gives the new folder its id, which is then looked up by the descriptor's device
    // and inode rather than by its path.
    rescan();
    struct stat info = {};
    if (::fstat(folder.get(), &info) != 0) {
        throw StoreError("The new Deleted Items folder vanished " + describe(path));
    }
    const OEId id = m_folderIds.idOf({ info.st_dev, info.st_ino });
    // 0, or an id without a folder, means the scan did not take the directory as a folder.
    if (id == 0 || m_folders.count(id) == 0) {
        throw StoreError("The new Deleted Items folder is not part of the store");
    }
    return id;
}

bool FileStore::moveToFolder(const FoundFile& source, bool fromNew, OEId targetFolder)
{
    const FolderNode& target = node(targetFolder);
    QByteArray name = source.name;
    QByteArray directory = relative(target.path);
    const bool emlTarget = target.kind != FolderKind::Maildir;
    if (emlTarget) {
        // The target keeps its original name, plus ".eml" when it lacks one.
        if (!endsWithEml(name)) {
            name += ".eml"; // otherwise the folder would not show it as a message
        }
    } else {
        directory += directory.isEmpty() ? "" : "/";
        // A Maildir target takes the file into new or cur, matching where it came from.
        directory += fromNew ? "new" : "cur";
    }
    QString reason;
    const UniqueFd into = openDirectoryBeneath(m_rootFd, directory, reason);
    if (!into.valid()) {
        throw StoreError("Cannot move the message to Deleted Items: " + reason.toStdString());
    }
    // Tries the name, then "m (1).eml", "m (2).eml" and so on for .eml targets, up to 10000 names.
    for (int attempt = 0; attempt < 10000; ++attempt) {
        const QByteArray candidate = attempt == 0 ? name : alternativeName(name, attempt, emlTarget);
        if (renameNoReplaceAt(source.directory.get(), source.name, into.get(), candidate)) {
            return true;
        }
        if (errno == EEXIST) {
            continue;
        }
        if (errno == ENOENT) {
            return false; // renamed under us: the caller looks for it again
        }
        throw StoreError("Cannot move the message to Deleted Items: " + source.name.toStdString() + ": "
                         + std::strerror(errno));
    }
    throw StoreError("No free name for the message in Deleted Items: " + source.name.toStdString());
}

void FileStore::removeMessage(OEId messageId, int flag)
{
    if (kept(messageId) == nullptr) {
        throw StoreError("The message no longer exists");
    }
    // Another program may rename the file (new flags) at any moment; look it up again a few times.
    for (int attempt = 0; attempt < 3; ++attempt) {
        QString reason;
        const std::optional<FoundFile> found = findShown(messageId, reason);
        if (!found) {
            // Only "gone" forgets the message; a changed or replaced file keeps its record.
            if (reason == QLatin1String("the message file is gone")) {
                forget(messageId);
            }
            throw StoreError(reason.toStdString());
        }
        // A nonzero flag deletes the file; zero moves it to Deleted Items.
        if (flag != 0) {
            if (::unlinkat(found->directory.get(), found->name.constData(), 0) == 0) {
                forget(messageId);
                return;
            }
            // ENOENT: renamed between findShown and the unlink, so the loop looks for it again.
            if (errno != ENOENT) {
                throw StoreError("Cannot delete the message " + found->name.toStdString() + ": "
                                 + std::strerror(errno));
            }
            continue;
        }
        const OEId trash = deletedItemsFolder();
        // A message already in the trash folder is not moved again.
        if (m_messages.at(messageId).folder == trash) {
            throw StoreError("The message is in Deleted Items already");
        }
        // The record's path is the one findShown may just have updated, so new or cur is told from
        // where the file is now.
        const bool fromNew = baseName(parentDirectory(m_messages.at(messageId).path)) == "new";
        if (moveToFolder(*found, fromNew, trash)) {
            forget(messageId);
            return;
        }
    }
    throw StoreError("The message file kept changing its name; it was not removed");
}

} // namespace velmora
