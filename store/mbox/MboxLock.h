#pragma once

#include "MboxFiles.h"

#include <QByteArray>

namespace velmora {

// Holds one mbox file against every mail program for as long as it lives, with the three locks they honour: the
// NAME.lock dot-lock file (created exclusively, as mutt and Thunderbird do), an fcntl write lock on the whole file
// and an flock. Taking it never waits: a lock held by someone else is refused with the reason. A stale dot-lock (its
// process gone, or untouched for five minutes) is broken, as the mail programs do.
class MboxLock
{
public:
    // `fileFd` is the mbox opened for writing, `name` its name in `directoryFd`. `flockHeldHere` says that this
    // process already holds the flock of this very file (the removal lock of a store that is a single mbox).
    // Throws StoreError when the file is locked or the lock file cannot be made.
    MboxLock(int directoryFd, const QByteArray& name, int fileFd, const QByteArray& shownPath, bool flockHeldHere);
    ~MboxLock();
    MboxLock(const MboxLock&) = delete;
    MboxLock& operator=(const MboxLock&) = delete;

    static constexpr long kStaleLockSeconds = 5 * 60;

private:
    void release();
    // Removes the dot-lock file when it is stale; true when it did.
    bool breakStaleLock();

    int m_directoryFd;
    QByteArray m_lockName;
    struct stat m_lockFile = {};
    int m_fileFd;
    bool m_flocked = false;
    bool m_fcntlLocked = false;
};

} // namespace velmora
