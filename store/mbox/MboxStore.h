#pragma once

#include "MboxFiles.h"
#include "MboxScanner.h"

#include "store/FolderIds.h"
#include "store/MailStore.h"

#include <future>
#include <map>
#include <unordered_map>

namespace velmora {

// What was last read of one mbox file: its status and where its messages are. Messages read their bytes through
// its descriptor, so they stay the ones the scan found even when another program renames a new file over it.
struct MboxSnapshot
{
    std::shared_ptr<UniqueFd> fd;
    struct stat info = {};
    std::vector<MboxEntry> entries;
    std::vector<OEId> ids; // parallel to entries
    std::optional<MboxDefect> defect;
    // The header blocks the scan kept (MboxEntry::headAt), until the first walk of the folder takes them; then
    // for as long as that walk holds them.
    std::shared_ptr<const MboxHeads> heads;
    std::weak_ptr<const MboxHeads> headsInUse;
};

// Where one message's bytes are, with all it takes to read them without the store (a read-ahead worker does).
struct MboxPlace
{
    std::shared_ptr<UniqueFd> fd;
    struct stat info = {}; // of the file when it was scanned
    MboxEntry entry;
    QByteArray path; // the mbox, for errors
    std::shared_ptr<const MboxHeads> heads; // what the scan kept of header blocks, or null
};

// The message's bytes as delivered (">From " quoting undone). Throws StoreError when it is too large or its bytes
// changed since the scan. Touches nothing but the file, so it is safe from any thread.
QByteArray readMboxMessage(const MboxPlace& place);

// The message's header block and the blank line after it, read from its first bytes, for a reader that needs the
// header fields alone; nothing when they cannot be read that way (the block does not end within the first
// bytes, a line may be quoted, the file changed since the scan): then the whole message is read.
std::optional<QByteArray> readMboxMessageHead(const MboxPlace& place);

// A mail store of mbox files: a directory of them (Thunderbird's Local Folders, mutt's ~/Mail; NAME.sbd/ holds
// the subfolders of NAME) or a single mbox file. Folder identifiers come from the folder's path below the store
// root, since every rewrite (ours, Thunderbird's compaction) gives an mbox a new inode. Message identifiers are
// handed out per session, keyed on the folder, the message's place in the file and a digest of its bytes.
// Removal rewrites the file beside itself and renames it over the original. Used from one thread.
class MboxStore : public MailStore, public std::enable_shared_from_this<MboxStore>
{
public:
    // Throws StoreError saying what `path` is when it is neither a directory holding mbox files nor an mbox file.
    static std::shared_ptr<MboxStore> open(const QString& path);
    // Whether `path` is an mbox file (one that begins with a separator line) or a directory holding one, directly
    // or in NAME.sbd folders, and no Maildir.
    static bool looksLikeMboxStore(const QString& path);

    QString identity() override;
    OEFolderPtr GetFolder(OEId folderId) override;
    OEFolderPtr GetFirstFolder() override;
    std::unique_ptr<RemovalLock> LockForRemoval() override;
    // The message's mbox relative to the store and the byte its separator line starts at ("Archive.sbd/2023#1024").
    std::optional<QString> messagePath(OEId messageId) override;

    OEId rootId() const { return m_rootId; }

    // Used by the folder and message handles.
    QString folderName(OEId folderId) const;
    std::vector<OEId> childIds(OEId folderId) const;
    // The folder's mbox as errors name it.
    QByteArray folderPath(OEId folderId) const;
    // The folder's messages as the file holds them now; throws StoreError for a file that is not a readable mbox.
    // `pump` is called while a changed or new file is scanned.
    std::shared_ptr<const MboxSnapshot> snapshot(OEId folderId, const ScanPump& pump = {});
    // Begins the scan of the folder's file on a thread of its own, for its next snapshot to take when the file is
    // still the one scanned; does nothing when its snapshot is current or a scan is under way. Throws StoreError
    // when the file cannot be opened.
    void scanAhead(OEId folderId);
    // The header blocks the scan of `walk` kept, handed over once: they are held only while one walk reads them.
    std::shared_ptr<const MboxHeads> takeHeads(OEId folderId, const std::shared_ptr<const MboxSnapshot>& walk);
    bool hasMessage(OEId messageId) const { return m_messages.count(messageId) != 0; }
    // The message's place among the entries of `walk`, when the store lists it from that very snapshot.
    std::optional<std::size_t> placeInWalk(OEId messageId, const MboxSnapshot& walk) const;
    OEMessagePtr findMessage(OEId folderId, OEId messageId);
    // The message's bytes as delivered (">From " quoting undone); throws StoreError when they changed.
    QByteArray messageBytes(OEId messageId);
    // Its header block alone, as readMboxMessageHead reads it.
    std::optional<QByteArray> messageHead(OEId messageId);
    std::int32_t messageSize(OEId messageId) const;
    QDateTime messageCreated(OEId messageId) const;
    QDateTime messageModified(OEId messageId) const;
    bool stillPresent(OEId messageId);

