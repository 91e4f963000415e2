#pragma once

#include "store/UniqueFd.h"

#include <QByteArray>
#include <QDateTime>

#include <sys/stat.h>

#include <string>
#include <vector>

namespace velmora {

// "path: reason" with errno's text, for StoreError messages.
std::string describeErrno(const QByteArray& path, int error);

// Opens the directory `components` below `rootFd`, one component at a time, refusing a symbolic link anywhere on
// the way. Throws StoreError.
UniqueFd openDirectoryBelow(int rootFd, const std::vector<QByteArray>& components, const QByteArray& shownPath);
// Opens the regular file `name` in `directoryFd` without following a symbolic link or blocking on a FIFO.
// Throws StoreError; `info` receives its status.
UniqueFd openRegularFileAt(int directoryFd, const QByteArray& name, int flags, const QByteArray& shownPath,
                           struct stat* info = nullptr);

QDateTime modificationTime(const struct stat& info);
bool sameFile(const struct stat& a, const struct stat& b);
// Same file with the same size and modification time.
bool sameVersion(const struct stat& a, const struct stat& b);

// Writes all of `size` bytes at the file's position; throws StoreError.
void writeAll(int fd, const char* data, std::size_t size, const QByteArray& shownPath);
// Copies the bytes [from, to) of `source` to the position of `target`; throws StoreError.
void copyRange(int source, qint64 from, qint64 to, int target, const QByteArray& shownPath);
// Reads the bytes [from, to) of `fd`; throws StoreError, also when the file is shorter.
QByteArray readRange(int fd, qint64 from, qint64 to, const QByteArray& shownPath);

} // namespace velmora
