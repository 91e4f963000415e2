/*
 * Builds an Outlook Express store's folder tree, from the folder records of Folders.dbx or, when
 * that is absent or unreadable, from one folder per .dbx file, each with an identifier hashed from
 * a stable key. Listing a folder reads its message file into a snapshot and gives each message a
 * session identifier; removals work only from these snapshots and refuse a file whose identity
 * changed since. A removal reads the whole file, may append the removed messages to Deleted Items,
 * rewrites the file without them, records the rewrite for stillPresent, relists the folder and
 * patches the counts in Folders.dbx.
 */
#include "DbxStore.h"

#include "DbxFolder.h"
#include "DbxLayout.h"
#include "DbxRewrite.h"
#include "DbxWriter.h"
#include "store/NestedStoreLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/file.h>
#include <unistd.h>
#include <unordered_set>

namespace velmora::dbx {
namespace {

    const QByteArray kFoldersFile = "Folders.dbx";
    const QString kDeletedItems = QStringLiteral("Deleted Items");

    // Held while a removal runs: an exclusive flock on the store directory, which another process (or another
    // open of the same directory here) cannot take at the same time.
    class DirectoryLock : public RemovalLock
    {
    public:
        explicit DirectoryLock(int fd)
            : m_fd(fd)
        {
        }
        // Closing the descriptor drops the flock, so the lock lasts exactly as long as this
        // object.
        ~DirectoryLock() override { ::close(m_fd); }

    private:
        int m_fd;
    };

    OEId hashedId(const QByteArray& key, unsigned probe)
    {
        const QByteArray digest
            = QCryptographicHash::hash(key + '#' + QByteArray::number(probe), QCryptographicHash::Sha1);
        // The first four digest bytes, read little-endian with the top bit cleared, give a 31-bit
        // value, and 0 is mapped to 1 so no folder gets identifier 0. A collision is settled by
        // the caller with the next probe, which hashes e.g. "index:5#1" instead of "index:5#0".
        const auto id = OEId(readLe32(digest.constData()) & 0x7fffffffU);
        return id == 0 ? 1 : id;
    }

    // The .dbx files of the directory, by name; names in Folders.dbx are matched ignoring case, as Windows does.
    std::vector<QByteArray> dbxFiles(const QByteArray& directory)
    {
        std::vector<QByteArray> names;
        const QDir dir(QFile::decodeName(directory));
        if (!dir.exists()) {
            throw StoreError("The mail folder " + directory.toStdString() + " does not exist");
        }
        for (const QString& name : dir.entryList({ QStringLiteral("*.dbx"), QStringLiteral("*.DBX") },
                                                 QDir::Files | QDir::Hidden | QDir::System, QDir::Name)) {
            names.push_back(QFile::encodeName(name));
        }
        // The list is sorted by name, so std::unique drops a name that came back twice in a row.
        names.erase(std::unique(names.begin(), names.end()), names.end());
        return names;
    }

    bool plainName(const QByteArray& name)
    {
        // The file name from Folders.dbx is joined to the store path, so a name with a separator
        // or a dot entry is refused and that folder gets no file.
        return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\');
    }

    QString specialName(int special)
    {
        // A value outside the enumerators returns an empty name, and the caller then falls back to
        // "Folder N".
        switch (SpecialFolder(special)) {
        case SpecialFolder::Inbox:
            return QStringLiteral("Inbox");
        case SpecialFolder::Outbox:
            return QStringLiteral("Outbox");
        case SpecialFolder::SentItems:
            return QStringLiteral("Sent Items");
        case SpecialFolder::DeletedItems:
            return kDeletedItems;
        case SpecialFolder::Drafts:
            return QStringLiteral("Drafts");
        case SpecialFolder::None:
            break;
        }
        return {};
    }

    // The whole file holds nothing we would lose in a rewrite: every record and every text reads completely.
    struct CompleteFile
    {
        std::shared_ptr<DbxFile> file;
        std::vector<MessageRecord> records;
        std::vector<std::uint32_t> watched; // records of the second tree (watched and ignored threads)
    };

    CompleteFile readCompletely(const QByteArray& path)
    {
        CompleteFile complete;
        complete.file = std::make_shared<DbxFile>(path);
        if (complete.file->isFolders()) {
            throw StoreError(path.toStdString() + " is a folder list, not a message file");
        }
        // Tree 0 holds the message records; one record that did not parse makes the whole file
        // unusable here, with its problem as the reason.
        complete.records = complete.file->records(0);
        for (const MessageRecord& record : complete.records) {
            if (!record.info) {
                throw StoreError(record.problem.toStdString());
            }
            const std::optional<std::uint32_t> text = record.info->number(kMessageText);
            if (!text) {
                throw StoreError(path.toStdString() + ": a message record has no text");
            }
            // The result is not kept; the call is made for each text so that the file counts as
            // complete only when it succeeds for all of them.
            complete.file->textSize(*text);
        }
        for (const MessageRecord& record : complete.file->records(1)) {
            complete.watched.push_back(record.offset);
        }
        return complete;
    }

