#pragma once

#include "BeneathRoot.h"
#include "FolderListing.h"
#include "FolderScanner.h"
#include "store/FolderIds.h"
#include "store/MailStore.h"

#include <QHash>
#include <QSet>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace velmora {

struct ParsedMessage;

// Which file a message was read from: a file with the same name but another identity is another message, and a
// flag rename keeps all four.
struct FileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    qint64 size = -1; // -1: not read yet
    qint64 modifiedNs = 0;

    bool known() const { return size >= 0; }
    bool sameFile(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator==(const FileIdentity&) const = default;
    static FileIdentity of(const struct stat& info);
};

// One walk over a folder's messages: its listing, their identifiers and, once read, which file each one is. The
// store knows the walk's messages while the walk is held; afterwards only those asked for by identifier (the rows
// of a result) stay known, so memory follows what is shown, not what was searched.
struct FileWalk
{
    OEId folder = 0;
    OEId firstId = 0; // entry i has firstId + i unless it keeps an identifier given out before
    bool fullParse = false;
    std::shared_ptr<const FolderListing> listing;
    std::vector<FileIdentity> identities; // per entry; filled on the walker's thread only
    QHash<std::uint32_t, OEId> keptIdAt; // entries whose message had an identifier already
    QHash<OEId, std::uint32_t> indexOfKept;

    OEId idAt(std::size_t index) const;
    std::optional<std::size_t> indexOf(OEId id) const;
    MessageLocation location(std::size_t index) const
    {
        return listing->location(index, idAt(index), folder, fullParse);
    }
};

// A mail store on a directory tree: Maildir, Maildir++, nested Maildir folders or plain trees of .eml files.
// The opened directory is the single root folder. Folder identifiers come from the directories' inodes;
// message identifiers are handed out per walk, and a message asked for by identifier keeps its identifier (keyed on
// folder and Maildir unique name) for the session. The store writes only when asked to remove a message. It is used
// from one thread; readMessageFile is what workers call.
class FileStore : public MailStore, public std::enable_shared_from_this<FileStore>
{
public:
    // Throws StoreError when the directory cannot be opened or listed.
    static std::shared_ptr<FileStore> open(const QString& directory);

    QString identity() override;
    OEFolderPtr GetFolder(OEId folderId) override;
    OEFolderPtr GetFirstFolder() override;
    std::optional<QString> messagePath(OEId messageId) override;
    std::optional<QByteArray> messagePathBytes(OEId messageId) override;

    OEId rootId() const { return m_rootId; }
    // Messages listed from now on are read through GMime's MIME tree only (MessageLocation::fullParse).
    void setFullParse(bool fullParse) { m_fullParse = fullParse; }
    QString rootPath() const { return m_root; }

    // Used by the folder and message handles.
    QString folderName(OEId folderId) const;
    std::vector<OEId> childIds(OEId folderId) const;
    // Lists the folder's files in walk order and gives them identifiers. The store knows them while the walk is
    // held; a message asked for by identifier (findMessage, removal, its path) stays known after the walk.
    // `pump` is called while the folder is listed; the store is not changed until the listing is done.
    std::shared_ptr<FileWalk> beginWalk(OEId folderId, const ListingPump& pump = {});
    int countMessages(OEId folderId, const ListingPump& pump = {}) const;
    bool hasMessage(OEId messageId) const;
    // The folder a listed message belongs to; 0 when unknown.
    OEId folderOf(OEId messageId) const;
    // Keeps the message known after its walk ends: it is shown, and may be removed.
    void keep(OEId messageId) { kept(messageId); }
    // Messages known beyond a walk, for the benchmarks and tests.
    std::size_t keptCount() const { return m_messages.size(); }
    OEMessagePtr findMessage(OEId folderId, OEId messageId);
    // The message's file now, found again when another program changed its flag suffix; nothing when gone.
    std::optional<QByteArray> locate(OEId messageId);
    // Deletes (flag 1) or moves to Deleted Items (flag 0) the file the message was read from, reached through
    // directory descriptors below the root; throws StoreError with the reason when nothing was removed.
    void removeMessage(OEId messageId, int flag);
    // The flags in the Maildir info of the file the message was read from; nothing outside a Maildir folder.
    // Throws StoreError when that file is no longer there as it was read.
    std::optional<MessageFlags> messageFlags(OEId messageId);
    // Renames the file the message was read from, within its directory and never over another file, so that its
    // info carries `flags` too; every other letter stays. False outside a Maildir folder; throws StoreError when
    // the file is no longer there as it was read, or cannot be renamed.
    bool addMessageFlags(OEId messageId, MessageFlags flags);
    // The first reading of a message since its folder was listed fixes which file it is.
    void noteRead(OEId messageId, const ParsedMessage& parsed);
    // Whether the file the message was read from is still in its folder, under its name or a new flag suffix.
    bool stillPresent(OEId messageId);
    std::unique_ptr<RemovalLock> LockForRemoval() override;
    ~FileStore() override;

private:
    // The exclusive lock on the store's own root.
    std::unique_ptr<RemovalLock> lockRoot();
    struct FolderNode
    {
        QByteArray path;
        QString name;
        OEId parent = 0;
        FolderKind kind = FolderKind::EmlDirectory;
        dev_t device = 0;
        ino_t inode = 0;
        std::vector<OEId> children;
    };
    // A kept message: shown in a result or asked for by identifier.
    struct MessageRecord
    {
        OEId folder = 0;
        QByteArray key;
        QByteArray uniquePart; // empty when only the exact file name identifies it
        QByteArray path;
        FileIdentity identity;
    };
    // The message's file, found below the root through directory descriptors.
    struct FoundFile
    {
        UniqueFd directory;
        QByteArray name;
    };
    class Lock;

    FileStore(const QString& root, const QString& rootName);
    void rescan();
    const FolderNode& node(OEId folderId) const;
    OEFolderPtr folderHandle(OEId folderId);
    void forget(OEId messageId);
    // The record of a known message, made from its walk when it was not kept yet; null when unknown.
    MessageRecord* kept(OEId messageId);
    // The newest held walk that lists the message, and its index there.
    std::pair<FileWalk*, std::size_t> walkOf(OEId messageId) const;
    OEId deletedItemsFolder();
    OEId findOrMakeDeletedItems();
    bool moveToFolder(const FoundFile& source, bool fromNew, OEId targetFolder);
    QByteArray relative(const QByteArray& path) const;
    std::optional<FoundFile> findShown(OEId messageId, QString& reason);
    bool inMaildirFolder(OEId messageId) const;

    QString m_root;
    QString m_rootName;
    FolderIds m_folderIds;
    OEId m_rootId = 0;
    bool m_fullParse = false;
    std::map<OEId, FolderNode> m_folders;
    // Kept messages only; a new walk of their folder finds them by key and gives them their identifiers again.
    std::unordered_map<OEId, MessageRecord> m_messages;
    QHash<OEId, int> m_keptPerFolder;
    std::vector<std::weak_ptr<FileWalk>> m_walks; // held walks, oldest first
    QSet<OEId> m_removed; // removed since listed: held walks still list them
    OEId m_lastMessageId = 0;
    int m_rootFd = -1; // the root as opened; every removal reaches its files from here
    int m_removalRuns = 0; // removal locks held now
    std::optional<OEId> m_deletedItems; // looked up once while a removal run holds the lock
};

// Opens the mail store in `directory`; throws StoreError when it cannot be read.
MailStorePtr openFileStore(const QString& directory);

} // namespace velmora
