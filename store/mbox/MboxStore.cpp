#include "MboxStore.h"

#include "MboxFolder.h"
#include "MboxLock.h"
#include "MboxMessage.h"
#include "MboxRewrite.h"
#include "store/NestedStoreLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace velmora {

struct MboxStore::LockState
{
    UniqueFd fd;
    struct stat info = {};
};

namespace {

    // How much of a folder's header blocks a scan keeps for the search's first walk: the blocks of the first
    // twenty thousand or so messages of a folder, whose workers then read no file for their header fields.
    constexpr qsizetype kKeptHeadsBudget = 32 * 1024 * 1024;

    // Messages are read whole into memory for their fields; one larger than this is skipped with its reason.
    constexpr qint64 kMaxMessageBytes = 128LL * 1024 * 1024;
    constexpr int kMaxFolderDepth = 64;
    const QByteArray kTrashName = QByteArrayLiteral("Trash");
    const QByteArray kSummarySuffix = QByteArrayLiteral(".msf");
    const QByteArray kSummaryAside = QByteArrayLiteral(".velmora-old");
    const QByteArray kRecoverySuffix = QByteArrayLiteral(".velmora-recovery");

    class MboxRemovalLock : public RemovalLock
    {
    public:
        explicit MboxRemovalLock(std::shared_ptr<void> state)
            : m_state(std::move(state))
        {
        }

    private:
        std::shared_ptr<void> m_state;
    };

    // An mbox begins with a separator line; an empty file is an empty mailbox.
    bool beginsLikeMbox(int fd)
    {
        char head[5] = {};
        ssize_t n = 0;
        do {
            n = ::pread(fd, head, sizeof head, 0);
        } while (n < 0 && errno == EINTR);
        return n == 0 || (n == 5 && std::memcmp(head, "From ", 5) == 0);
    }

    bool isMboxAt(int directoryFd, const char* name)
    {
        UniqueFd fd(::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
        struct stat info = {};
        return fd.valid() && ::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode) && beginsLikeMbox(fd.get());
    }

    // Files beside the mail that are never folders: Thunderbird's summaries, lock files, and what a rewrite leaves.
    bool isHelperFile(const QByteArray& name)
    {
        return name.startsWith('.') || name.endsWith(kSummarySuffix) || name.endsWith(".lock")
            || name.contains(".velmora-") || name.endsWith(".msf" + kSummaryAside);
    }

