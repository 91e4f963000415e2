/*
 * Takes a removal lock for a store that may lie inside, or contain, another store. It walks from
 * the parent of the store's root up to the filesystem root, taking a shared, non-blocking flock on
 * each directory it can open, and throws StoreError when one is held exclusively. Only after that
 * does it call lockRoot, and it bundles the parent descriptors with the root lock into one
 * RemovalLock that holds them all while it lives.
 */
#include "NestedStoreLock.h"

#include "OETypes.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>

namespace velmora {

namespace {

    class NestedLock : public RemovalLock
    {
    public:
        NestedLock(std::vector<UniqueFd> above, std::unique_ptr<RemovalLock> own)
            : m_above(std::move(above))
            , m_own(std::move(own))
        {
        }

    private:
        std::vector<UniqueFd> m_above;
        std::unique_ptr<RemovalLock> m_own;
    };

} // namespace

std::unique_ptr<RemovalLock> lockNestedStore(const QString& root,
                                             const std::function<std::unique_ptr<RemovalLock>()>& lockRoot)
{
    std::vector<UniqueFd> above;
    // Resolving links makes two paths to the same store climb through the same directories; a
    // location that does not exist has no canonical path, so the absolute one is used.
    QString canonical = QFileInfo(root).canonicalFilePath();
    if (canonical.isEmpty()) {
        canonical = QFileInfo(root).absoluteFilePath();
    }
    for (QString dir = QFileInfo(canonical).path();; dir = QFileInfo(dir).path()) {
        UniqueFd fd(::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // A directory we cannot open cannot be the root of a store another removal of ours holds.
        if (fd.valid()) {
            int locked = 0;
            // Only an interrupted call is retried; any other failure falls through to the checks
            // below.
            while ((locked = ::flock(fd.get(), LOCK_SH | LOCK_NB)) != 0 && errno == EINTR) { }
            if (locked != 0 && errno == EWOULDBLOCK) {
                throw StoreError(removalRunningText().toStdString());
            }
            // A failure other than EWOULDBLOCK leaves this directory unlocked and the walk goes
            // on.
            if (locked == 0) {
                above.push_back(std::move(fd));
            }
        }
        // Stops at "/" or wherever the parent path no longer changes.
        if (dir == QLatin1String("/") || dir == QFileInfo(dir).path()) {
            break;
        }
    }
    std::unique_ptr<RemovalLock> own = lockRoot();
    return std::make_unique<NestedLock>(std::move(above), std::move(own));
}

} // namespace velmora
