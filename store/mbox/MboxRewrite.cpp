/*
 * Writes mbox files for removals and moves. A rewrite goes into a new file beside the original and
 * is read back before it is handed out. An append to another mbox is read back too, and is cut
 * back to the old size on any failure. Each check compares a fresh scanMboxFile of the written
 * file with what was meant to be written. Names for new files come from numbered attempts that
 * never replace an existing file.
 */
#include "MboxRewrite.h"

#include "store/OETypes.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace velmora {
namespace {

    UniqueFd createBeside(int directoryFd, const QByteArray& name, mode_t mode, QByteArray& created,
                          const QByteArray& shownPath)
    {
        // Tries NAME.velmora-recovery, then NAME.velmora-recovery.1 up to .999. O_EXCL makes an
        // attempt fail rather than reuse a leftover file, and only EEXIST moves on to the next
        // number.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QByteArray candidate
                = name + ".velmora-recovery" + (attempt == 0 ? QByteArray() : '.' + QByteArray::number(attempt));
            UniqueFd fd(
                ::openat(directoryFd, candidate.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
            if (fd.valid()) {
                created = candidate;
                return fd;
            }
            if (errno != EEXIST) {
                throw StoreError("Cannot create the new mbox beside " + describeErrno(shownPath, errno));
            }
        }
        throw StoreError("No free name for the new mbox beside " + shownPath.toStdString());
    }

} // namespace

// A failed unlink is not reported.
void discardFile(int directoryFd, const QByteArray& name)
{
    ::unlinkat(directoryFd, name.constData(), 0);
}

RewrittenMbox writeKeptMessages(int directoryFd, const QByteArray& name, int sourceFd, const struct stat& source,
                                const std::vector<MboxEntry>& entries, const std::vector<bool>& keep,
                                const QByteArray& shownPath)
{
    RewrittenMbox result;
    // The open mode is narrowed by the umask; the fchmod that follows sets the original's
    // permission bits exactly.
    result.fd = createBeside(directoryFd, name, source.st_mode & 07777, result.tempName, shownPath);
    try {
        // The owner and mode of the original; an owner that cannot be given (another user's file) stays ours.
        [[maybe_unused]] const int owned = ::fchown(result.fd.get(), source.st_uid, source.st_gid);
        ::fchmod(result.fd.get(), source.st_mode & 07777);
        // The digests and total bytes of the kept messages, in file order, that the new file is
        // checked against.
        std::vector<std::uint64_t> expected;
        qint64 expectedSize = 0;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            if (!keep[i]) {
                continue;
            }
            // Each kept message is copied from its separator line to the next one, so its trailing
            // blank line comes with it. For example, three entries with keep {true,false,true}
            // give two digests and expectedSize = (next0-start0)+(next2-start2).
            copyRange(sourceFd, entries[i].start, entries[i].next, result.fd.get(), shownPath);
            expected.push_back(entries[i].digest);
            expectedSize += entries[i].next - entries[i].start;
        }
        // The file is flushed before it is checked and handed back, so a file the caller goes on
        // to use is already on disk.
        if (::fsync(result.fd.get()) != 0) {
            throw StoreError("Cannot flush the new mbox to disk: " + describeErrno(shownPath, errno));
        }
        MboxScan check = scanMboxFile(result.fd.get());
        // The read-back must show no defect, exactly expectedSize bytes and the same count of
        // messages. Each digest is then compared in order, so a kept message split in two or
        // merged with its neighbour is caught.
        bool same = !check.defect && check.size == expectedSize && check.entries.size() == expected.size();
        for (std::size_t i = 0; same && i < expected.size(); ++i) {
            same = check.entries[i].digest == expected[i];
        }
        if (!same) {
            throw StoreError("The rewritten mbox did not read back as the messages kept; nothing was changed: "
                             + shownPath.toStdString());
        }
        // The caller receives the entries as the new file holds them, with offsets into that file.
        result.entries = std::move(check.entries);
    } catch (...) {
        // Any exception, including a failed read-back, removes the new file before it propagates.
        discardFile(directoryFd, result.tempName);
        throw;
    }
    return result;
}