    std::vector<QByteArray> directoryNames(int directoryFd)
    {
        std::vector<QByteArray> names;
        const int fd = ::openat(directoryFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR* dir = fd >= 0 ? ::fdopendir(fd) : nullptr;
        if (!dir) {
            if (fd >= 0) {
                ::close(fd);
            }
            throw StoreError(std::string("Cannot list a folder of the store: ") + std::strerror(errno));
        }
        while (const dirent* entry = ::readdir(dir)) {
            const QByteArray name(entry->d_name);
            if (name != "." && name != "..") {
                names.push_back(name);
            }
        }
        ::closedir(dir);
        return names;
    }

    bool lessByName(const QString& left, const QString& right)
    {
        const int folded = left.compare(right, Qt::CaseInsensitive);
        return folded != 0 ? folded < 0 : left < right;
    }

    // One line of ">From " quoting undone on every line that has it (mboxrd; for mboxo this restores "From ").
    // Lines are found from the rare "From " rather than line by line: most messages have none.
    QByteArray unquoteFromLines(const QByteArray& bytes)
    {
        const char* data = bytes.constData();
        const qsizetype size = bytes.size();
        QByteArray out;
        bool changed = false;
        qsizetype copied = 0;
        qsizetype from = 0;
        while (from < size) {
            const void* found = ::memmem(data + from, static_cast<std::size_t>(size - from), "From ", 5);
            if (!found) {
                break;
            }
            const qsizetype at = static_cast<const char*>(found) - data;
            from = at + 5;
            qsizetype line = at;
            while (line > 0 && data[line - 1] == '>') {
                --line;
            }
            if (line == at || (line > 0 && data[line - 1] != '\n')) {
                continue;
            }
            if (!changed) {
                out.reserve(size);
                changed = true;
            }
            out.append(data + copied, line - copied);
            copied = line + 1;
        }
        if (!changed) {
            return bytes;
        }
        out.append(data + copied, size - copied);
        return out;
    }

    QByteArray joined(const std::vector<QByteArray>& components, const QByteArray& last)
    {
        QByteArray path;
        for (const QByteArray& component : components) {
            path += component + '/';
        }
        return path + last;
    }

} // namespace

std::shared_ptr<MboxStore> MboxStore::open(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ENOENT) {
            throw StoreError(native.toStdString() + " does not exist");
        }
        throw StoreError("Cannot open " + describeErrno(native, error));
    }
    struct stat info = {};
    if (::fstat(fd.get(), &info) != 0) {
        throw StoreError("Cannot read the status of " + describeErrno(native, errno));
    }
    const QString canonical = QFileInfo(path).canonicalFilePath();
    if (S_ISDIR(info.st_mode)) {
        QString name = QFileInfo(QDir::cleanPath(path)).fileName();
        if (name.isEmpty()) {
            name = canonical;
        }
        std::shared_ptr<MboxStore> store(new MboxStore(std::move(fd), canonical, name, {}));
        store->rescan();
        if (store->node(store->m_rootId).children.empty()) {
            const bool maildir = QFileInfo(path + QStringLiteral("/cur")).isDir();
            throw StoreError(native.toStdString()
                             + (maildir ? " is a Maildir folder, not a folder of mbox files"
                                        : " is a directory without mbox files (no file in it begins with a \"From \" "
                                          "separator line)"));
        }
        return store;
    }
    if (S_ISREG(info.st_mode)) {
        if (!beginsLikeMbox(fd.get())) {
            throw StoreError(native.toStdString()
                             + " is a file but not an mbox: it does not begin with a \"From \" separator line");
        }
        const QFileInfo file(canonical);
        UniqueFd directory(
            ::open(QFile::encodeName(file.absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!directory.valid()) {
            throw StoreError("Cannot open the folder holding " + describeErrno(native, errno));
        }
        std::shared_ptr<MboxStore> store(
            new MboxStore(std::move(directory), canonical, file.fileName(), QFile::encodeName(file.fileName())));
        store->rescan();
        return store;
    }
    const char* kind = S_ISFIFO(info.st_mode) ? "a FIFO"
        : S_ISSOCK(info.st_mode)              ? "a socket"
        : S_ISCHR(info.st_mode)               ? "a character device"
        : S_ISBLK(info.st_mode)               ? "a block device"
                                              : "a special file";
    throw StoreError(native.toStdString() + " is " + kind + ", not a mail store");
}

bool MboxStore::looksLikeMboxStore(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    UniqueFd fd(::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat info = {};
    if (!fd.valid() || ::fstat(fd.get(), &info) != 0) {
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        return info.st_size > 0 && beginsLikeMbox(fd.get()); // an empty file could be anything
    }
    if (!S_ISDIR(info.st_mode)) {
        return false;
    }
    try {
        const std::vector<QByteArray> names = directoryNames(fd.get());
        if (std::find(names.begin(), names.end(), "cur") != names.end()) {
            return false; // a Maildir
        }
        for (const QByteArray& name : names) {
            struct stat entry = {};
            if (isHelperFile(name) || ::fstatat(fd.get(), name.constData(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
                continue;
            }
            if ((S_ISREG(entry.st_mode) && entry.st_size > 0 && isMboxAt(fd.get(), name.constData()))
                || (S_ISDIR(entry.st_mode) && name.endsWith(".sbd"))) {
                return true;
            }
        }
    } catch (const StoreError&) {
    }
    return false;
}

MailStorePtr openMboxStore(const QString& path)
{
    return MboxStore::open(path);
}

MboxStore::MboxStore(UniqueFd rootFd, QString identity, QString rootName, QByteArray singleFile)
    : m_rootFd(std::move(rootFd))
    , m_identity(std::move(identity))
    , m_rootName(std::move(rootName))
    , m_singleFile(std::move(singleFile))
{
}

QString MboxStore::identity()
{
    return m_identity;
}

void MboxStore::scanDirectory(int directoryFd, const std::vector<QByteArray>& components, std::size_t parentIndex,
                              int depth, std::vector<FolderNode>& nodes)
{
    struct Candidate
    {
        QString name;
        QByteArray native;
        bool file = false;
        std::vector<QByteArray> subdirectories; // NAME.sbd, or NAME itself when it is a plain directory
    };
    std::map<QByteArray, Candidate> byName;
    for (const QByteArray& name : directoryNames(directoryFd)) {
        struct stat info = {};
        if (isHelperFile(name) || ::fstatat(directoryFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
            continue; // symbolic links included: the store never follows one
        }
        if (S_ISREG(info.st_mode) && isMboxAt(directoryFd, name.constData())) {
            byName[name].file = true;
        } else if (S_ISDIR(info.st_mode)) {
            const QByteArray stem = name.endsWith(".sbd") && name.size() > 4 ? name.left(name.size() - 4) : name;
            byName[stem].subdirectories.push_back(name);
        }
    }
    std::vector<Candidate> candidates;
    for (auto& [native, candidate] : byName) {
        candidate.native = native;
        candidate.name = QFile::decodeName(native);
        candidates.push_back(std::move(candidate));
    }
    std::sort(candidates.begin(), candidates.end(),
              [](const Candidate& a, const Candidate& b) { return lessByName(a.name, b.name); });
    for (const Candidate& candidate : candidates) {
        FolderNode node;
        node.directory = components;
        node.fileName = candidate.file ? candidate.native : QByteArray();
        node.relativePath = joined(components, candidate.native);
        node.name = candidate.name;
        nodes.push_back(std::move(node));
        const std::size_t index = nodes.size() - 1;
        nodes[index].parent = static_cast<OEId>(parentIndex); // an index until identifiers are given
        if (depth < kMaxFolderDepth) {
            for (const QByteArray& sub : candidate.subdirectories) {
                UniqueFd fd(::openat(directoryFd, sub.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (fd.valid()) {
                    std::vector<QByteArray> below = components;
                    below.push_back(sub);
                    scanDirectory(fd.get(), below, index, depth + 1, nodes);
                }
            }
        }
        // A directory that holds no mbox anywhere below is no folder.
        if (!candidate.file && nodes.size() == index + 1) {
            nodes.pop_back();
        }
    }
}

void MboxStore::rescan()
{
    std::vector<FolderNode> nodes;
    FolderNode root;
    root.name = m_rootName;
    root.fileName = m_singleFile;
    root.relativePath = m_singleFile;
    nodes.push_back(std::move(root));
    if (m_singleFile.isEmpty()) {
        scanDirectory(m_rootFd.get(), {}, 0, 0, nodes);
    }
    // Identifiers from the folders' paths: stable over restarts and over every rewrite of the files.
    std::vector<FolderIds::Key> keys;
    keys.reserve(nodes.size());
    for (const FolderNode& folder : nodes) {
        keys.emplace_back(0,
                          static_cast<ino_t>(MboxDigest::of(folder.relativePath.constData(),
                                                            static_cast<std::size_t>(folder.relativePath.size()))));
    }
    m_folderIds.assign(keys);
    std::map<OEId, FolderNode> folders;
    std::vector<OEId> ids;
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        ids.push_back(m_folderIds.idOf(keys[i]));
    }
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        FolderNode node = std::move(nodes[i]);
        node.parent = i == 0 ? 0 : ids[static_cast<std::size_t>(node.parent)];
        node.children.clear();
        folders[ids[i]] = std::move(node);
    }
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        folders[folders[ids[i]].parent].children.push_back(ids[i]); // in name order, as scanned
    }
    m_rootId = ids[0];
    m_folders = std::move(folders);
}

const MboxStore::FolderNode& MboxStore::node(OEId folderId) const
{
    const auto it = m_folders.find(folderId);
    if (it == m_folders.end()) {
        throw StoreError("No such folder");
    }
    return it->second;
}

QByteArray MboxStore::shownPath(const FolderNode& folder) const
{
    const QByteArray root = QFile::encodeName(m_identity);
    if (!m_singleFile.isEmpty()) {
        return root;
    }
    return folder.relativePath.isEmpty() ? root : root + '/' + folder.relativePath;
}

UniqueFd MboxStore::openFolderDirectory(const FolderNode& folder) const
{
    return openDirectoryBelow(m_rootFd.get(), folder.directory, shownPath(folder));
}

UniqueFd MboxStore::openFolderFile(const FolderNode& folder, struct stat& info) const
{
    const UniqueFd directory = openFolderDirectory(folder);
    refuseUnfinishedRewrite(directory.get(), folder);
    return openRegularFileAt(directory.get(), folder.fileName, O_RDONLY, shownPath(folder), &info);
}

void MboxStore::refuseUnfinishedRewrite(int directoryFd, const FolderNode& folder) const
{
    // A removal that stopped while it copied its new content into the mbox (a crash, a power cut) left the mbox
    // perhaps half written and the whole new content in the recovery file: neither is searched nor rewritten until
    // the user has put the right one in place.
    const QByteArray recovery = folder.fileName + kRecoverySuffix;
    struct stat info = {};
    if (::fstatat(directoryFd, recovery.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
        const QByteArray path = shownPath(folder);
        throw StoreError("an earlier removal stopped while it rewrote " + path.toStdString() + "; "
                         + (path + kRecoverySuffix).toStdString()
                         + " holds the mbox as that removal left it. Compare the two, keep the right one as "
                         + path.toStdString() + " and delete the other, then search again");
    }
}

OEFolderPtr MboxStore::folderHandle(OEId folderId)
{
    if (m_folders.count(folderId) == 0) {
        return nullptr;
    }
    return std::make_shared<MboxFolder>(shared_from_this(), folderId);
}

OEFolderPtr MboxStore::GetFirstFolder()
{
    rescan();
    return folderHandle(m_rootId);
}

OEFolderPtr MboxStore::GetFolder(OEId folderId)
{
    if (m_folders.count(folderId) == 0) {
        rescan(); // a folder made since the last look
    }
    return folderHandle(folderId);
}

QString MboxStore::folderName(OEId folderId) const
{
    return node(folderId).name;
}

std::vector<OEId> MboxStore::childIds(OEId folderId) const
{
    return node(folderId).children;
}

OEId MboxStore::messageIdFor(OEId folderId, const MboxEntry& entry)
{
    const auto key = std::make_tuple(folderId, entry.start, entry.digest);
    const auto it = m_messageIds.find(key);
    if (it != m_messageIds.end()) {
        return it->second;
    }
    if (m_lastMessageId == std::numeric_limits<OEId>::max()) {
        throw StoreError("No message identifiers left in this session");
    }
    const OEId id = ++m_lastMessageId;
    m_messageIds.emplace(key, id);
    return id;
}

std::shared_ptr<const MboxSnapshot> MboxStore::snapshot(OEId folderId, const ScanPump& pump)
{
    const FolderNode& folder = node(folderId);
    if (folder.fileName.isEmpty()) {
        return std::make_shared<MboxSnapshot>(); // a folder that only holds subfolders
    }
    const QByteArray path = shownPath(folder);
    struct stat info = {};
    auto fd = std::make_shared<UniqueFd>(openFolderFile(folder, info));
    std::shared_ptr<MboxSnapshot>& cached = m_snapshots[folderId];
    if (!cached || !sameVersion(cached->info, info)) {
        auto fresh = std::make_shared<MboxSnapshot>();
        std::optional<MboxScan> scanned = takeScanAhead(folderId, info, pump);
        // Another program may be writing: read until one scan saw the file as its status describes it.
        for (int attempt = 0; !scanned; ++attempt) {
            MboxScan scan = scanMboxFile(fd->get(), kMaxMboxLineLength, pump, kKeptHeadsBudget);
            struct stat after = {};
            if (::fstat(fd->get(), &after) != 0) {
                throw StoreError("Cannot read the status of " + describeErrno(path, errno));
            }
            if (scan.size == after.st_size && sameVersion(after, info)) {
                scanned = std::move(scan);
                break;
            }
            if (attempt == 3) {
                throw StoreError("The mbox kept changing while it was read: " + path.toStdString());
            }
            info = after;
        }
        fresh->entries = std::move(scanned->entries);
        fresh->defect = scanned->defect;
        fresh->heads = std::move(scanned->heads);
        fresh->fd = fd;
        fresh->info = info;
        if (!fresh->defect) {
            fresh->ids.reserve(fresh->entries.size());
            m_messages.reserve(m_messages.size() + fresh->entries.size());
            for (std::size_t i = 0; i < fresh->entries.size(); ++i) {
                const OEId id = messageIdFor(folderId, fresh->entries[i]);
                fresh->ids.push_back(id);
                m_messages[id] = MessageRecord { folderId, fresh, i };
            }
        }
        if (fresh->heads) {
            // One folder's header blocks at a time: a search scans a folder and walks it before the next, and
            // counting every folder of a large store must not keep all of theirs.
            for (auto& [id, other] : m_snapshots) {
                if (other) {
                    other->heads.reset();
                }
            }
        }
        cached = std::move(fresh);
    }
    if (cached->defect) {
        throw StoreError(path.toStdString() + " is not a readable mbox (" + cached->defect->reason.toStdString()
                         + ", at byte " + std::to_string(cached->defect->offset) + "); it was skipped");
    }
    return cached;
}

void MboxStore::scanAhead(OEId folderId)
{
    const auto found = m_folders.find(folderId);
    if (found == m_folders.end() || found->second.fileName.isEmpty() || m_scansAhead.count(folderId) != 0) {
        return;
    }
    ScanAhead ahead;
    ahead.fd = std::make_shared<UniqueFd>(openFolderFile(found->second, ahead.info));
    const auto cached = m_snapshots.find(folderId);
    if (cached != m_snapshots.end() && cached->second && sameVersion(cached->second->info, ahead.info)) {
        return;
    }
    // The scan touches nothing but the file, through a descriptor of its own.
    ahead.scan = std::async(std::launch::async, [fd = ahead.fd] {
        return scanMboxFile(fd->get(), kMaxMboxLineLength, {}, kKeptHeadsBudget);
    });
    m_scansAhead.emplace(folderId, std::move(ahead));
}

std::optional<MboxScan> MboxStore::takeScanAhead(OEId folderId, const struct stat& info, const ScanPump& pump)
{
    const auto found = m_scansAhead.find(folderId);
    if (found == m_scansAhead.end()) {
        return std::nullopt;
    }
    ScanAhead ahead = std::move(found->second);
    m_scansAhead.erase(found);
    if (pump) {
        while (ahead.scan.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready) {
            pump();
        }
    }
    MboxScan scan;
    try {
        scan = ahead.scan.get();
    } catch (const std::exception&) {
        return std::nullopt; // scanned again, and whatever is wrong is reported then
    }
    // Unchanged from before the scan began until now, so the scan saw the file as it is.
    if (!sameVersion(ahead.info, info) || scan.size != info.st_size) {
        return std::nullopt;
    }
    return scan;
}

std::shared_ptr<const MboxHeads> MboxStore::takeHeads(OEId folderId, const std::shared_ptr<const MboxSnapshot>& walk)
{
    const auto it = m_snapshots.find(folderId);
    if (it == m_snapshots.end() || it->second != walk) {
        return nullptr;
    }
    it->second->headsInUse = it->second->heads;
    return std::exchange(it->second->heads, nullptr);
}

OEMessagePtr MboxStore::findMessage(OEId folderId, OEId messageId)
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end() || it->second.folder != folderId) {
        return nullptr;
    }
    return std::make_shared<MboxMessage>(shared_from_this(), folderId, messageId);
}

std::optional<std::size_t> MboxStore::placeInWalk(OEId messageId, const MboxSnapshot& walk) const
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end() || it->second.snapshot.get() != &walk) {
        return std::nullopt;
    }
    return it->second.index;
}

MboxPlace MboxStore::placeOf(OEId messageId) const
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end()) {
        throw StoreError("The message no longer exists");
    }
    const MessageRecord& record = it->second;
    // While the folder's walk holds the scan's header blocks, a message it has passed (the first of a group) is
    // read from them too.
    return { record.snapshot->fd, record.snapshot->info, record.entry(), shownPath(node(record.folder)),
             record.snapshot->headsInUse.lock() };
}

