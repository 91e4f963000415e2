#include "MboxLock.h"

#include "store/OETypes.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <limits>
#include <sys/file.h>
#include <unistd.h>

namespace velmora {

MboxLock::MboxLock(int directoryFd, const QByteArray& name, int fileFd, const QByteArray& shownPath, bool flockHeldHere)
    : m_directoryFd(directoryFd)
    , m_lockName(name + ".lock")
    , m_fileFd(fileFd)
{
    const auto create = [&] {
        return UniqueFd(
            ::openat(directoryFd, m_lockName.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    };
    UniqueFd lockFile = create();
    if (!lockFile.valid() && errno == EEXIST && breakStaleLock()) {
        lockFile = create();
    }
    if (!lockFile.valid()) {
        if (errno == EEXIST) {
            throw StoreError("the mbox is locked by another program (" + m_lockName.toStdString() + " exists)");
        }
        throw StoreError("Cannot create the lock file " + describeErrno(shownPath + ".lock", errno));
    }
    ::fstat(lockFile.get(), &m_lockFile);
    const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
    // The content is a courtesy to whoever looks; a failed write leaves an empty lock file, which locks as well.
    [[maybe_unused]] const ssize_t written = ::write(lockFile.get(), pid.constData(), static_cast<size_t>(pid.size()));

    try {
        // An open-file-description lock: closing another descriptor of the same file in this process (a reader)
        // does not drop it, as it would a classic fcntl lock; both kinds conflict with each other.
        struct flock range = {};
        range.l_type = F_WRLCK;
        range.l_whence = SEEK_SET;
        if (::fcntl(fileFd, F_OFD_SETLK, &range) != 0) {
            if (errno == EAGAIN || errno == EACCES) {
                throw StoreError("the mbox is locked by another program (fcntl lock)");
            }
            throw StoreError("Cannot lock " + describeErrno(shownPath, errno));
        }
        m_fcntlLocked = true;
        if (::flock(fileFd, LOCK_EX | LOCK_NB) != 0) {
            if (errno != EWOULDBLOCK || !flockHeldHere) {
                if (errno == EWOULDBLOCK) {
                    throw StoreError("the mbox is locked by another program (flock)");
                }
                throw StoreError("Cannot lock " + describeErrno(shownPath, errno));
            }
        } else {
            m_flocked = true;
        }
    } catch (...) {
        release();
        throw;
    }
}

bool MboxLock::breakStaleLock()
{
    struct stat found = {};
    if (::fstatat(m_directoryFd, m_lockName.constData(), &found, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(found.st_mode)) {
        return false;
    }
    // A lock file names its process where the program that made it wrote one (we do, as many do): a process that no
    // longer runs holds nothing. A lock file nobody touched for five minutes is stale, as the mail programs count it.
    bool stale = ::time(nullptr) - found.st_mtime > kStaleLockSeconds;
    UniqueFd fd(::openat(m_directoryFd, m_lockName.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!stale && fd.valid()) {
        char content[32] = {};
        const ssize_t n = ::read(fd.get(), content, sizeof content - 1);
        const QByteArray text = n > 0 ? QByteArray(content, n).trimmed() : QByteArray();
        bool isNumber = false;
        const qlonglong pid = text.toLongLong(&isNumber);
        stale = isNumber && pid > 0 && pid <= std::numeric_limits<pid_t>::max() && ::kill(pid_t(pid), 0) != 0
            && errno == ESRCH;
    }
    // Only the file looked at: another program may have broken it and made its own meanwhile.
    struct stat now = {};
    if (!stale || ::fstatat(m_directoryFd, m_lockName.constData(), &now, AT_SYMLINK_NOFOLLOW) != 0
        || !sameFile(now, found) || now.st_mtime != found.st_mtime) {
        return false;
    }
    return ::unlinkat(m_directoryFd, m_lockName.constData(), 0) == 0;
}

MboxLock::~MboxLock()
{
    release();
}

void MboxLock::release()
{
    if (m_flocked) {
        ::flock(m_fileFd, LOCK_UN);
        m_flocked = false;
    }
    if (m_fcntlLocked) {
        struct flock range = {};
        range.l_type = F_UNLCK;
        range.l_whence = SEEK_SET;
        ::fcntl(m_fileFd, F_OFD_SETLK, &range);
        m_fcntlLocked = false;
    }
    // Only the lock file this lock made: another program may have broken a stale lock and made its own.
    struct stat now = {};
    if (!m_lockName.isEmpty() && ::fstatat(m_directoryFd, m_lockName.constData(), &now, AT_SYMLINK_NOFOLLOW) == 0
        && sameFile(now, m_lockFile)) {
        ::unlinkat(m_directoryFd, m_lockName.constData(), 0);
    }
    m_lockName.clear();
}

} // namespace velmora