void appendMessages(int targetFd, const QByteArray& targetPath, int sourceFd, const std::vector<MboxEntry>& messages,
                    const QByteArray& sourcePath)
{
    // The target is scanned first, so a file that cannot be read as an mbox is refused before a
    // byte is written.
    const MboxScan before = scanMboxFile(targetFd);
    if (before.defect) {
        throw StoreError(targetPath.toStdString() + " is not a readable mbox (" + before.defect->reason.toStdString()
                         + "); nothing was moved into it");
    }
    // The end of the file must be where the scan stopped; a writer that grew the file in between
    // makes the append refuse.
    if (::lseek(targetFd, 0, SEEK_END) != before.size) {
        throw StoreError("The mbox " + targetPath.toStdString() + " changed while it was read");
    }
    // Whatever goes wrong from here (a full disk, a read error of the source), the target is cut back to what it
    // was: a move that fails leaves no half message behind.
    try {
        // A message starts after a blank line: complete the file's last line and add one where it lacks them.
        if (before.size > 0) {
            // The last four bytes at most tell a file that ends without a newline, with one, or
            // with a blank line in LF or CRLF form. For example, "abc" gets "\n\n", "abc\n" gets
            // "\n", and "c\n\n" gets nothing.
            const QByteArray tail = readRange(targetFd, std::max<qint64>(0, before.size - 4), before.size, targetPath);
            if (!tail.endsWith('\n')) {
                writeAll(targetFd, "\n\n", 2, targetPath);
            } else if (!tail.endsWith("\n\n") && !tail.endsWith("\r\n\r\n")) {
                writeAll(targetFd, "\n", 1, targetPath);
            }
        }
        for (const MboxEntry& message : messages) {
            // The copy stops at end, before the message's trailing blank line; the line ends
            // written after it use the message's own LF or CRLF style.
            copyRange(sourceFd, message.start, message.end, targetFd, sourcePath);
            const QByteArray last = message.end > message.start
                ? readRange(sourceFd, message.end - 1, message.end, sourcePath)
                : QByteArray();
            const char* lineEnd = message.crlf ? "\r\n" : "\n";
            const std::size_t lineEndSize = message.crlf ? 2 : 1;
            // A message whose last byte is not a newline gets its last line completed first. One
            // more line end always follows, as the blank line before the next separator.
            if (last != "\n") {
                writeAll(targetFd, lineEnd, lineEndSize, targetPath);
            }
            writeAll(targetFd, lineEnd, lineEndSize, targetPath);
        }
        if (::fsync(targetFd) != 0) {
            throw StoreError("Cannot flush " + describeErrno(targetPath, errno));
        }
        const MboxScan after = scanMboxFile(targetFd);
        // Only the count is compared: the target's earlier messages plus the appended ones.
        if (after.defect || after.entries.size() != before.entries.size() + messages.size()) {
            throw StoreError("The messages appended to " + targetPath.toStdString() + " did not read back");
        }
    } catch (...) {
        // The file is cut back to the size scanned before, so a failed append leaves the target as
        // it was; a failed truncate is not retried.
        if (::ftruncate(targetFd, before.size) == 0) {
            ::fsync(targetFd);
        }
        throw;
    }
}

std::optional<QByteArray> renameAside(int directoryFd, const QByteArray& name, const QByteArray& suffix)
{
    struct stat info = {};
    // Only checks that the entry exists, a symbolic link counting as itself; a missing entry gives
    // nullopt.
    if (::fstatat(directoryFd, name.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
        return std::nullopt;
    }
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const QByteArray target = name + suffix + (attempt == 0 ? QByteArray() : '.' + QByteArray::number(attempt));
        // RENAME_NOREPLACE fails with EEXIST rather than overwriting, which moves on to the next
        // numbered name.
        if (::renameat2(directoryFd, name.constData(), directoryFd, target.constData(), RENAME_NOREPLACE) == 0) {
            return target;
        }
        if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) {
            // A file system without renameat2's flags: a hard link refuses an existing name as well.
            if (::linkat(directoryFd, name.constData(), directoryFd, target.constData(), 0) == 0) {
                ::unlinkat(directoryFd, name.constData(), 0);
                return target;
            }
        }
        // An error other than a taken name, from either call, ends the search with nullopt. After
        // 1000 taken names it ends the same way.
        if (errno != EEXIST) {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace velmora