QByteArray MboxStore::messageBytes(OEId messageId)
{
    return readMboxMessage(placeOf(messageId));
}

std::optional<QByteArray> MboxStore::messageHead(OEId messageId)
{
    return readMboxMessageHead(placeOf(messageId));
}

QByteArray MboxStore::folderPath(OEId folderId) const
{
    return shownPath(node(folderId));
}

std::optional<QByteArray> readMboxMessageHead(const MboxPlace& place)
{
    const MboxEntry& entry = place.entry;
    // The scan saw where the header block ends; a quoted line may need undoing, and a message too large to read is
    // refused whole.
    if (entry.headerEnd <= entry.contentStart || entry.quotedLines || entry.size() > kMaxMessageBytes) {
        return std::nullopt;
    }
    const qint64 length = entry.headerEnd - entry.contentStart;
    // The scan's own copy is the bytes it saw; a block read now must be checked against them, as the file may have
    // been written since.
    const bool kept = place.heads && entry.headAt >= 0 && entry.headAt + length <= place.heads->capacity();
    QByteArray head = kept ? QByteArray(place.heads->data() + entry.headAt, length)
                           : readRange(place.fd->get(), entry.contentStart, entry.headerEnd, place.path);
    if (!kept && MboxDigest::of(head.constData(), static_cast<std::size_t>(head.size())) != entry.headDigest) {
        return std::nullopt;
    }
    // The reader's rule must end the block at the same byte: it does not take every blank line the scan does.
    if (headerBlockEnd({ head.constData(), static_cast<std::size_t>(head.size()) }, entry.headerEnd == entry.end)
        != head.size()) {
        return std::nullopt;
    }
    return head;
}