    QByteArray digestOf(const QByteArray& bytes)
    {
        return QCryptographicHash::hash(bytes, QCryptographicHash::Sha1);
    }

    // What a rewritten message file must hold: these records (fields other than the text pointer) and texts.
    struct Expected
    {
        std::vector<IndexedInfo> records;
        std::vector<QByteArray> textDigests;
    };

    std::vector<IndexedInfo::Field> withoutPointer(const IndexedInfo& info)
    {
        std::vector<IndexedInfo::Field> fields;
        for (const IndexedInfo::Field& f : info.fields()) {
            if (f.id != kMessageText) {
                fields.push_back(f);
            }
        }
        return fields;
    }

    bool sameFields(const std::vector<IndexedInfo::Field>& a, const std::vector<IndexedInfo::Field>& b)
    {
        return a == b;
    }

    // Reads the written file back as any reader would and checks it holds exactly the expected messages.
    void verifyWritten(const QByteArray& written, const Expected& expected)
    {
        // The file is read back through the same readCompletely as a source file, so a record or
        // text that does not parse fails the rewrite here.
        const CompleteFile back = readCompletely(written);
        if (back.records.size() != expected.records.size()) {
            throw StoreError("The rewritten file holds " + std::to_string(back.records.size()) + " messages instead of "
                             + std::to_string(expected.records.size()) + "; nothing was changed");
        }
        for (std::size_t i = 0; i < back.records.size(); ++i) {
            const IndexedInfo& info = *back.records[i].info;
            // Records are compared in order and without the text pointer, which differs in a
            // rewritten file because texts move; each text is compared by its SHA-1 digest
            // instead.
            if (!sameFields(withoutPointer(info), withoutPointer(expected.records[i]))
                || digestOf(back.file->text(*info.number(kMessageText))) != expected.textDigests[i]) {
                throw StoreError("The rewritten file differs from the messages it must hold; nothing was changed");
            }
        }
    }

    // Writes `path` anew with `records` (taken from `source`, or new ones with their texts) through replaceFile.
    struct OutMessage
    {
        IndexedInfo record;
        std::shared_ptr<DbxFile> source; // where the text is read from
        std::uint32_t text = 0;
    };

