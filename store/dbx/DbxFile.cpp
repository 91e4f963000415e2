#include "DbxFile.h"

#include "DbxLayout.h"
#include "message/MessageFileReader.h"
#include "platform/HeapPages.h"
#include "store/BatchedReads.h"

#include <QFile>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <unordered_set>

namespace velmora::dbx {
namespace {

    constexpr qint64 kFileTimeToUnixMs = 11644473600000LL;

    // A record is a header and a body of a few hundred bytes: one read takes both, most of the time.
    constexpr std::uint64_t kUsualRecord = 512;

    // Calls `readPart(from, to)` for parts of [0, count). A large folder's tens of thousands of records are read
    // by two threads, as the search cannot start on the folder before they are all known.
    template <typename ReadPart> void readEach(std::size_t count, ReadPart&& readPart)
    {
        constexpr std::size_t kRecordsForTwoThreads = 4096;
        if (count < kRecordsForTwoThreads || std::thread::hardware_concurrency() < 2) {
            readPart(0, count);
            return;
        }
        const std::size_t half = count / 2;
        std::exception_ptr failure;
        std::thread second([&] {
            adviseHugePagesForThisThread();
            try {
                readPart(half, count);
            } catch (...) {
                failure = std::current_exception();
            }
        });
        try {
            readPart(0, half);
        } catch (...) {
            second.join();
            throw;
        }
        second.join();
        if (failure) {
            std::rethrow_exception(failure);
        }
    }

} // namespace

FileIdentity FileIdentity::of(const struct stat& info)
{
    return { info.st_dev, info.st_ino, qint64(info.st_size),
             qint64(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec };
}

std::optional<FileIdentity> identityOf(const QByteArray& path)
{
    struct stat info = {};
    if (::lstat(path.constData(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity::of(info);
}

QDateTime fromFileTime(std::uint64_t fileTime)
{
    if (fileTime == 0) {
        return {};
    }
    const auto ms = qint64(fileTime / 10000) - kFileTimeToUnixMs;
    // Years 1900 to 3000; anything else is noise in a broken record.
    if (ms < -2208988800000LL || ms > 32503680000000LL) {
        return {};
    }
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

std::uint64_t toFileTime(const QDateTime& time)
{
    if (!time.isValid()) {
        return 0;
    }
    return std::uint64_t(time.toMSecsSinceEpoch() + kFileTimeToUnixMs) * 10000;
}

DbxFile::DbxFile(const QByteArray& path)
    : m_path(path)
{
    m_fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        const int error = errno;
        throw StoreError("Cannot open " + path.toStdString() + ": "
                         + (error == ELOOP ? std::string("it is a symbolic link") : std::strerror(error)));
    }
    struct stat info = {};
    if (::fstat(m_fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(m_fd);
        throw StoreError("Not a regular file: " + path.toStdString());
    }
    m_identity = FileIdentity::of(info);
    try {
        if (m_identity.size < kHeaderSize) {
            fail(QStringLiteral("shorter than a .dbx header"));
        }
        m_header = read(0, kHeaderSize, "header");
        if (readLe32(m_header.constData()) != kMagic) {
            fail(QStringLiteral("not a .dbx file"));
        }
        const std::uint32_t kind = readLe32(m_header.constData() + 4);
        if (kind == kFoldersFileKind) {
            m_kind = kFoldersKind;
        } else if (kind != kMessageFileKind) {
            fail(QStringLiteral("not a .dbx file of Outlook Express 5 or 6"));
        }
    } catch (...) {
        ::close(m_fd);
        throw;
    }
}

DbxFile::~DbxFile()
{
    ::close(m_fd);
}

void DbxFile::fail(const QString& what) const
{
    throw StoreError(QFile::decodeName(m_path).toStdString() + ": " + what.toStdString());
}

std::uint32_t DbxFile::header(std::uint32_t offset) const
{
    return offset + 4 <= kHeaderSize ? readLe32(m_header.constData() + offset) : 0;
}

bool DbxFile::unchanged() const
{
    struct stat info = {};
    return ::fstat(m_fd, &info) == 0 && FileIdentity::of(info) == m_identity;
}

bool DbxFile::inFile(std::uint64_t offset, std::uint64_t length) const
{
    return !(offset < kHeaderSize && offset != 0) && offset <= std::uint64_t(m_identity.size)
        && length <= std::uint64_t(m_identity.size) - offset;
}

void DbxFile::checkRange(std::uint64_t offset, std::uint64_t length, const char* what) const
{
    if (inFile(offset, length)) {
        return;
    }
    if (offset < kHeaderSize && offset != 0) {
        fail(QStringLiteral("a %1 points into the header").arg(QLatin1String(what)));
    }
    fail(QStringLiteral("a %1 at %2 lies past the end of the file").arg(QLatin1String(what)).arg(offset));
}

QByteArray DbxFile::read(std::uint64_t offset, std::uint64_t length, const char* what) const
{
    checkRange(offset, length, what);
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    readInto(bytes.data(), offset, length, what);
    return bytes;
}

void DbxFile::readInto(char* bytes, std::uint64_t offset, std::uint64_t length, const char* what) const
{
    checkRange(offset, length, what);
    std::uint64_t done = 0;
    while (done < length) {
        const ssize_t n = ::pread(m_fd, bytes + done, length - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            fail(QStringLiteral("cannot be read: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (n == 0) {
            fail(QStringLiteral("it was shortened while being read"));
        }
        done += std::uint64_t(n);
    }
}

std::vector<MessageRecord> DbxFile::records(int tree) const
{
    const std::vector<std::uint32_t> offsets = recordOffsets(tree);
    std::vector<MessageRecord> records(offsets.size());
    readEach(records.size(), [&](std::size_t from, std::size_t to) {
        for (std::size_t i = from; i < to; ++i) {
            records[i].offset = offsets[i];
            try {
                records[i].info = record(offsets[i]);
            } catch (const StoreError& error) {
                records[i].problem = QString::fromUtf8(error.what());
            }
        }
    });
    return records;
}

std::vector<ListedRecord> DbxFile::listedRecords(int tree) const
{
    const std::vector<std::uint32_t> offsets = recordOffsets(tree);
    std::vector<ListedRecord> records(offsets.size());
    readEach(records.size(), [&](std::size_t from, std::size_t to) {
        // The records' first bytes are read a batch at a time; one whose read came short is read again on its own,
        // which says why.
        constexpr std::size_t kBatch = 256;
        BatchedReads reads;
        std::vector<char> heads(kBatch * kUsualRecord);
        std::vector<ReadPiece> pieces(kBatch);
        std::array<std::size_t, kBatch> pieceOf {}; // a record's piece, or kBatch for one not read in the batch
        for (std::size_t at = from; at < to; at += kBatch) {
            const std::size_t count = std::min(kBatch, to - at);
            std::size_t wanted = 0;
            for (std::size_t i = 0; i < count; ++i) {
                const std::uint64_t length = recordHeadLength(offsets[at + i]);
                pieceOf[i] = kBatch;
                if (inFile(offsets[at + i], length)) {
                    pieceOf[i] = wanted;
                    pieces[wanted++] = { offsets[at + i], std::uint32_t(length), heads.data() + i * kUsualRecord, 0 };
                }
            }
            reads.read(m_fd, { pieces.data(), wanted });
            for (std::size_t i = 0; i < count; ++i) {
                ListedRecord& listed = records[at + i];
                listed.offset = offsets[at + i];
                const ReadPiece* piece = pieceOf[i] < wanted ? &pieces[pieceOf[i]] : nullptr;
                const char* head = piece && piece->result == std::int64_t(piece->length) ? piece->into : nullptr;
                try {
                    withRecord(
                        listed.offset,
                        [&listed](const IndexedInfo::View& view) {
                            listed.index = view.number(kMessageIndex);
                            listed.text = view.number(kMessageText);
                            listed.received = view.number64(kMessageReceived);
                            listed.sent = view.number64(kMessageSent);
                        },
                        head);
                } catch (const StoreError& error) {
                    listed.problem = QString::fromUtf8(error.what());
                }
            }
        }
    });
    return records;
}

std::vector<std::uint32_t> DbxFile::recordOffsets(int tree) const
{
    std::vector<std::uint32_t> found;
    const std::uint32_t root = header(kTreeRoot + 4 * std::uint32_t(tree));
    if (root == 0) {
        return found;
    }
    // Each node is visited once: a node met again is a loop. Within the file there can be no more nodes than
    // node-sized pieces, so the walk ends whatever the file holds.
    std::unordered_set<std::uint32_t> seen;
    const std::uint64_t maxNodes = std::uint64_t(m_identity.size) / kNodeSize + 1;
    struct Step
    {
        std::uint32_t node;
        int entry; // -1: the node's leftmost child is next
    };
    std::vector<Step> stack { { root, -1 } };
    std::vector<QByteArray> nodes;
    auto load = [&](std::uint32_t offset) {
        if (!seen.insert(offset).second || seen.size() > maxNodes) {
            fail(QStringLiteral("its message tree loops back on itself"));
        }
        QByteArray node = read(offset, kNodeSize, "tree node");
        if (readLe32(node.constData()) != offset) {
            fail(QStringLiteral("a tree node at %1 is not where its marker says").arg(offset));
        }
        if (std::uint8_t(node[17]) > kNodeEntries) {
            fail(QStringLiteral("a tree node at %1 claims more entries than it holds").arg(offset));
        }
        return node;
    };
    nodes.push_back(load(root));
    while (!stack.empty()) {
        Step& step = stack.back();
        const QByteArray& node = nodes.back();
        const int entries = std::uint8_t(node[17]);
        std::uint32_t child = 0;
        if (step.entry == -1) {
            child = readLe32(node.constData() + 8);
        } else if (step.entry < entries) {
            const char* entry = node.constData() + kNodeHeaderSize + 12 * step.entry;
            found.push_back(readLe32(entry));
            child = readLe32(entry + 4);
        } else {
            stack.pop_back();
            nodes.pop_back();
            continue;
        }
        ++step.entry;
        if (child != 0) {
            QByteArray loaded = load(child);
            stack.push_back({ child, -1 });
            nodes.push_back(std::move(loaded));
        }
    }
    return found;
}

std::uint64_t DbxFile::recordHeadLength(std::uint32_t offset) const
{
    const std::uint64_t fileSize = std::uint64_t(m_identity.size);
    const std::uint64_t first = offset < fileSize ? std::min(kUsualRecord, fileSize - offset) : 0;
    return std::max<std::uint64_t>(first, kInfoHeaderSize);
}

template <typename Use> void DbxFile::withRecord(std::uint32_t offset, Use&& use, const char* readAlready) const
{
    const std::uint64_t headLength = recordHeadLength(offset);
    std::array<char, kUsualRecord> head;
    if (readAlready != nullptr) {
        std::copy_n(readAlready, headLength, head.data());
    } else {
        readInto(head.data(), offset, headLength, "record");
    }
    if (readLe32(head.data()) != offset) {
        fail(QStringLiteral("the record at %1 is not where its marker says").arg(offset));
    }
    const std::uint32_t bodyLength = readLe32(head.data() + 4);
    const int count = std::uint8_t(head[10]);
    // Records are a few hundred bytes; a huge length is a broken one, not something to allocate.
    if (bodyLength > 1024 * 1024) {
        fail(QStringLiteral("the record at %1 claims %2 bytes").arg(offset).arg(bodyLength));
    }
    const bool inHead = kInfoHeaderSize + std::uint64_t(bodyLength) <= headLength;
    const QByteArray body = inHead ? QByteArray() : read(std::uint64_t(offset) + kInfoHeaderSize, bodyLength, "record");
    const std::optional<IndexedInfo::View> view
        = IndexedInfo::View::of(inHead ? head.data() + kInfoHeaderSize : body.constData(), bodyLength, count);
    if (!view) {
        fail(QStringLiteral("the record at %1 has fields outside it").arg(offset));
    }
    use(*view);
}

IndexedInfo DbxFile::record(std::uint32_t offset) const
{
    IndexedInfo info;
    withRecord(offset, [&info](const IndexedInfo::View& view) { info = IndexedInfo::of(view); });
    return info;
}

namespace {

    // The blocks a chain has passed. Most messages take a few dozen blocks, which a plain list holds without
    // allocating; a longer chain moves to a hash set.
    class VisitedBlocks
    {
    public:
        // False when `block` was passed before.
        bool insert(std::uint32_t block)
        {
            if (m_count < m_first.size()) {
                const auto end = m_first.begin() + static_cast<std::ptrdiff_t>(m_count);
                if (std::find(m_first.begin(), end, block) != end) {
                    return false;
                }
                m_first[m_count++] = block;
                return true;
            }
            if (m_rest.empty()) {
                m_rest.insert(m_first.begin(), m_first.end());
            }
            return m_rest.insert(block).second;
        }

    private:
        std::array<std::uint32_t, 64> m_first {};
        std::size_t m_count = 0;
        std::unordered_set<std::uint32_t> m_rest;
    };

    // Buffers a thread reads texts through, kept from one message to the next: fresh buffers for every message
    // are memory the system hands over page by page, each time.
    struct Scratch
    {
        QByteArray window;
        QByteArray text;
    };

    Scratch& scratch()
    {
        thread_local Scratch buffers;
        return buffers;
    }

    // One use of a scratch buffer: empty at the start, and emptied at the end, where a buffer that one huge message
    // made huge is not kept for the rest of the run.
    struct ScratchLease
    {
        explicit ScratchLease(QByteArray& buffer)
            : bytes(buffer)
        {
            bytes.resize(0);
        }
        ~ScratchLease()
        {
            constexpr qsizetype kKept = 2 * 1024 * 1024;
            if (bytes.capacity() > kKept) {
                bytes = QByteArray();
            } else {
                bytes.resize(0);
            }
        }
        ScratchLease(const ScratchLease&) = delete;
        ScratchLease& operator=(const ScratchLease&) = delete;

        QByteArray& bytes;
    };

    // Reads a block chain through a window of the file that grows as the chain goes on: a chain whose blocks lie
    // one after another (as a compacted file has them) costs a few reads instead of two per 512-byte block, and a
    // short text reads little past its end.
    class ChainWindow
    {
    public:
        // `first`: how much the first read takes.
        ChainWindow(int fd, std::uint64_t fileSize, std::uint64_t first, QByteArray& buffer)
            : m_fd(fd)
            , m_fileSize(fileSize)
            , m_buffer(buffer)
            , m_want(std::max<std::uint64_t>(first / 2, 1))
        {
        }

        // The bytes [offset, offset + length), which the caller has checked lie inside the file; nothing when
        // the file could not be read that far (it was shortened, or reading failed: errno says which).
        const char* bytes(std::uint64_t offset, std::uint64_t length)
        {
            if (offset >= m_start && offset + length <= m_start + m_size) {
                return m_buffer.data() + (offset - m_start);
            }
            m_want = std::min<std::uint64_t>(m_want * 2, kMaxWindow);
            const std::uint64_t size = std::min(std::max(length, m_want), m_fileSize - offset);
            if (std::uint64_t(m_buffer.size()) < size) {
                m_buffer.resize(qsizetype(size));
            }
            m_start = offset;
            m_size = 0;
            while (m_size < size) {
                const ssize_t n = ::pread(m_fd, m_buffer.data() + m_size, size - m_size, off_t(offset + m_size));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    break;
                }
                m_size += std::uint64_t(n);
            }
            if (m_size < length) {
                m_readError = m_size < size && errno != 0 ? errno : 0;
                return nullptr;
            }
            return m_buffer.data();
        }
        int readError() const { return m_readError; }

    private:
        static constexpr std::uint64_t kMaxWindow = 1024 * 1024;
        int m_fd;
        std::uint64_t m_fileSize;
        QByteArray& m_buffer;
        std::uint64_t m_start = 0;
        std::uint64_t m_size = 0;
        std::uint64_t m_want; // doubled before each read
        int m_readError = 0;
    };

} // namespace

template <typename Visit> void DbxFile::walkBlocks(std::uint32_t first, std::uint64_t firstRead, Visit&& visit) const
{
    const ScratchLease buffer(scratch().window);
    ChainWindow window(m_fd, std::uint64_t(m_identity.size), firstRead, buffer.bytes);
    auto bytes = [&](std::uint64_t offset, std::uint64_t length) {
        if (offset < kHeaderSize) {
            fail(QStringLiteral("a message block at %1 points into the header").arg(offset));
        }
        if (offset > std::uint64_t(m_identity.size) || length > std::uint64_t(m_identity.size) - offset) {
            fail(QStringLiteral("a message block at %1 lies past the end of the file").arg(offset));
        }
        errno = 0;
        const char* data = window.bytes(offset, length);
        if (data == nullptr) {
            if (window.readError() != 0) {
                fail(QStringLiteral("cannot be read: %1")
                         .arg(QString::fromLocal8Bit(std::strerror(window.readError()))));
            }
            fail(QStringLiteral("it was shortened while being read"));
        }
        return data;
    };
    // A chain cannot hold more blocks than fit in the file, so counting them ends any loop; the set of visited
    // blocks names the block where it closes.
    VisitedBlocks seen;
    for (std::uint32_t block = first; block != 0;) {
        if (!seen.insert(block)) {
            fail(QStringLiteral("the text of a message loops back on itself at %1").arg(block));
        }
        const char* head = bytes(block, kBlockHeaderSize);
        if (readLe32(head) != block) {
            fail(QStringLiteral("a message block at %1 is not where its marker says").arg(block));
        }
        const std::uint32_t room = readLe32(head + 4);
        const std::uint32_t used = readLe32(head + 8);
        const std::uint32_t next = readLe32(head + 12);
        if (used > room) {
            fail(QStringLiteral("a message block at %1 holds more than its room").arg(block));
        }
        if (std::uint64_t(block) + kBlockHeaderSize + room > std::uint64_t(m_identity.size)) {
            fail(QStringLiteral("a message block at %1 lies past the end of the file").arg(block));
        }
        if (!visit(bytes(std::uint64_t(block) + kBlockHeaderSize, used), used)) {
            return;
        }
        block = next;
    }
}

QByteArray DbxFile::text(std::uint32_t first, qint64 limit) const
{
    // Most texts fit in the first read; one that does not takes twice as much with each further read.
    constexpr std::uint64_t kFirstRead = 16 * 1024;
    const ScratchLease lease(scratch().text);
    QByteArray& text = lease.bytes;
    walkBlocks(first, kFirstRead, [&](const char* data, std::uint32_t used) {
        qsizetype take = qsizetype(used);
        if (limit >= 0 && text.size() + take > limit) {
            take = qsizetype(limit - text.size());
        }
        text.append(data, take);
        return limit < 0 || text.size() < limit;
    });
    return QByteArray(text.constData(), text.size());
}

std::optional<QByteArray> DbxFile::headerBlock(std::uint32_t first) const
{
    constexpr qsizetype kMaxHeaderBlock = 64 * 1024;
    constexpr std::uint64_t kFirstRead = 4096;
    const ScratchLease lease(scratch().text);
    QByteArray& text = lease.bytes;
    qsizetype end = -1;
    bool stopped = false;
    walkBlocks(first, kFirstRead, [&](const char* data, std::uint32_t used) {
        text.append(data, qsizetype(used));
        end = headerBlockEnd({ text.constData(), std::size_t(text.size()) }, false);
        stopped = end >= 0 || text.size() >= kMaxHeaderBlock;
        return !stopped;
    });
    if (!stopped) {
        end = headerBlockEnd({ text.constData(), std::size_t(text.size()) }, true); // the whole text
    }
    if (end < 0) {
        return std::nullopt;
    }
    return QByteArray(text.constData(), end);
}

qint64 DbxFile::textSize(std::uint32_t first) const
{
    constexpr std::uint64_t kFirstRead = 4096;
    qint64 size = 0;
    walkBlocks(first, kFirstRead, [&](const char*, std::uint32_t used) {
        size += used;
        return true;
    });
    return size;
}

} // namespace velmora::dbx