QByteArray readMboxMessage(const MboxPlace& place)
{
    const MboxEntry& entry = place.entry;
    if (entry.size() > kMaxMessageBytes) {
        throw StoreError("The message at byte " + std::to_string(entry.start) + " of " + place.path.toStdString()
                         + " is too large to read (" + std::to_string(entry.size()) + " bytes)");
    }
    const QByteArray bytes = readRange(place.fd->get(), entry.contentStart, entry.end, place.path);
    // The bytes must be those the scan saw: a file may be written in place by a program that ignores locks. The
    // digest costs less than asking the file system whether the file changed.
    if (MboxDigest::of(bytes.constData(), static_cast<std::size_t>(bytes.size())) != entry.digest) {
        throw StoreError("The message at byte " + std::to_string(entry.start) + " of " + place.path.toStdString()
                         + " changed since the mbox was read");
    }
    return entry.quotedLines ? unquoteFromLines(bytes) : bytes;
}

std::int32_t MboxStore::messageSize(OEId messageId) const
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end()) {
        throw StoreError("The message no longer exists");
    }
    return static_cast<std::int32_t>(
        std::min<qint64>(it->second.entry().size(), std::numeric_limits<std::int32_t>::max()));
}

QDateTime MboxStore::messageCreated(OEId messageId) const
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end()) {
        throw StoreError("The message no longer exists");
    }
    const MboxEntry& entry = it->second.entry();
    return entry.delivered.isValid() ? entry.delivered : modificationTime(it->second.snapshot->info);
}