    FileIdentity rewriteMessageFile(const QByteArray& path, const std::optional<FileIdentity>& expected,
                                    const QString& folderName, const std::vector<OutMessage>& messages,
                                    std::set<QByteArray>& backedUp)
    {
        // wanted is filled by the writer's callbacks as it asks for each record and text, so when
        // verify runs it holds exactly what the writer was given, in order.
        Expected wanted;
        const FileIdentity identity = replaceFile(
            path, expected,
            [&](int fd) {
                DbxWriter::writeMessageFile(
                    fd, folderName, messages.size(),
                    [&](std::size_t i) {
                        wanted.records.push_back(messages[i].record);
                        return messages[i].record;
                    },
                    [&](std::size_t i) {
                        QByteArray text = messages[i].source->text(messages[i].text);
                        wanted.textDigests.push_back(digestOf(text));
                        return text;
                    });
            },
            [&](const QByteArray& written) { verifyWritten(written, wanted); }, backedUp.count(path) == 0);
        // Inserted only after replaceFile returns, so a failed rewrite leaves the path unmarked
        // and the next attempt still makes the backup.
        backedUp.insert(path);
        return identity;
    }

} // namespace

std::shared_ptr<DbxStore> DbxStore::open(const QString& directory)
{
    // canonicalFilePath is empty for a path that does not exist and resolves links, so two
    // spellings of one directory give one root.
    const QString canonical = QFileInfo(directory).canonicalFilePath();
    if (canonical.isEmpty() || !QFileInfo(canonical).isDir()) {
        throw StoreError("The mail folder " + QFile::encodeName(directory).toStdString() + " does not exist");
    }
    // scan runs before the store is returned, so every caller finds m_folders and m_rootId set.
    std::shared_ptr<DbxStore> store(new DbxStore(canonical));
    store->scan();
    return store;
}

DbxStore::DbxStore(const QString& root)
    : m_root(root)
    , m_nativeRoot(QFile::encodeName(root))
{
}

void DbxStore::scan()
{
    const std::vector<QByteArray> files = dbxFiles(m_nativeRoot);
    const auto folders = std::find_if(files.begin(), files.end(), [](const QByteArray& name) {
        return name.compare(kFoldersFile, Qt::CaseInsensitive) == 0;
    });
    // Both are reset before trying, so a Folders.dbx that vanished since the last scan leaves the
    // store in directory mode.
    m_hasFoldersFile = false;
    m_foldersIdentity.reset();
    if (folders != files.end()) {
        // A Folders.dbx that cannot be read leaves the message files, each a folder, rather than nothing.
        try {
            const DbxFile list(m_nativeRoot + '/' + *folders);
            if (!list.isFolders()) {
                throw StoreError("not a folder list");
            }
            std::vector<IndexedInfo> records;
            // Records of all three trees are gathered; when a folder appears more than once,
            // scanFoldersFile keeps the first record with its index.
            for (int tree = 0; tree < 3; ++tree) {
                for (MessageRecord& record : list.records(tree)) {
                    if (record.info) {
                        records.push_back(std::move(*record.info));
                    }
                }
            }
            m_hasFoldersFile = true;
            m_foldersIdentity = list.identity();
            scanFoldersFile(records, files);
            return;
        } catch (const StoreError&) {
            m_hasFoldersFile = false;
            m_foldersIdentity.reset();
        }
    }
    scanFiles(files);
}

void DbxStore::scanFoldersFile(const std::vector<IndexedInfo>& records, const std::vector<QByteArray>& files)
{
    std::vector<FolderNode> nodes;
    std::vector<std::int64_t> parentIndex;
    std::map<std::uint32_t, int> byIndex;
    for (const IndexedInfo& record : records) {
        const std::optional<std::uint32_t> index = record.number(kFolderIndex);
        if (!index || byIndex.count(*index) != 0) {
            continue; // a second record of one folder (an older copy) adds nothing
        }
        FolderNode node;
        node.index = *index;
        // The key depends only on the folder index, so a folder keeps its identifier across scans
        // even when it is renamed or its file changes.
        node.key = "index:" + QByteArray::number(*index);
        node.special = int(record.number(kFolderSpecial).value_or(0));
        node.name = QString::fromLocal8Bit(record.text(kFolderName));
        if (node.name.isEmpty()) {
            node.name = specialName(node.special);
        }
        if (node.name.isEmpty()) {
            node.name = QStringLiteral("Folder %1").arg(*index);
        }
        const QByteArray file = record.text(kFolderFile);
        if (plainName(file)) {
            const auto found = std::find_if(files.begin(), files.end(), [&file](const QByteArray& name) {
                return name.compare(file, Qt::CaseInsensitive) == 0;
            });
            // The name as found on disk is kept, so the file is opened with the disk's case; e.g.
            // a record naming "inbox.dbx" matches "Inbox.dbx".
            node.fileName = found != files.end() ? *found : file; // a missing file is a folder with no messages
        }
        const std::optional<std::uint32_t> parent = record.number(kFolderParent);
        // A missing parent and 0xffffffff both mean no parent, written as -1 in parentIndex.
        parentIndex.push_back(parent && *parent != 0xffffffffU ? std::int64_t(*parent) : -1);
        byIndex[*index] = int(nodes.size());
        nodes.push_back(std::move(node));
    }
    std::vector<int> parents(nodes.size(), -1);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const auto found = parentIndex[i] < 0 ? byIndex.end() : byIndex.find(std::uint32_t(parentIndex[i]));
        // A parent index no folder has, or a folder naming itself, leaves the folder at the top.
        if (found != byIndex.end() && found->second != int(i)) {
            parents[i] = found->second;
        }
    }
    // Parent links that go round in a circle reach no top folder: those folders hang from the top instead.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        std::set<int> path { int(i) };
        // Example: A's parent is B and B's is A. For A the walk inserts B, then meets A again, so
        // A's link is cut; B's walk then ends at A, and B hangs under A.
        for (int p = parents[i]; p >= 0; p = parents[std::size_t(p)]) {
            if (!path.insert(p).second) {
                parents[i] = -1;
                break;
            }
        }
    }
    assignIds(std::move(nodes), parents);
}

void DbxStore::scanFiles(const std::vector<QByteArray>& files)
{
    std::vector<FolderNode> nodes;
    for (const QByteArray& file : files) {
        if (file.compare(kFoldersFile, Qt::CaseInsensitive) == 0) {
            continue;
        }
        FolderNode node;
        node.fileName = file;
        // Keyed on the lower-cased file name, so a change of case alone keeps the identifier; the
        // shown name drops the four-character extension, e.g. "Sent Items.dbx" gives "Sent Items".
        node.key = "file:" + file.toLower();
        node.name = QFile::decodeName(file.left(file.size() - 4));
        // Only Deleted Items is recognised by name here; the other special folders stay ordinary.
        if (node.name.compare(kDeletedItems, Qt::CaseInsensitive) == 0) {
            node.special = int(SpecialFolder::DeletedItems);
        }
        nodes.push_back(std::move(node));
    }
    const std::vector<int> parents(nodes.size(), -1);
    assignIds(std::move(nodes), parents);
}

