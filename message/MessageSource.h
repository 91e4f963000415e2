#pragma once

#include "GObjectPtr.h"
#include "MessageError.h"

#include <QByteArray>
#include <QDateTime>

#include <string_view>
#include <sys/stat.h>

typedef struct _GMimeMessage GMimeMessage;

namespace velmora::reading {

// A header block longer than this is cut; real headers are a few kilobytes.
constexpr qsizetype kMaxHeaderBytes = 1024 * 1024;
constexpr qsizetype kReadChunk = 16 * 1024;
// Files up to this size are read with one call and parsed from memory: far fewer system calls than
// a file stream, which seeks before every small read.
// Up to the header limit, so that the whole header block is always within what is read.
constexpr qint64 kReadWholeLimit = kMaxHeaderBytes;

// Where a message's bytes come from: a file, read only as far as the fields need, or bytes already in memory.
// Both go through the same readers, so the same bytes give the same fields either way.
class MessageSource
{
public:
    virtual ~MessageSource() = default;
    virtual qint64 size() const = 0;
    virtual QDateTime modified() const { return {}; }
    // The open file's status, for a source that is a file.
    virtual const struct stat* fileInfo() const { return nullptr; }
    // Up to `length` bytes from `offset`; 0 at the end. Throws MessageError.
    virtual qint64 readAt(char* into, qint64 length, qint64 offset) const = 0;
    // All the bytes, valid until this thread's next read.
    virtual std::string_view wholeBytes() const = 0;
    // The bytes are in memory already: wholeBytes() copies and reads nothing.
    virtual bool inMemory() const { return false; }
    // GMime's message from all the bytes; null when they are no message.
    virtual GObjectPtr<GMimeMessage> parseWhole() const = 0;
};

class MessageFile : public MessageSource
{
public:
    explicit MessageFile(const QByteArray& native);
    // `name` relative to the directory `directoryFd`; `native` is its whole path, for messages. Throws MessageError.
    MessageFile(int directoryFd, const char* name, const QByteArray& native);
    ~MessageFile();
    MessageFile(const MessageFile&) = delete;
    MessageFile& operator=(const MessageFile&) = delete;

    int fd() const { return m_fd; }
    qint64 size() const override { return m_stat.st_size; }
    const struct stat* fileInfo() const override { return &m_stat; }
    QDateTime modified() const override;
    qint64 readAt(char* into, qint64 length, qint64 offset) const override;
    std::string_view wholeBytes() const override;
    GObjectPtr<GMimeMessage> parseWhole() const override;

private:
    int m_fd = -1;
    struct stat m_stat = {};
};

// Bytes some other store already holds (a message of an mbox or .dbx file, one fetched over IMAP).
class MessageBytes : public MessageSource
{
public:
    explicit MessageBytes(const QByteArray& bytes)
        : m_bytes(bytes)
    {
    }
    qint64 size() const override { return m_bytes.size(); }
    qint64 readAt(char* into, qint64 length, qint64 offset) const override;
    std::string_view wholeBytes() const override
    {
        return { m_bytes.constData(), static_cast<std::size_t>(m_bytes.size()) };
    }
    bool inMemory() const override { return true; }
    GObjectPtr<GMimeMessage> parseWhole() const override;

private:
    const QByteArray& m_bytes;
};

struct HeaderBlock
{
    QByteArray bytes;
    bool ended = false; // a blank line closes it
    bool wholeFile = false; // the file ends inside it
};

// The header block from the start of `source`, read in chunks only as far as its end.
HeaderBlock readHeaderBlock(const MessageSource& source);

} // namespace velmora::reading
