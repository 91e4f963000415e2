/*
 * Opens directories below a store's root descriptor without following a symbolic link or leaving
 * the root, and renames files without replacing an existing one. openDirectoryBeneath refuses ".."
 * and absolute paths before anything else. It then tries openat2, where the kernel enforces both
 * rules, and when that call is unusable it falls back to one openat per name. Failures become
 * readable reasons through explain and reasonFor, and explain walks the path with fstatat to name
 * the first symbolic link on it. renameNoReplaceAt falls back from renameat2 to a hard link plus
 * unlink.
 */
#include "BeneathRoot.h"

#include <QList>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace velmora {
namespace {

    // O_NOFOLLOW makes a symbolic link as the last name fail instead of being followed, and
    // O_DIRECTORY makes a name that is not a directory fail with ENOTDIR.
    constexpr int kDirectoryFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

    // EXDEV here is also the wording openDirectoryBeneath uses itself for ".." and absolute paths,
    // not only the kernel's answer.
    QString reasonFor(int error, const QByteArray& relative)
    {
        const QString where = QString::fromLocal8Bit(relative);
        switch (error) {
        case ELOOP:
            return QStringLiteral("a symbolic link is on the way to %1; it is not followed").arg(where);
        case EXDEV:
            return QStringLiteral("%1 leads out of the store").arg(where);
        case ENOTDIR:
            return QStringLiteral("%1 is not a folder (or something on the way is not)").arg(where);
        default:
            return QStringLiteral("cannot open %1: %2").arg(where, QString::fromLocal8Bit(std::strerror(error)));
        }
    }

    // The reason for a failed open of `relative`: the first symbolic link on the way when there is one (the kernel
    // says ENOTDIR or ELOOP for it, depending on where it is).
    QString explain(int rootFd, const QByteArray& relative, int error)
    {
        // Only these two errors can come from a link; any other error is reported as it came.
        if (error == ENOTDIR || error == ELOOP) {
            QByteArray prefix;
            // Empty and "." names are skipped, so "a//./b" checks "a" and then "a/b".
            for (const QByteArray& name : relative.split('/')) {
                if (name.isEmpty() || name == ".") {
                    continue;
                }
                // The prefix grows one name per step: for "a/b/c" the names checked are "a", "a/b"
                // and "a/b/c".
                prefix += (prefix.isEmpty() ? "" : "/") + name;
                struct stat info = {};
                // A name that cannot be looked at ends the search, and the original error is
                // reported for the whole path.
                if (::fstatat(rootFd, prefix.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                    break;
                }
                if (S_ISLNK(info.st_mode)) {
                    return reasonFor(ELOOP, prefix);
                }
            }
        }
        return reasonFor(error, relative);
    }

#ifdef SYS_openat2
    // -1 with errno ENOSYS (old kernel) or EPERM (a sandbox that forbids the call) when it cannot be used.
    int openat2Beneath(int rootFd, const QByteArray& relative)
    {
        // Zeroed first, so every field not set here is zero.
        open_how how {};
        how.flags = static_cast<quint64>(kDirectoryFlags);
        // RESOLVE_BENEATH refuses any step out of rootFd with EXDEV, RESOLVE_NO_SYMLINKS refuses a
        // link anywhere on the path with ELOOP, and RESOLVE_NO_MAGICLINKS refuses the kernel's
        // /proc-style links.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        long fd = 0;
        // EINTR and EAGAIN are retried; openat2 can report EAGAIN when a concurrent rename or
        // mount disturbs a scoped lookup.
        do {
            fd = ::syscall(SYS_openat2, rootFd, relative.constData(), &how, sizeof how);
        } while (fd < 0 && (errno == EINTR || errno == EAGAIN));
        return static_cast<int>(fd);
    }
#endif

} // namespace

UniqueFd openDirectoryBeneath(int rootFd, const QByteArray& relative, QString& reason, BeneathWay way)
{
    // Checked before either way is taken: openat in the step-by-step loop would resolve ".." and
    // climb out of the root. Whole names are compared, so a name such as "..a" passes.
    const QList<QByteArray> names = relative.split('/');
    for (const QByteArray& name : names) {
        if (name == "..") {
            reason = reasonFor(EXDEV, relative);
            return {};
        }
    }
    // An absolute path is refused with the same wording as ".." in both ways.
    if (relative.startsWith('/')) {
        reason = reasonFor(EXDEV, relative);
        return {};
    }
#ifdef SYS_openat2
    if (way == BeneathWay::Best) {
        // openat2 has no meaning for an empty path, so the root itself is asked for as ".".
        const QByteArray path = relative.isEmpty() ? QByteArray(".") : relative;
        const int fd = openat2Beneath(rootFd, path);
        if (fd >= 0) {
            return UniqueFd(fd);
        }
        // ENOSYS and EPERM mean that the call itself cannot be used, and the step-by-step way
        // follows. Any other error is the answer about this path.
        if (errno != ENOSYS && errno != EPERM) {
            reason = explain(rootFd, relative, errno);
            return {};
        }
    }
#endif
    // A fresh descriptor of the root, so that even for "" the caller gets a descriptor of its own
    // rather than rootFd.
    UniqueFd current(::openat(rootFd, ".", kDirectoryFlags));
    if (!current.valid()) {
        reason = reasonFor(errno, QByteArrayLiteral("."));
        return {};
    }
    // Each name is opened relative to the directory before it, with O_NOFOLLOW, so a link at any
    // step fails. For "a/b" the opens are ".", then "a", then "b" inside "a".
    for (const QByteArray& name : names) {
        if (name.isEmpty() || name == ".") {
            continue;
        }
        UniqueFd next(::openat(current.get(), name.constData(), kDirectoryFlags));
        if (!next.valid()) {
            reason = explain(rootFd, relative, errno);
            return {};
        }
        current = std::move(next);
    }
    return current;
}

// The rename keeps a file's device and inode either way, which is what the store's identity checks
// compare.
bool renameNoReplaceAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to)
{
    if (::renameat2(fromDir, from.constData(), toDir, to.constData(), RENAME_NOREPLACE) == 0) {
        return true;
    }
    // EINVAL, ENOSYS and ENOTSUP mean the kernel or file system lacks RENAME_NOREPLACE. Any other
    // error, such as EEXIST, goes back to the caller with errno as set.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
        return false;
    }
    // linkat fails with EEXIST on an existing target, so the fallback does not replace a file
    // either.
    if (::linkat(fromDir, from.constData(), toDir, to.constData(), 0) != 0) {
        return false;
    }
    // When the source cannot be unlinked, the new link is taken away again so that the file does
    // not stay under two names, and errno is put back to the unlink's error.
    if (::unlinkat(fromDir, from.constData(), 0) != 0) {
        const int error = errno;
        ::unlinkat(toDir, to.constData(), 0);
        errno = error;
        return false;
    }
    return true;
}

} // namespace velmora