void DbxStore::assignIds(std::vector<FolderNode> nodes, const std::vector<int>& parents)
{
    // The single top folder of Folders.dbx is the store's root when it holds no messages itself; otherwise the
    // directory is.
    int topCount = 0;
    int top = -1;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (parents[i] < 0) {
            ++topCount;
            top = int(i);
        }
    }
    // With no folders at all topCount is 0 and nodes is not indexed, so an empty directory still
    // gets a root. Two top folders, or one with a file, also get a separate root named after the
    // directory.
    const bool ownRoot = !(topCount == 1 && nodes[std::size_t(top)].fileName.isEmpty());
    if (ownRoot) {
        FolderNode root;
        root.key = "root";
        root.name = QFileInfo(m_root).fileName();
        if (root.name.isEmpty()) {
            root.name = m_root;
        }
        nodes.push_back(std::move(root));
    }
    // Identifiers in the order of the keys, so that a collision is resolved the same way every time.
    std::vector<std::size_t> order(nodes.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return nodes[a].key < nodes[b].key; });
    std::vector<OEId> ids(nodes.size());
    std::set<OEId> taken;
    for (const std::size_t i : order) {
        // Each probe hashes a new string, so the loop ends once an unused identifier comes up; a
        // key earlier in the sorted order keeps its probe-0 identifier.
        for (unsigned probe = 0;; ++probe) {
            const OEId id = hashedId(nodes[i].key, probe);
            if (taken.insert(id).second) {
                ids[i] = id;
                break;
            }
        }
    }
    // When the single top folder of Folders.dbx is the root, it keeps its own slot and gets no
    // parent.
    const std::size_t rootSlot = ownRoot ? nodes.size() - 1 : std::size_t(top);
    m_rootId = ids[rootSlot];
    std::map<OEId, FolderNode> folders;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        if (i != rootSlot) {
            // parents covers the original nodes only; the added root is the one index past it and
            // is rootSlot, so it never reaches this line. A top folder hangs from whichever node
            // is the root.
            const int parent = i < parents.size() ? parents[i] : -1;
            nodes[i].parent = parent >= 0 ? ids[std::size_t(parent)] : m_rootId;
        }
        folders[ids[i]] = std::move(nodes[i]);
    }
    for (auto& [id, node] : folders) {
        if (id != m_rootId) {
            // Every parent is an identifier from ids, all of which went into folders above, so
            // operator[] finds an existing entry here.
            folders[node.parent].children.push_back(id);
        }
    }
    // Special folders first in their usual order, then the others by name.
    for (auto& [id, node] : folders) {
        std::sort(node.children.begin(), node.children.end(), [&folders](OEId a, OEId b) {
            const FolderNode& left = folders[a];
            const FolderNode& right = folders[b];
            // A non-special folder ranks as 100, after every special one, which are ordered by
            // their enum value; then e.g. "archive" comes before "Bills" because the first compare
            // ignores case and the exact compare only breaks ties.
            const int ls = left.special > 0 ? left.special : 100;
            const int rs = right.special > 0 ? right.special : 100;
            if (ls != rs) {
                return ls < rs;
            }
            const int folded = left.name.compare(right.name, Qt::CaseInsensitive);
            return folded != 0 ? folded < 0 : left.name < right.name;
        });
    }
    m_folders = std::move(folders);
}

const DbxStore::FolderNode& DbxStore::node(OEId folderId) const
{
    const auto it = m_folders.find(folderId);
    if (it == m_folders.end()) {
        throw StoreError("No such folder");
    }
    return it->second;
}

QByteArray DbxStore::pathOf(const FolderNode& folder) const
{
    return m_nativeRoot + '/' + folder.fileName;
}

OEFolderPtr DbxStore::GetFirstFolder()
{
    // Each request for the first folder rescans, so folders added or removed on disk since open
    // show up; an unchanged key keeps its identifier.
    scan();
    return GetFolder(m_rootId);
}

OEFolderPtr DbxStore::GetFolder(OEId folderId)
{
    if (m_folders.count(folderId) == 0) {
        return nullptr;
    }
    // DbxFolder is given shared_from_this, which needs the store to be owned by a shared_ptr, as
    // open makes it.
    return std::make_shared<DbxFolder>(shared_from_this(), folderId);
}

std::unique_ptr<RemovalLock> DbxStore::LockForRemoval()
{
    return lockNestedStore(m_root, [this] { return lockRoot(); });
}

std::unique_ptr<RemovalLock> DbxStore::lockRoot()
{
    const int fd = ::open(m_nativeRoot.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        throw StoreError("Cannot open the store " + m_nativeRoot.toStdString() + ": " + std::strerror(errno));
    }
    // LOCK_NB makes a second removal fail at once instead of waiting; the descriptor is closed on
    // failure so it does not stay open.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        throw StoreError(removalRunningText().toStdString());
    }
    m_backedUp.clear(); // a new run: each file it rewrites is backed up as it is now
    return std::make_unique<DirectoryLock>(fd);
}

QString DbxStore::folderName(OEId folderId) const
{
    return node(folderId).name;
}

std::vector<OEId> DbxStore::childIds(OEId folderId) const
{
    return node(folderId).children;
}

int DbxStore::countMessages(OEId folderId)
{
    const FolderNode& folder = node(folderId);
    // A folder without a file, or whose file is gone, counts as empty rather than failing.
    if (folder.fileName.isEmpty() || !identityOf(pathOf(folder))) {
        return 0;
    }
    const DbxFile file(pathOf(folder));
    // The header count is unsigned 32-bit and is clamped so it fits the int result.
    return int(std::min<std::uint32_t>(file.header(kTreeCount), 0x7fffffff));
}

