#pragma once

#include "BeneathRoot.h"
#include "FolderScanner.h"
#include "store/FolderIds.h"
#include "store/MailStore.h"

#include <QHash>

#include <map>
#include <optional>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

namespace velmora {

// Where one message file of a FileStore is, as last seen by an enumeration.
struct MessageLocation
{
    OEId id = 0;
    OEId folder = 0;
    QByteArray path;
    std::shared_ptr<const MessageDirectory> directory; // where fileName is, when the folder listing opened it
    QByteArray fileName;
    QByteArray uniquePart; // the file name without a Maildir flag suffix
    QDateTime entered;
    QDateTime modified;
    // Read through GMime's MIME tree even where the bytes could be read directly: for checking the two readings
    // against each other.
    bool fullParse = false;
};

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

// A mail store on a directory tree: Maildir, Maildir++, nested Maildir folders or plain trees of .eml files.
// The opened directory is the single root folder. Folder identifiers come from the directories' inodes;
// message identifiers are handed out per session, keyed on folder and Maildir unique name. The store writes
// only when asked to remove a message. It is used from one thread; readMessageFile is what workers call.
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
    // A folder's messages in two steps: its files in walk order, still without identifiers, and then their
    // identifiers, so that reading can start while the identifiers are given out.
    std::vector<MessageLocation> locateMessages(OEId folderId) const;
    std::vector<MessageLocation> registerMessages(OEId folderId, std::vector<MessageLocation> locations);
    int countMessages(OEId folderId) const;
    bool hasMessage(OEId messageId) const { return m_messages.count(messageId) != 0; }
    // The folder a listed message belongs to; 0 when unknown.
    OEId folderOf(OEId messageId) const
    {
        const auto it = m_messages.find(messageId);
        return it == m_messages.end() ? 0 : it->second.folder;
    }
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
    OEId messageIdFor(OEId folderId, const QByteArray& key);
    void forget(OEId messageId);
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
    struct MessageKeyHash
    {
        std::size_t operator()(const std::pair<OEId, QByteArray>& key) const
        {
            return qHash(key.second, static_cast<std::size_t>(key.first));
        }
    };
    // Looked up once per listed message: hashed, since a folder lists tens of thousands.
    std::unordered_map<std::pair<OEId, QByteArray>, OEId, MessageKeyHash> m_messageIds;
    std::unordered_map<OEId, MessageRecord> m_messages;
    OEId m_lastMessageId = 0;
    int m_rootFd = -1; // the root as opened; every removal reaches its files from here
    int m_removalRuns = 0; // removal locks held now
    std::optional<OEId> m_deletedItems; // looked up once while a removal run holds the lock
};

// Opens the mail store in `directory`; throws StoreError when it cannot be read.
MailStorePtr openFileStore(const QString& directory);

} // namespace velmora