    std::vector<RemovalOutcome> removeMessages(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag,
                                               RemovalContext& context);

    // Where the message's bytes are; throws StoreError when it is not known.
    MboxPlace placeOf(OEId messageId) const;

private:
    // The exclusive lock on the store's own root.
    std::unique_ptr<RemovalLock> lockRoot();

    struct FolderNode
    {
        std::vector<QByteArray> directory; // components from the root directory to the one holding the file
        QByteArray fileName; // empty for a folder that only holds subfolders
        QByteArray relativePath;
        QString name;
        OEId parent = 0;
        std::vector<OEId> children;
    };
    // A message is its place in the snapshot of its folder's file that listed it: the snapshot holds the file's
    // descriptor and status once for all its messages.
    struct MessageRecord
    {
        OEId folder = 0;
        std::shared_ptr<const MboxSnapshot> snapshot;
        std::size_t index = 0;

        const MboxEntry& entry() const { return snapshot->entries[index]; }
    };
    struct LockState;
    // A scan begun by scanAhead: the file it reads, its status when it was opened, and the scan to come.
    struct ScanAhead
    {
        std::shared_ptr<UniqueFd> fd;
        struct stat info = {};
        std::future<MboxScan> scan;
    };

    MboxStore(UniqueFd rootFd, QString identity, QString rootName, QByteArray singleFile);
    void rescan();
    void scanDirectory(int directoryFd, const std::vector<QByteArray>& components, std::size_t parentIndex, int depth,
                       std::vector<FolderNode>& nodes);
    const FolderNode& node(OEId folderId) const;
    QByteArray shownPath(const FolderNode& folder) const;
    UniqueFd openFolderDirectory(const FolderNode& folder) const;
    // The folder's mbox, read-only, without following a symbolic link; its status into `info`. Throws StoreError.
    // Throws when an earlier removal of the folder's mbox stopped before it finished.
    void refuseUnfinishedRewrite(int directoryFd, const FolderNode& folder) const;
    UniqueFd openFolderFile(const FolderNode& folder, struct stat& info) const;
    OEFolderPtr folderHandle(OEId folderId);
    OEId messageIdFor(OEId folderId, const MboxEntry& entry);
    // The scan begun ahead for the folder, when it read the very file and version `info` describes; it is taken
    // either way. `pump` is called while it is awaited.
    std::optional<MboxScan> takeScanAhead(OEId folderId, const struct stat& info, const ScanPump& pump);
    void removeFromFile(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag, RemovalContext& context,
                        std::vector<RemovalOutcome>& outcomes);
    void moveToTrash(const QByteArray& sourcePath, int sourceFd, const std::vector<MboxEntry>& messages);

    UniqueFd m_rootFd; // the store's directory, or the directory holding the single mbox
    QString m_identity;
    QString m_rootName;
    QByteArray m_singleFile; // the mbox's name when the store is one file
    FolderIds m_folderIds;
    OEId m_rootId = 0;
    std::map<OEId, FolderNode> m_folders;
    std::map<OEId, std::shared_ptr<MboxSnapshot>> m_snapshots;
    struct KeyHash
    {
        std::size_t operator()(const std::tuple<OEId, qint64, std::uint64_t>& key) const
        {
            return std::hash<std::uint64_t>()(std::get<2>(key) ^ (std::uint64_t(std::get<1>(key)) << 20)
                                              ^ std::uint64_t(std::get<0>(key)));
        }
    };
    std::unordered_map<std::tuple<OEId, qint64, std::uint64_t>, OEId, KeyHash> m_messageIds;
    std::unordered_map<OEId, MessageRecord> m_messages;
    OEId m_lastMessageId = 0;
    std::weak_ptr<LockState> m_removalLock;
    // Declared last: a scan still under way is awaited before the rest goes.
    std::map<OEId, ScanAhead> m_scansAhead;
};

// Opens the mbox store at `path`; throws StoreError saying what the path is when it is not one.
MailStorePtr openMboxStore(const QString& path);

} // namespace velmora