OEId DbxStore::messageIdFor(const MessageKey& key)
{
    const auto it = m_messageIds.find(key);
    if (it != m_messageIds.end()) {
        return it->second;
    }
    // Identifiers go up by one for the session and are never reused; a known key always gets back
    // its first identifier.
    if (m_lastMessageId == std::numeric_limits<OEId>::max()) {
        throw StoreError("No message identifiers left in this session");
    }
    const OEId id = ++m_lastMessageId;
    m_messageIds.emplace(key, id);
    return id;
}

FolderSnapshot DbxStore::list(OEId folderId, const std::vector<OEId>& carried)
{
    const FolderNode& folder = node(folderId);
    FolderSnapshot snapshot;
    // The stale snapshot is dropped too, so a removal in this folder finds nothing listed and
    // fails with "not searched".
    if (folder.fileName.isEmpty() || !identityOf(pathOf(folder))) {
        m_snapshots.erase(folderId);
        return snapshot; // a folder whose file is missing is empty
    }
    snapshot.file = std::make_shared<DbxFile>(pathOf(folder));
    if (snapshot.file->isFolders()) {
        throw StoreError(pathOf(folder).toStdString() + " is a folder list, not a message file");
    }
    const std::vector<ListedRecord> records = snapshot.file->listedRecords(0);
    // An index that reaches one record twice would show one message as two rows, one of them ticked: removing it
    // would take the only copy. Such a file is damaged and is not searched, as a folder tree with a loop is not.
    std::unordered_set<std::uint32_t> reached;
    reached.reserve(records.size());
    for (const ListedRecord& record : records) {
        if (!reached.insert(record.offset).second) {
            m_snapshots.erase(folderId);
            throw StoreError(pathOf(folder).toStdString() + " is damaged: its index lists the message record at offset "
                             + std::to_string(record.offset) + " twice");
        }
    }
    std::unordered_map<std::uint32_t, int> indexUses;
    indexUses.reserve(records.size());
    for (const ListedRecord& record : records) {
        // Counts how many valid records name each index value; only an index used once identifies
        // a message on its own.
        if (record.problem.isEmpty() && record.index) {
            ++indexUses[*record.index];
        }
    }
    // Carried identifiers are taken position by position, so they are used only when the counts
    // match; otherwise every message goes through messageIdFor.
    const bool carry = !carried.empty() && carried.size() == records.size();
    m_messageIds.reserve(m_messageIds.size() + records.size());
    snapshot.messages.reserve(records.size());
    const FileIdentity& in = snapshot.file->identity();
    for (const ListedRecord& record : records) {
        ListedMessage message;
        message.folder = folderId;
        message.record = record.offset;
        MessageKey key;
        key.folder = folderId;
        if (record.problem.isEmpty()) {
            if (record.index && indexUses[*record.index] == 1) {
                key.byIndex = true;
                key.number = *record.index;
            }
            if (record.text) {
                message.text = *record.text;
            } else {
                message.problem = QFile::decodeName(pathOf(folder)) + QStringLiteral(": a message has no text");
            }
            // A received time that gives no valid date, such as a missing one read as 0, falls
            // back to the sent time.
            message.received = fromFileTime(record.received.value_or(0));
            if (!message.received.isValid()) {
                message.received = fromFileTime(record.sent.value_or(0));
            }
        } else {
            message.problem = record.problem;
        }
        // Without a unique index the key is the record offset tied to this exact file state
        // (device, inode, modification time), so after any change to the file the same offset
        // gives a new identifier.
        if (!key.byIndex) {
            key.number = record.offset;
            key.device = in.device;
            key.inode = in.inode;
            key.modifiedNs = in.modifiedNs;
        }
        if (carry) {
            message.id = carried[snapshot.messages.size()];
            // The carried identifier is bound to the new key, so a later listing of the unchanged
            // file gives back the same identifier.
            m_messageIds[key] = message.id;
        } else {
            message.id = messageIdFor(key);
        }
        snapshot.messages.push_back(std::move(message));
    }
    // The positions map is held through a shared pointer, so the copy stored below and the one
    // returned share it.
    auto positions = std::make_shared<std::unordered_map<OEId, std::size_t>>();
    positions->reserve(snapshot.messages.size());
    for (std::size_t i = 0; i < snapshot.messages.size(); ++i) {
        positions->emplace(snapshot.messages[i].id, i);
    }
    snapshot.positions = std::move(positions);
    m_snapshots[folderId] = snapshot;
    return snapshot;
}

std::optional<ListedMessage> DbxStore::listed(OEId folderId, OEId messageId) const
{
    const auto it = m_snapshots.find(folderId);
    if (it == m_snapshots.end()) {
        return std::nullopt;
    }
    const FolderSnapshot& snapshot = it->second;
    // A snapshot of a folder without a file has no positions map.
    if (!snapshot.positions) {
        return std::nullopt;
    }
    const auto position = snapshot.positions->find(messageId);
    if (position == snapshot.positions->end()) {
        return std::nullopt;
    }
    return snapshot.messages[position->second];
}

