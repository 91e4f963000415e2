#pragma once

#include "DbxFile.h"
#include "store/MailStore.h"

#include <QHash>

#include <map>
#include <set>
#include <unordered_map>

namespace velmora::dbx {

// One message as a folder listing found it.
struct ListedMessage
{
    OEId id = 0;
    OEId folder = 0;
    std::uint32_t record = 0;
    std::uint32_t text = 0; // the first block of its text
    QDateTime received;
    QString problem; // why it cannot be read, when its record is broken
};

// What a folder's listing saw: the file it read and the messages it listed in it.
struct FolderSnapshot
{
    std::shared_ptr<DbxFile> file;
    std::vector<ListedMessage> messages;
    // Where each identifier is in `messages`: a search asks for its groups' messages by identifier.
    std::shared_ptr<const std::unordered_map<OEId, std::size_t>> positions;
};

// An Outlook Express 5/6 store: a directory with Folders.dbx and one .dbx file per folder, or (without
// Folders.dbx) a directory of .dbx files, each a folder. Folder identifiers come from the folder's index in
// Folders.dbx (else from its file name), hashed, so they survive a restart. Message identifiers are handed out
// per session, keyed on the folder and the message's index in its file. The store writes only when asked to
// remove messages, and then writes each file anew beside the old one (see DbxRewrite).
class DbxStore : public MailStore, public std::enable_shared_from_this<DbxStore>
{
public:
    // Throws StoreError when the directory cannot be read or holds no .dbx file.
    static std::shared_ptr<DbxStore> open(const QString& directory);

    QString identity() override { return m_root; }
    OEFolderPtr GetFolder(OEId folderId) override;
    OEFolderPtr GetFirstFolder() override;
    std::unique_ptr<RemovalLock> LockForRemoval() override;

    // Used by the folder and message handles.
    QString folderName(OEId folderId) const;
    std::vector<OEId> childIds(OEId folderId) const;
    int countMessages(OEId folderId);
    // Reads the folder's file anew; throws StoreError when it is broken. Empty for a folder without a file.
    // `carried`, when it has one identifier per record, gives the records those identifiers in file order.
    FolderSnapshot list(OEId folderId, const std::vector<OEId>& carried = {});
    std::optional<ListedMessage> listed(OEId folderId, OEId messageId) const;
    std::shared_ptr<DbxFile> listedFile(OEId folderId) const;
    // Whether the message listed from the file with identity `listedIn` is still there: the file is unchanged, or
    // only our own removals rewrote it since and kept the message.
    bool stillPresent(OEId folderId, OEId messageId, const FileIdentity& listedIn) const;
    std::vector<RemovalOutcome> removeMessages(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag,
                                               RemovalContext& context);

private:
    // The exclusive lock on the store's own root.
    std::unique_ptr<RemovalLock> lockRoot();
    struct FolderNode
    {
        QString name;
        QByteArray fileName; // empty for a folder that holds only folders
        QByteArray key; // what its identifier is derived from
        std::optional<std::uint32_t> index; // its index in Folders.dbx
        int special = 0;
        OEId parent = 0;
        std::vector<OEId> children;
    };

    explicit DbxStore(const QString& root);
    void scan();
    void scanFoldersFile(const std::vector<IndexedInfo>& records, const std::vector<QByteArray>& files);
    void scanFiles(const std::vector<QByteArray>& files);
    void assignIds(std::vector<FolderNode> nodes, const std::vector<int>& parents);
    const FolderNode& node(OEId folderId) const;
    QByteArray pathOf(const FolderNode& folder) const;
    std::optional<OEId> deletedItems();
    void updateFolderCounts(const std::map<std::uint32_t, std::uint32_t>& counts);

    QString m_root;
    QByteArray m_nativeRoot;
    bool m_hasFoldersFile = false;
    std::optional<FileIdentity> m_foldersIdentity;
    OEId m_rootId = 0;
    std::map<OEId, FolderNode> m_folders;
    // What names a message of a folder for the session: its index number where no other record of the file has
    // it, else its record's offset in that one file (a compacted or changed file puts others there).
    struct MessageKey
    {
        OEId folder = 0;
        bool byIndex = false;
        std::uint32_t number = 0; // the index, or the record's offset
        dev_t device = 0; // the file, for an offset
        ino_t inode = 0;
        qint64 modifiedNs = 0;
        bool operator==(const MessageKey&) const = default;
    };
    struct MessageKeyHash
    {
        std::size_t operator()(const MessageKey& key) const
        {
            return qHashMulti(0, key.folder, key.byIndex, key.number, quint64(key.device), quint64(key.inode),
                              key.modifiedNs);
        }
    };
    std::unordered_map<MessageKey, OEId, MessageKeyHash> m_messageIds;
    OEId messageIdFor(const MessageKey& key);
    OEId m_lastMessageId = 0;
    std::map<OEId, FolderSnapshot> m_snapshots;

    // A message file this store wrote anew: every record of `from` but the `removed` ones went over to `to`.
    struct OwnRewrite
    {
        OEId folder;
        FileIdentity from;
        FileIdentity to;
        std::set<OEId> removed;
    };
    std::vector<OwnRewrite> m_rewrites;
    // The files this removal run has backed up already: their .bak stays the file from before the run.
    std::set<QByteArray> m_backedUp;
};

} // namespace velmora::dbx