QDateTime MboxStore::messageModified(OEId messageId) const
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end()) {
        throw StoreError("The message no longer exists");
    }
    return modificationTime(it->second.snapshot->info);
}

bool MboxStore::stillPresent(OEId messageId)
{
    const auto it = m_messages.find(messageId);
    if (it == m_messages.end() || m_folders.count(it->second.folder) == 0) {
        return false;
    }
    const MessageRecord& record = it->second;
    const FolderNode& folder = node(record.folder);
    try {
        struct stat info = {};
        const UniqueFd fd = openFolderFile(folder, info);
        // Its bytes at its place, whatever else changed (mail appended, flags rewritten by another program):
        // size and time alone can stay the same through an edit in place.
        if (info.st_size < record.entry().end) {
            return false;
        }
        const QByteArray separator
            = readRange(fd.get(), record.entry().start, record.entry().start + 5, shownPath(folder));
        const QByteArray bytes
            = readRange(fd.get(), record.entry().contentStart, record.entry().end, shownPath(folder));
        return separator == "From "
            && MboxDigest::of(bytes.constData(), static_cast<std::size_t>(bytes.size())) == record.entry().digest;
    } catch (const StoreError&) {
        return false;
    }
}

std::optional<QString> MboxStore::messagePath(OEId messageId)
{
    const auto it = m_messages.find(messageId);
    const auto folder = it == m_messages.end() ? m_folders.end() : m_folders.find(it->second.folder);
    if (folder == m_folders.end()) {
        return std::nullopt;
    }
    return QFile::decodeName(folder->second.relativePath) + QLatin1Char('#')
        + QString::number(it->second.entry().start);
}