std::shared_ptr<DbxFile> DbxStore::listedFile(OEId folderId) const
{
    const auto it = m_snapshots.find(folderId);
    return it == m_snapshots.end() ? nullptr : it->second.file;
}

bool DbxStore::stillPresent(OEId folderId, OEId messageId, const FileIdentity& listedIn) const
{
    const auto folder = m_folders.find(folderId);
    if (folder == m_folders.end() || folder->second.fileName.isEmpty()) {
        return false;
    }
    const std::optional<FileIdentity> now = identityOf(pathOf(folder->second));
    if (!now) {
        return false;
    }
    // The file as it was listed holds the record. Our own rewrites carry every record but the removed ones over to
    // the new file; any other change (another program, a file put back) and the message is no longer known here.
    FileIdentity at = listedIn;
    for (const OwnRewrite& rewrite : m_rewrites) {
        if (at == *now) {
            break;
        }
        if (rewrite.folder == folderId && rewrite.from == at) {
            if (rewrite.removed.count(messageId) != 0) {
                return false;
            }
            at = rewrite.to;
        }
    }
    return at == *now;
}

std::optional<OEId> DbxStore::deletedItems()
{
    for (const auto& [id, folder] : m_folders) {
        if (folder.special == int(SpecialFolder::DeletedItems)) {
            return id;
        }
    }
    if (m_hasFoldersFile) {
        return std::nullopt; // a folder of its own would need a new entry in Folders.dbx
    }
    // A directory of .dbx files: Deleted Items is one more file.
    FolderNode node;
    // Only the node is added; the file is made by the first move into it, which replaceFile
    // creates with no expected identity.
    node.fileName = QFile::encodeName(kDeletedItems) + ".dbx";
    node.key = "file:" + node.fileName.toLower();
    node.name = kDeletedItems;
    node.special = int(SpecialFolder::DeletedItems);
    node.parent = m_rootId;
    OEId id = 0;
    // Probing against m_folders avoids every identifier in use, the root's included.
    for (unsigned probe = 0;; ++probe) {
        id = hashedId(node.key, probe);
        if (m_folders.count(id) == 0) {
            break;
        }
    }
    m_folders[id] = std::move(node);
    // m_rootId is a key of m_folders after any scan, so operator[] appends to the existing root.
    m_folders[m_rootId].children.push_back(id);
    return id;
}

