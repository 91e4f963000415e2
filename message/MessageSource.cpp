#include "MessageSource.h"

#include "MessageFileReader.h"

#include "GMimeParsing.h"
#include "GObjectPtr.h"

#include <gmime/gmime.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace velmora::reading {

MessageFile::MessageFile(const QByteArray& native)
    : MessageFile(AT_FDCWD, native.constData(), native)
{
}

MessageFile::MessageFile(int directoryFd, const char* name, const QByteArray& native)
{
    // O_NONBLOCK: opening a FIFO planted in place of a message must not wait for a writer.
    m_fd = ::openat(directoryFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (m_fd < 0) {
        const int error = errno;
        if (error == ELOOP) {
            throw MessageError("The message file is a symbolic link: " + native.toStdString());
        }
        throw MessageError("Cannot open the message file " + native.toStdString() + ": " + std::strerror(error));
    }
    if (::fstat(m_fd, &m_stat) != 0 || !S_ISREG(m_stat.st_mode)) {
        ::close(m_fd);
        throw MessageError("Not a regular file: " + native.toStdString());
    }
}

MessageFile::~MessageFile()
{
    ::close(m_fd);
}

QDateTime MessageFile::modified() const
{
    return QDateTime::fromMSecsSinceEpoch(qint64(m_stat.st_mtim.tv_sec) * 1000 + m_stat.st_mtim.tv_nsec / 1000000,
                                          Qt::UTC);
}

qint64 MessageFile::readAt(char* into, qint64 length, qint64 offset) const
{
    while (true) {
        const ssize_t n = ::pread(m_fd, into, static_cast<std::size_t>(length), static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw MessageError(std::string("Cannot read the message file: ") + std::strerror(errno));
        }
        return n;
    }
}

qint64 MessageBytes::readAt(char* into, qint64 length, qint64 offset) const
{
    const qint64 n = std::clamp<qint64>(m_bytes.size() - offset, 0, length);
    if (n > 0) {
        std::memcpy(into, m_bytes.constData() + offset, static_cast<std::size_t>(n));
    }
    return n;
}

namespace {

    // Where the header block ends, when a line of `data` from the one at `from` on ends it: the first empty line
    // (LF or CR LF), or a line break that opens the message. -1 when none does within `size` bytes.
    qsizetype blankLineEnd(const char* data, qsizetype from, qsizetype size)
    {
        for (qsizetype i = from; i < size; ++i) {
            const auto* newline = static_cast<const char*>(std::memchr(data + i, '\n', std::size_t(size - i)));
            if (!newline) {
                return -1;
            }
            i = newline - data;
            const bool lf = i + 1 < size && data[i + 1] == '\n';
            const bool crlf = i + 2 < size && data[i + 1] == '\r' && data[i + 2] == '\n';
            if (i == 0 || lf || crlf) {
                return i + (crlf ? 3 : lf ? 2 : 1);
            }
        }
        return -1;
    }

} // namespace

HeaderBlock readHeaderBlock(const MessageSource& source)
{
    HeaderBlock block;
    if (source.inMemory()) {
        // Only the block is copied, not a chunk of the message around it.
        const std::string_view all = source.wholeBytes();
        const auto size = std::min<qsizetype>(qsizetype(all.size()), kMaxHeaderBytes);
        const qsizetype end = blankLineEnd(all.data(), 0, size);
        block.ended = end >= 0;
        block.wholeFile = !block.ended && qsizetype(all.size()) < kMaxHeaderBytes;
        block.bytes = QByteArray(all.data(), block.ended ? end : size);
        return block;
    }
    qint64 offset = 0;
    while (block.bytes.size() < kMaxHeaderBytes) {
        const qsizetype old = block.bytes.size();
        block.bytes.resize(old + kReadChunk);
        const qint64 n = source.readAt(block.bytes.data() + old, kReadChunk, offset);
        block.bytes.resize(old + n);
        if (n == 0) {
            block.wholeFile = true;
            return block;
        }
        offset += n;
        // A break at the end of the previous chunk is looked at again, now that the bytes after it are known.
        const qsizetype end
            = blankLineEnd(block.bytes.constData(), std::max<qsizetype>(0, old - 2), block.bytes.size());
        if (end >= 0) {
            block.bytes.truncate(end);
            block.ended = true;
            return block;
        }
    }
    block.bytes.truncate(kMaxHeaderBytes);
    return block;
}

namespace {

    // The whole file in one read into a buffer this thread keeps, so that reading a message allocates nothing
    // (when the file shrank meanwhile: what is there). Valid until the thread's next read.
    std::string_view readWholeFile(const MessageFile& file)
    {
        thread_local std::vector<char> buffer;
        const auto size = static_cast<std::size_t>(file.size());
        if (buffer.size() < size) {
            buffer.resize(size);
        }
        std::size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(file.fd(), buffer.data() + done, size - done, static_cast<off_t>(done));
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                throw MessageError(std::string("Cannot read the message file: ") + std::strerror(errno));
            }
            if (n == 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        return { buffer.data(), done };
    }

} // namespace

std::string_view MessageFile::wholeBytes() const
{
    return readWholeFile(*this);
}

GObjectPtr<GMimeMessage> MessageFile::parseWhole() const
{
    const int fd = ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0) {
        throw MessageError(std::string("Cannot read the message file: ") + std::strerror(errno));
    }
    // The stream owns the duplicate descriptor. Parts keep offsets into it instead of copies of their content.
    GObjectPtr<GMimeStream> stream(g_mime_stream_fs_new(fd));
    return parseMessage(stream.get());
}

GObjectPtr<GMimeMessage> MessageBytes::parseWhole() const
{
    return parseBytes(wholeBytes());
}

} // namespace velmora::reading

namespace velmora {

// The rule of readHeaderBlock, on bytes that may stop short of the message's end.
qsizetype headerBlockEnd(std::string_view bytes, bool whole)
{
    const auto size = static_cast<qsizetype>(bytes.size());
    const qsizetype end = reading::blankLineEnd(bytes.data(), 0, size);
    if (whole) {
        return end >= 0 ? end : size;
    }
    // Bytes short of the message's end: the block may end at a break further on. Only a break that opens the
    // message can end it at the last byte or before a last CR, and where depends on the bytes that follow.
    const bool undecided = end < 0 || (end == 1 && (size == 1 || (size == 2 && bytes[1] == '\r')));
    return undecided ? -1 : end;
}

} // namespace velmora
