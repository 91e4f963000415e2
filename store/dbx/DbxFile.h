#pragma once

#include "IndexedInfo.h"
#include "store/OETypes.h"

#include <QByteArray>
#include <QDateTime>

#include <sys/stat.h>

#include <memory>
#include <vector>

namespace velmora::dbx {

// What says a file is still the one that was read: where it lives, its size and its modification time.
struct FileIdentity
{
    dev_t device = 0;
    ino_t inode = 0;
    qint64 size = 0;
    qint64 modifiedNs = 0;

    static FileIdentity of(const struct stat& info);
    bool operator==(const FileIdentity&) const = default;
};

// The identity of the regular file at `path` (never through a symbolic link); nothing when there is none.
std::optional<FileIdentity> identityOf(const QByteArray& path);

// One message record found in the tree of a message file.
struct MessageRecord
{
    std::uint32_t offset = 0; // where the record is
    std::optional<IndexedInfo> info; // empty when the record itself is broken
    QString problem; // why, when it is broken
};

// What listing a folder takes from a message record: where it is and four of its numbers, or why it is broken.
struct ListedRecord
{
    std::uint32_t offset = 0;
    QString problem; // set when the record is broken
    std::optional<std::uint32_t> index;
    std::optional<std::uint32_t> text;
    std::optional<std::uint64_t> received;
    std::optional<std::uint64_t> sent;
};

// An open .dbx file, read with bounds checks on every object: a pointer outside the file, an object whose marker
// is not its own offset, a loop in the tree or in a block chain is a StoreError naming the file, never a read
// past the end or a walk that does not end. Reading needs nothing but the open descriptor, so it is safe from
// several threads at once.
class DbxFile
{
public:
    // Throws StoreError when the file cannot be opened or its header is not one of a .dbx file.
    explicit DbxFile(const QByteArray& path);
    ~DbxFile();
    DbxFile(const DbxFile&) = delete;
    DbxFile& operator=(const DbxFile&) = delete;

    const QByteArray& path() const { return m_path; }
    const FileIdentity& identity() const { return m_identity; }
    bool isFolders() const { return m_kind == kFoldersKind; }
    std::uint32_t header(std::uint32_t offset) const;

    // The records of tree `tree` (0 the first) in tree order. Throws StoreError when the tree is broken.
    std::vector<MessageRecord> records(int tree = 0) const;
    // The records of tree `tree` as listing a folder needs them, read without copying their fields.
    std::vector<ListedRecord> listedRecords(int tree = 0) const;
    // The record at `offset`; throws StoreError when it is broken.
    IndexedInfo record(std::uint32_t offset) const;
    // The text whose first block is at `first`. Throws StoreError when the chain is broken. `limit` stops early
    // (the result is then cut there).
    QByteArray text(std::uint32_t first, qint64 limit = -1) const;
    // The header block at the start of the text whose first block is at `first`, read only as far as it goes;
    // nothing when it does not end within the first 64 KiB. Throws StoreError when the chain is broken there.
    std::optional<QByteArray> headerBlock(std::uint32_t first) const;
    // The text's length, from the block headers alone.
    qint64 textSize(std::uint32_t first) const;
    // True when the file still is what was opened (size and modification time of the open descriptor).
    bool unchanged() const;

private:
    // The offsets of the records of tree `tree`, in tree order.
    std::vector<std::uint32_t> recordOffsets(int tree) const;
    // Calls `use` with a view of the record at `offset`; throws StoreError when it is broken. `readAlready`, when
    // given, holds the record's first recordHeadLength(offset) bytes.
    template <typename Use> void withRecord(std::uint32_t offset, Use&& use, const char* readAlready = nullptr) const;
    std::uint64_t recordHeadLength(std::uint32_t offset) const;
    bool inFile(std::uint64_t offset, std::uint64_t length) const;
    static constexpr std::uint32_t kFoldersKind = 1;
    QByteArray read(std::uint64_t offset, std::uint64_t length, const char* what) const;
    void checkRange(std::uint64_t offset, std::uint64_t length, const char* what) const;
    void readInto(char* bytes, std::uint64_t offset, std::uint64_t length, const char* what) const;
    [[noreturn]] void fail(const QString& what) const;
    // Calls `visit` with each block's bytes in chain order, through a thread's buffer, reading `firstRead` bytes
    // first.
    template <typename Visit> void walkBlocks(std::uint32_t first, std::uint64_t firstRead, Visit&& visit) const;

    QByteArray m_path;
    int m_fd = -1;
    FileIdentity m_identity;
    QByteArray m_header;
    std::uint32_t m_kind = 0;
};

// Windows FILETIME (100 ns since 1601) to a time; invalid when zero or absurd.
QDateTime fromFileTime(std::uint64_t fileTime);
std::uint64_t toFileTime(const QDateTime& time);

} // namespace velmora::dbx