std::unique_ptr<RemovalLock> MboxStore::LockForRemoval()
{
    return lockNestedStore(m_identity, [this] { return lockRoot(); });
}

std::unique_ptr<RemovalLock> MboxStore::lockRoot()
{
    auto state = std::make_shared<LockState>();
    if (m_singleFile.isEmpty()) {
        state->fd = UniqueFd(::openat(m_rootFd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    } else {
        state->fd = UniqueFd(
            ::openat(m_rootFd.get(), m_singleFile.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    }
    if (!state->fd.valid() || ::fstat(state->fd.get(), &state->info) != 0) {
        throw StoreError("Cannot open the store to lock it: " + describeErrno(QFile::encodeName(m_identity), errno));
    }
    if (::flock(state->fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            throw StoreError(removalRunningText().toStdString());
        }
        throw StoreError("Cannot lock the store: " + describeErrno(QFile::encodeName(m_identity), errno));
    }
    m_removalLock = state;
    return std::make_unique<MboxRemovalLock>(state);
}

std::vector<RemovalOutcome> MboxStore::removeMessages(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag,
                                                      RemovalContext& context)
{
    std::vector<RemovalOutcome> outcomes;
    outcomes.reserve(plan.size());
    for (const PlannedRemoval& planned : plan) {
        outcomes.push_back({ planned.id, RemovalOutcome::State::NotTried, {} });
    }
    // One rewrite takes every message: Cancel is heard before it starts, not in the middle.
    if (context.stop()) {
        return outcomes;
    }
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (context.stillWanted(plan[i].id)) {
            outcomes[i].state = RemovalOutcome::State::Failed;
        }
    }
    try {
        removeFromFile(folderId, plan, flag, context, outcomes);
    } catch (const std::exception& error) {
        for (RemovalOutcome& outcome : outcomes) {
            if (outcome.state != RemovalOutcome::State::Removed && outcome.reason.isEmpty()) {
                outcome.reason = QString::fromUtf8(error.what());
            }
        }
    }
    return outcomes;
}

void MboxStore::removeFromFile(OEId folderId, const std::vector<PlannedRemoval>& plan, int flag,
                               RemovalContext& context, std::vector<RemovalOutcome>& outcomes)
{
    const auto folderIt = m_folders.find(folderId);
    if (folderIt == m_folders.end() || folderIt->second.fileName.isEmpty()) {
        throw StoreError("the folder no longer exists");
    }
    const FolderNode folder = folderIt->second;
    const QByteArray path = shownPath(folder);
    const bool inTrash = folder.fileName == kTrashName && (m_singleFile.isEmpty() ? folder.directory.empty() : true);

    std::vector<std::size_t> wanted; // indexes into the plan
    for (std::size_t i = 0; i < plan.size(); ++i) {
        if (outcomes[i].state == RemovalOutcome::State::NotTried) {
            continue; // unticked meanwhile
        }
        const auto it = m_messages.find(plan[i].id);
        if (it == m_messages.end() || it->second.folder != folderId) {
            outcomes[i].reason = QStringLiteral("the message no longer exists");
        } else if (flag == 0 && inTrash) {
            outcomes[i].reason = QStringLiteral("the message is in Trash already");
        } else {
            wanted.push_back(i);
        }
    }
    if (wanted.empty()) {
        return;
    }
    const auto cachedIt = m_snapshots.find(folderId);
    if (cachedIt == m_snapshots.end() || !cachedIt->second) {
        throw StoreError("the mbox was not searched; search again");
    }
    const std::shared_ptr<MboxSnapshot> cached = cachedIt->second;
    if (cached->defect) {
        throw StoreError("the mbox is malformed (" + cached->defect->reason.toStdString() + "); it is never rewritten");
    }

    const UniqueFd directory = openFolderDirectory(folder);
    refuseUnfinishedRewrite(directory.get(), folder);
    struct stat info = {};
    const UniqueFd fd = openRegularFileAt(directory.get(), folder.fileName, O_RDWR, path, &info);
    const std::shared_ptr<LockState> storeLock = m_removalLock.lock();
    const MboxLock lock(directory.get(), folder.fileName, fd.get(), path,
                        storeLock && !m_singleFile.isEmpty() && sameFile(storeLock->info, info));
    const std::string changed = "the mbox changed since the search; search again";
    if (!sameVersion(info, cached->info)) {
        throw StoreError(changed);
    }
    // Size and time can stay the same through a change; the bytes of every message cannot.
    const MboxScan now = scanMboxFile(fd.get());
    if (now.defect) {
        throw StoreError("the mbox is malformed (" + now.defect->reason.toStdString() + "); it is never rewritten");
    }
    bool same = now.size == info.st_size && now.entries.size() == cached->entries.size();
    for (std::size_t i = 0; same && i < now.entries.size(); ++i) {
        same = now.entries[i].sameBytes(cached->entries[i]);
    }
    if (!same) {
        throw StoreError(changed);
    }

    std::map<qint64, std::size_t> indexByStart;
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        indexByStart[now.entries[i].start] = i;
    }
    std::vector<bool> keep(now.entries.size(), true);
    std::vector<std::pair<std::size_t, std::size_t>> marked; // (index into the plan, index into the file)
    for (const std::size_t i : wanted) {
        const OEId id = plan[i].id;
        const MboxEntry& entry = m_messages.at(id).entry();
        const auto at = indexByStart.find(entry.start);
        if (at == indexByStart.end() || !now.entries[at->second].sameBytes(entry) || cached->ids[at->second] != id) {
            outcomes[i].reason = QString::fromStdString(changed);
            continue;
        }
        if (!keep[at->second]) {
            outcomes[i].reason = QStringLiteral("the message was asked for twice");
            continue;
        }
        keep[at->second] = false;
        marked.emplace_back(i, at->second);
    }
    // Each message goes only while a kept copy of its group lives: one in this file is checked against the bytes the
    // rewrite keeps (the file is the one searched, byte for byte), one elsewhere is asked now, under this file's
    // locks, right before the rewrite.
    const auto keptInFile = [&](OEId keptId) {
        const auto record = m_messages.find(keptId);
        if (record == m_messages.end() || record->second.folder != folderId) {
            return false;
        }
        const auto at = indexByStart.find(record->second.entry().start);
        return at != indexByStart.end() && keep[at->second] && cached->ids[at->second] == keptId
            && now.entries[at->second].sameBytes(record->second.entry());
    };
    std::vector<std::size_t> taken; // indexes into the plan that this rewrite removes
    std::vector<MboxEntry> removed;
    std::vector<std::size_t> orphaned; // places in the file of messages whose kept copies are gone
    for (const auto& [i, at] : marked) {
        bool lives = plan[i].kept.empty();
        for (const MessageRef& ref : plan[i].kept) {
            if (ref.folder == folderId ? ref.message != plan[i].id && keptInFile(ref.message)
                                       : context.keptElsewhere(ref)) {
                lives = true;
                break;
            }
        }
        if (!lives) {
            outcomes[i].state = RemovalOutcome::State::Kept;
            outcomes[i].reason = keptCopyGoneText();
            orphaned.push_back(at);
            continue;
        }
        removed.push_back(now.entries[at]);
        taken.push_back(i);
    }
    for (const std::size_t at : orphaned) {
        keep[at] = true;
    }
    if (taken.empty()) {
        return;
    }

    // The new content is written beside the mbox and read back first: the recovery file. Then, still under every
    // lock, it is copied over the mbox from the first byte that changes and the mbox is cut to its new length. The
    // mbox keeps its inode, mode and owner, so a mail program that waits on one of its locks goes on with the live
    // file and appends after our content, never to a file we unlinked.
    RewrittenMbox rewritten
        = writeKeptMessages(directory.get(), folder.fileName, fd.get(), info, now.entries, keep, path);
    bool copying = false;
    try {
        struct stat still = {};
        if (::fstat(fd.get(), &still) != 0 || !sameVersion(still, info)) {
            throw StoreError("the mbox changed while it was rewritten; nothing was removed");
        }
        // Into Trash first: a crash in between leaves a message in both places, never in neither.
        if (flag == 0) {
            moveToTrash(path, fd.get(), removed);
        }
        if (::fstat(fd.get(), &still) != 0 || !sameVersion(still, info)) {
            throw StoreError("the mbox changed while it was rewritten; nothing was removed");
        }
        struct stat written = {};
        ::fstat(rewritten.fd.get(), &written);
        const qint64 firstChanged = removed.front().start; // every byte before the first removed message stays
        copying = true;
        if (::lseek(fd.get(), firstChanged, SEEK_SET) != firstChanged) {
            throw StoreError("Cannot write the mbox: " + describeErrno(path, errno));
        }
        copyRange(rewritten.fd.get(), firstChanged, written.st_size, fd.get(), path);
        if (::ftruncate(fd.get(), written.st_size) != 0 || ::fsync(fd.get()) != 0) {
            throw StoreError("Cannot write the mbox: " + describeErrno(path, errno));
        }
    } catch (const std::exception& error) {
        if (!copying) {
            discardFile(directory.get(), rewritten.tempName);
            throw;
        }
        // Part of the new content may be in the mbox: the recovery file beside it holds all of it, and stays.
        throw StoreError(std::string(error.what()) + "; the mbox may be incomplete: "
                         + (path + "'s whole new content is in " + rewritten.tempName).toStdString()
                         + ", which replaces it once nothing else writes to the folder");
    }
    // Only now that the mbox itself is on disk is the recovery file no longer needed.
    discardFile(directory.get(), rewritten.tempName);
    // Thunderbird's summary describes the old file: set aside, it is rebuilt from the mbox when next opened.
    renameAside(directory.get(), folder.fileName + kSummarySuffix, kSummaryAside);

    struct stat newInfo = {};
    ::fstat(fd.get(), &newInfo);

    // The kept messages are where the rewrite put them; the removed ones are gone for good.
    auto fresh = std::make_shared<MboxSnapshot>();
    fresh->fd = std::make_shared<UniqueFd>(::dup(fd.get()));
    fresh->info = newInfo;
    fresh->entries = std::move(rewritten.entries);
    std::size_t next = 0;
    for (std::size_t i = 0; i < now.entries.size(); ++i) {
        const OEId id = cached->ids[i];
        m_messageIds.erase(std::make_tuple(folderId, now.entries[i].start, now.entries[i].digest));
        if (!keep[i]) {
            m_messages.erase(id);
            continue;
        }
        const std::size_t at = next++;
        const MboxEntry& moved = fresh->entries[at];
        m_messageIds[std::make_tuple(folderId, moved.start, moved.digest)] = id;
        fresh->ids.push_back(id);
        const auto record = m_messages.find(id);
        if (record != m_messages.end()) {
            record->second = MessageRecord { folderId, fresh, at };
        }
    }
    m_snapshots[folderId] = fresh;
    for (const std::size_t i : taken) {
        outcomes[i].state = RemovalOutcome::State::Removed;
        outcomes[i].reason.clear();
    }
}

void MboxStore::moveToTrash(const QByteArray& sourcePath, int sourceFd, const std::vector<MboxEntry>& messages)
{
    // The Trash mbox at the top of the store (beside the mbox when the store is one file); made when missing.
    QByteArray name = kTrashName;
    if (m_singleFile.isEmpty()) {
        for (const OEId child : node(m_rootId).children) {
            const FolderNode& top = m_folders.at(child);
            if (!top.fileName.isEmpty() && top.name.compare(QLatin1String(kTrashName), Qt::CaseInsensitive) == 0) {
                name = top.fileName;
                break;
            }
        }
    }
    const QByteArray path
        = QFile::encodeName(m_singleFile.isEmpty() ? m_identity : QFileInfo(m_identity).absolutePath()) + '/' + name;
    UniqueFd trash(::openat(m_rootFd.get(), name.constData(),
                            O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600));
    if (!trash.valid()) {
        if (errno == ELOOP) {
            throw StoreError("Refusing to follow a symbolic link: " + path.toStdString());
        }
        throw StoreError("Cannot open the Trash mbox " + describeErrno(path, errno));
    }
    struct stat info = {};
    if (::fstat(trash.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        throw StoreError("The Trash mbox is not a regular file: " + path.toStdString());
    }
    const MboxLock lock(m_rootFd.get(), name, trash.get(), path, false);
    appendMessages(trash.get(), path, sourceFd, messages, sourcePath);
}

} // namespace velmora
