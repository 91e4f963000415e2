/*
 * POSIX helpers for the mbox store. They open directories and files relative to a descriptor
 * without following symbolic links, and compare stat results to tell whether a file is the same
 * one and unchanged. They also write, copy and read byte ranges, retrying on EINTR. Each failure
 * becomes a StoreError whose text names the shown path and the reason.
 */
#include "MboxFiles.h"

#include "store/OETypes.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {

std::string describeErrno(const QByteArray& path, int error)
{
    return path.toStdString() + ": " + std::strerror(error);
}

UniqueFd openDirectoryBelow(int rootFd, const std::vector<QByteArray>& components, const QByteArray& shownPath)
{
    // Works on a duplicate so that the loop can replace it with each opened component while rootFd
    // stays with the caller. An empty component list returns that duplicate of the root.
    UniqueFd current(::fcntl(rootFd, F_DUPFD_CLOEXEC, 0));
    if (!current.valid()) {
        throw StoreError("Cannot open " + describeErrno(shownPath, errno));
    }
    for (const QByteArray& component : components) {
        const int fd = ::openat(current.get(), component.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            // With O_NOFOLLOW and O_DIRECTORY, a symbolic link or a non-directory fails with one
            // of these two codes, so both get the refusal message instead of the errno text.
            if (error == ELOOP || error == ENOTDIR) {
                throw StoreError("Refusing to follow a symbolic link or non-folder on the way to "
                                 + shownPath.toStdString() + " (" + component.toStdString() + ")");
            }
            throw StoreError("Cannot open the folder " + describeErrno(shownPath, error));
        }
        current.reset(fd);
    }
    return current;
}

UniqueFd openRegularFileAt(int directoryFd, const QByteArray& name, int flags, const QByteArray& shownPath,
                           struct stat* info)
{
    // O_NONBLOCK stops the open from waiting on a FIFO that has no writer; the S_ISREG check below
    // then rejects it.
    UniqueFd fd(::openat(directoryFd, name.constData(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) {
        const int error = errno;
        if (error == ELOOP) {
            throw StoreError("Refusing to follow a symbolic link: " + shownPath.toStdString());
        }
        throw StoreError("Cannot open " + describeErrno(shownPath, error));
    }
    struct stat local = {};
    struct stat* target = info ? info : &local;
    if (::fstat(fd.get(), target) != 0) {
        throw StoreError("Cannot read the status of " + describeErrno(shownPath, errno));
    }
    if (!S_ISREG(target->st_mode)) {
        throw StoreError("Not a regular file: " + shownPath.toStdString());
    }
    return fd;
}

QDateTime modificationTime(const struct stat& info)
{
    // Nanoseconds are cut to whole milliseconds: 5 s plus 999999999 ns gives 5999 ms.
    return QDateTime::fromMSecsSinceEpoch(qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000, Qt::UTC);
}

bool sameFile(const struct stat& a, const struct stat& b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool sameVersion(const struct stat& a, const struct stat& b)
{
    // Comparing nanosecond times catches a rewrite that keeps the size within the same second,
    // where the filesystem records finer times.
    return sameFile(a, b) && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec
        && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

void writeAll(int fd, const char* data, std::size_t size, const QByteArray& shownPath)
{
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A write that returns 0 is treated as EIO rather than retried forever.
        if (n <= 0) {
            throw StoreError("Cannot write " + describeErrno(shownPath, n < 0 ? errno : EIO));
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

void copyRange(int source, qint64 from, qint64 to, int target, const QByteArray& shownPath)
{
    constexpr std::size_t kChunk = 1024 * 1024;
    std::vector<char> buffer(kChunk);
    while (from < to) {
        const auto wanted = static_cast<std::size_t>(std::min<qint64>(to - from, qint64(kChunk)));
        const ssize_t n = ::pread(source, buffer.data(), wanted, static_cast<off_t>(from));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Here n == 0 means the source ended before `to`.
        if (n <= 0) {
            throw StoreError("Cannot read " + describeErrno(shownPath, n < 0 ? errno : EIO));
        }
        writeAll(target, buffer.data(), static_cast<std::size_t>(n), shownPath);
        from += n;
    }
}

QByteArray readRange(int fd, qint64 from, qint64 to, const QByteArray& shownPath)
{
    // Sized once to the whole range; pread leaves the descriptor's position alone, and each call
    // continues at from + done.
    QByteArray bytes(static_cast<qsizetype>(to - from), Qt::Uninitialized);
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + done, static_cast<std::size_t>(bytes.size() - done),
                                  static_cast<off_t>(from + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            throw StoreError("Cannot read " + describeErrno(shownPath, errno));
        }
        if (n == 0) {
            throw StoreError("The mbox became shorter while it was read: " + shownPath.toStdString());
        }
        done += n;
    }
    return bytes;
}

} // namespace velmora
