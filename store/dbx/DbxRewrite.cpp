/*
 * Writes a file anew beside the old one and swaps it in by rename. The temporary file sits in the
 * same directory, so the rename stays on one filesystem. It is flushed, handed to the caller's
 * check, and the target's identity is compared with the expected one; only then is it renamed over
 * the target, after a hard-linked .bak when asked. A failure before the rename unlinks the
 * temporary file and rethrows, leaving the target as it was.
 */
#include "DbxRewrite.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmora::dbx {
namespace {

    std::string describe(const char* what, const QByteArray& path)
    {
        // errno is read here, so describe must be called right after the failing call, before
        // anything else can change it.
        return std::string(what) + " " + path.toStdString() + ": " + std::strerror(errno);
    }

    void syncDirectory(const QByteArray& directory)
    {
        // Flushing the directory makes the rename itself durable; a directory that cannot be
        // opened is passed over, since the file's bytes were flushed already.
        const int fd = ::open(directory.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            ::fsync(fd);
            ::close(fd);
        }
    }

} // namespace

FileIdentity replaceFile(const QByteArray& path, const std::optional<FileIdentity>& expected,
                         const std::function<void(int fd)>& write,
                         const std::function<void(const QByteArray& written)>& verify, bool keepBackup)
{
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray directory = slash < 0 ? QByteArray(".") : path.left(slash);
    const QByteArray name = path.mid(slash + 1);
    // mkostemp replaces the six X's in place, which is why temp is a mutable copy; e.g.
    // /m/Inbox.dbx gives /m/.Inbox.dbx.velmora-XXXXXX.
    QByteArray temp = directory + "/." + name + ".velmora-XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        throw StoreError(describe("Cannot create a temporary file beside", path));
    }
    try {
        // The new file takes the old one's mode, owner and group (an owner we may not give stays ours).
        struct stat original = {};
        // Only a replaced file has a mode to copy; the 07777 mask keeps the permission, setuid,
        // setgid and sticky bits and drops the file type bits.
        if (expected && ::stat(path.constData(), &original) == 0) {
            [[maybe_unused]] const int owned = ::fchown(fd, original.st_uid, original.st_gid);
            ::fchmod(fd, original.st_mode & 07777);
        }
        write(fd);
        if (::fsync(fd) != 0) {
            throw StoreError(describe("Cannot flush", temp));
        }
        ::close(fd);
    } catch (...) {
        ::close(fd);
        ::unlink(temp.constData());
        throw;
    }
    FileIdentity written;
    try {
        verify(temp);
        // A rename keeps device, inode, size and modification time: this is the identity the file will have.
        const std::optional<FileIdentity> writtenIdentity = identityOf(temp);
        if (!writtenIdentity) {
            throw StoreError(describe("Cannot find the file just written", temp));
        }
        written = *writtenIdentity;
        const std::optional<FileIdentity> now = identityOf(path);
        // Both empty means no file existed and none exists now; a file that appeared, vanished or
        // changed aborts before any rename.
        if (now != expected) {
            throw StoreError(path.toStdString() + " was changed by another program meanwhile; nothing was written");
        }
        if (expected && keepBackup) {
            const QByteArray backup = path + ".bak";
            if (::unlink(backup.constData()) != 0 && errno != ENOENT) {
                throw StoreError(describe("Cannot replace the previous backup", backup));
            }
            // The hard link keeps the old inode under the .bak name, so the rename below only
            // moves the name to the new inode.
            if (::link(path.constData(), backup.constData()) != 0) {
                throw StoreError(describe("Cannot keep a backup of", path));
            }
            if (::rename(temp.constData(), path.constData()) != 0) {
                throw StoreError(describe("Cannot replace", path));
            }
        } else if (expected) {
            if (::rename(temp.constData(), path.constData()) != 0) {
                throw StoreError(describe("Cannot replace", path));
            }
        } else if (::renameat2(AT_FDCWD, temp.constData(), AT_FDCWD, path.constData(), RENAME_NOREPLACE) != 0) {
            throw StoreError(describe("Cannot create", path));
        }
    } catch (...) {
        ::unlink(temp.constData());
        throw;
    }
    syncDirectory(directory);
    return written;
}

} // namespace velmora::dbx