std::vector<RemovalOutcome> DbxStore::removeMessages(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag,
                                                     RemovalContext& context)
{
    // Every plan entry gets an outcome first, in plan order, so outcomes[i] matches plan[i]
    // everywhere below.
    std::vector<RemovalOutcome> outcomes;
    for (const PlannedRemoval& planned : plan) {
        RemovalOutcome outcome;
        outcome.id = planned.id;
        outcomes.push_back(outcome);
    }
    if (plan.empty() || context.stop()) {
        return outcomes;
    }
    // Asked once, up front; an entry the context no longer wants keeps its initial outcome.
    std::vector<bool> wanted(plan.size());
    for (std::size_t i = 0; i < plan.size(); ++i) {
        wanted[i] = context.stillWanted(plan[i].id);
    }
    // Hands the reason to failUnsettled and returns the outcomes, so each early exit is a single
    // return.
    auto failAll = [&outcomes, &wanted](const QString& reason) {
        failUnsettled(outcomes, wanted, reason);
        return outcomes;
    };
    try {
        const FolderNode& folder = node(folderId);
        const auto snapshot = m_snapshots.find(folderId);
        if (folder.fileName.isEmpty() || snapshot == m_snapshots.end() || !snapshot->second.file) {
            return failAll(QStringLiteral("the folder was not searched"));
        }
        const QByteArray path = pathOf(folder);
        const FileIdentity seen = snapshot->second.file->identity();
        // A quick identity check before reading the whole file; the second check after reading
        // catches a change during the read.
        if (identityOf(path) != seen) {
            return failAll(QStringLiteral("%1 changed since the search (size or modification time); search again")
                               .arg(QFile::decodeName(path)));
        }
        // Everything is read before anything is written: a file we cannot read completely stays as it is.
        const CompleteFile complete = readCompletely(path);
        if (complete.file->identity() != seen) {
            return failAll(QStringLiteral("%1 changed since the search; search again").arg(QFile::decodeName(path)));
        }
        std::set<std::uint32_t> removed;
        std::vector<std::pair<std::size_t, std::uint32_t>> marked; // (index into the plan, record)
        for (std::size_t i = 0; i < plan.size(); ++i) {
            if (!wanted[i]) {
                continue;
            }
            RemovalOutcome& outcome = outcomes[i];
            const std::optional<ListedMessage> message = listed(folderId, outcome.id);
            if (!message) {
                outcome.state = RemovalOutcome::State::Failed;
                outcome.reason = QStringLiteral("the message no longer exists");
            } else if (!removed.insert(message->record).second) {
                outcome.state = RemovalOutcome::State::Failed;
                outcome.reason = QStringLiteral("the message was asked for twice");
            } else {
                marked.emplace_back(i, message->record);
            }
        }
        // Each message goes only while a kept copy of its group lives: one in this file is a record the rewrite
        // keeps (the file is byte for byte the one searched), one elsewhere is asked now, right before the rewrite.
        std::vector<std::uint32_t> orphaned;
        for (const auto& [i, record] : marked) {
            // An entry with no kept copies to protect goes ahead; otherwise it needs one live
            // copy.
            bool lives = plan[i].kept.empty();
            for (const MessageRef& ref : plan[i].kept) {
                if (ref.folder == folderId) {
                    // A copy in this folder counts only if it is another message whose record is
                    // not itself being removed. Example: copies A and B, each planned with the
                    // other as kept copy: both records are in removed, so neither lives and both
                    // stay Kept.
                    const std::optional<ListedMessage> keptCopy
                        = ref.message == plan[i].id ? std::nullopt : listed(folderId, ref.message);
                    lives = keptCopy && removed.count(keptCopy->record) == 0;
                } else {
                    lives = context.keptElsewhere(ref);
                }
                if (lives) {
                    break;
                }
            }
            if (!lives) {
                outcomes[i].state = RemovalOutcome::State::Kept;
                outcomes[i].reason = keptCopyGoneText();
                orphaned.push_back(record);
            }
        }
        // Orphaned records are taken out only after every entry was judged, so each check above
        // saw the full set being removed.
        for (const std::uint32_t record : orphaned) {
            removed.erase(record);
        }
        // Nothing left to remove, so no file is written.
        if (removed.empty()) {
            return outcomes;
        }
        std::vector<OutMessage> kept;
        std::vector<OutMessage> taken;
        for (const MessageRecord& record : complete.records) {
            // Records come from the complete reading, in file order; readCompletely made sure each
            // has info and a text number.
            OutMessage out { *record.info, complete.file, *record.info->number(kMessageText) };
            (removed.count(record.offset) != 0 ? taken : kept).push_back(std::move(out));
        }
        std::map<std::uint32_t, std::uint32_t> counts;
        // With flag 0 the removed messages move to Deleted Items; with any other flag they are not
        // written anywhere and only the source file is rewritten.
        if (flag == 0) {
            const std::optional<OEId> trash = deletedItems();
            if (!trash) {
                return failAll(QStringLiteral("this store has no Deleted Items folder"));
            }
            if (*trash == folderId) {
                return failAll(QStringLiteral("the message is in Deleted Items already"));
            }
            const FolderNode& trashFolder = node(*trash);
            if (trashFolder.fileName.isEmpty()) {
                return failAll(QStringLiteral("the Deleted Items folder has no message file"));
            }
            // Into Deleted Items first: a failure after this leaves the message in both places, never in neither.
            const QByteArray trashPath = pathOf(trashFolder);
            const std::optional<FileIdentity> trashBefore = identityOf(trashPath);
            std::vector<OutMessage> trashMessages;
            std::uint32_t nextIndex = 0;
            // When the file exists, its messages come first and the moved ones are appended after
            // them.
            if (trashBefore || ::access(trashPath.constData(), F_OK) == 0) {
                const CompleteFile existing = readCompletely(trashPath);
                // Example: a header last index of 12 and a largest record index of 15 give the
                // moved messages 16, 17 and so on.
                nextIndex = existing.file->header(kLastIndex);
                for (const MessageRecord& record : existing.records) {
                    trashMessages.push_back({ *record.info, existing.file, *record.info->number(kMessageText) });
                    nextIndex = std::max(nextIndex, record.info->number(kMessageIndex).value_or(0));
                }
            }
            for (OutMessage out : taken) {
                // Indexes are per file: a moved message takes the next free one there.
                const IndexedInfo::Field* index = out.record.field(kMessageIndex);
                // The index is written in the form it had: as data when the field is not direct,
                // as a number otherwise.
                if (index && !index->direct) {
                    out.record.setData(kMessageIndex, le32(++nextIndex));
                } else {
                    out.record.setNumber(kMessageIndex, ++nextIndex);
                }
                trashMessages.push_back(std::move(out));
            }
            // An empty trashBefore makes replaceFile create the file and refuse to overwrite one
            // that appeared meanwhile.
            const FileIdentity trashAfter
                = rewriteMessageFile(trashPath, trashBefore, trashFolder.name, trashMessages, m_backedUp);
            if (trashBefore) {
                // A file that did not exist had no listing to follow, so only a replaced one is
                // recorded for stillPresent.
                m_rewrites.push_back({ *trash, *trashBefore, trashAfter, {} });
            }
            // The Deleted Items listing no longer matches its file, so it is dropped and must be
            // listed again.
            m_snapshots.erase(*trash);
            if (trashFolder.index) {
                // Only folders from Folders.dbx have an index; these counts go to
                // updateFolderCounts at the end.
                counts[*trashFolder.index] = std::uint32_t(trashMessages.size());
            }
        }
        // The source is replaced only if it still has the identity seen at the search; if this
        // throws after the move, the messages are in both folders.
        const FileIdentity after = rewriteMessageFile(path, seen, folder.name, kept, m_backedUp);
        std::set<OEId> removedIds;
        std::vector<OEId> carried;
        // The search's listing of this file holds its records in file order, as `kept` does.
        for (const ListedMessage& message : snapshot->second.messages) {
            if (removed.count(message.record) != 0) {
                removedIds.insert(message.id);
            } else {
                carried.push_back(message.id);
            }
        }
        // stillPresent follows this entry from seen to after and answers false for removedIds.
        m_rewrites.push_back({ folderId, seen, after, std::move(removedIds) });
        if (folder.index) {
            counts[*folder.index] = std::uint32_t(kept.size());
        }
        // Outcomes become Removed only after both rewrites succeeded; an exception before this
        // fails every unsettled one instead.
        for (const auto& [i, record] : marked) {
            if (removed.count(record) != 0) {
                outcomes[i].state = RemovalOutcome::State::Removed;
            }
        }
        // The kept messages keep their identifiers, whatever their records are keyed on, and stay present.
        try {
            list(folderId, carried);
        } catch (const StoreError&) {
            // A failed relisting leaves no snapshot, so the folder must be searched again; the
            // removal itself stands.
            m_snapshots.erase(folderId);
        }
        updateFolderCounts(counts);
    } catch (const std::exception& error) {
        // Any exception, from reading, writing or verifying, fails the unsettled outcomes with its
        // message.
        return failAll(QString::fromUtf8(error.what()));
    }
    return outcomes;
}

void DbxStore::updateFolderCounts(const std::map<std::uint32_t, std::uint32_t>& counts)
{
    if (!m_hasFoldersFile || counts.empty()) {
        return;
    }
    // The counts are what Outlook Express shows before it opens a folder; the folder files are the truth. So a
    // Folders.dbx changed by someone else, or with counts in a form we do not write, is left alone.
    try {
        const QByteArray path = m_nativeRoot + '/' + kFoldersFile;
        const DbxFile list(path);
        // Only the Folders.dbx seen at the last scan, or at our last write, is patched.
        if (!m_foldersIdentity || list.identity() != *m_foldersIdentity) {
            return;
        }
        QFile whole(QFile::decodeName(path));
        if (!whole.open(QIODevice::ReadOnly)) {
            return;
        }
        QByteArray image = whole.readAll();
        // The image must be the file that was parsed; a different size means it changed between
        // the two reads.
        if (image.size() != list.identity().size) {
            return;
        }
        bool changed = false;
        for (int tree = 0; tree < 3; ++tree) {
            for (const MessageRecord& record : list.records(tree)) {
                if (!record.info) {
                    continue;
                }
                const auto count = counts.find(record.info->number(kFolderIndex).value_or(0xffffffffU));
                // A count above 0xffffff does not fit the 24 bits beside the entry's low byte, so
                // that folder's count is left as it is.
                if (count == counts.end() || count->second > 0xffffff) {
                    continue;
                }
                // Only a count kept in the index itself is changed, in place: the record keeps its size.
                const int entries = std::uint8_t(image[qsizetype(record.offset) + 10]);
                for (int e = 0; e < entries; ++e) {
                    char* entry = image.data() + record.offset + kInfoHeaderSize + 4 * e;
                    const std::uint32_t raw = readLe32(entry);
                    // An entry whose low 7 bits equal kFolderMessages and whose 0x80 bit is set
                    // keeps its low byte and takes the count in its upper 24 bits; e.g. a count of
                    // 300 gives (raw & 0xff) | 0x12C00.
                    if ((raw & 0x7f) == std::uint32_t(kFolderMessages) && (raw & 0x80) != 0) {
                        writeLe32(entry, (raw & 0xff) | (count->second << 8));
                        changed = true;
                    }
                }
            }
        }
        if (!changed) {
            return;
        }
        replaceFile(
            path, list.identity(),
            [&image](int fd) {
                qsizetype done = 0;
                // write may write less than asked or be interrupted; the loop retries after EINTR,
                // goes on from done until the whole image is out, and treats any other failure or
                // a zero result as an error.
                while (done < image.size()) {
                    const ssize_t n = ::write(fd, image.constData() + done, std::size_t(image.size() - done));
                    if (n < 0 && errno == EINTR) {
                        continue;
                    }
                    if (n <= 0) {
                        throw StoreError(std::string("Cannot write Folders.dbx: ") + std::strerror(errno));
                    }
                    done += n;
                }
            },
            [](const QByteArray& written) {
                // The check here is only that every record of the three trees still parses.
                const DbxFile back(written);
                for (int tree = 0; tree < 3; ++tree) {
                    for (const MessageRecord& record : back.records(tree)) {
                        if (!record.info) {
                            throw StoreError("The rewritten Folders.dbx does not read back");
                        }
                    }
                }
            });
        // The new identity becomes the expected one, so a later removal in this run can patch the
        // file again.
        m_foldersIdentity = identityOf(path);
    } catch (const StoreError&) {
        // The messages are removed; only the shown counts are stale, and Outlook Express recounts them.
    }
}

} // namespace velmora::dbx
