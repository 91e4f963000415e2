#pragma once

#include "store/UniqueFd.h"

#include <QByteArray>
#include <QString>

namespace velmora {

// How a directory below the store's root is reached.
enum class BeneathWay {
    Best, // openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS where the kernel has it, else one step at a time
    StepByStep, // openat with O_NOFOLLOW | O_DIRECTORY for each name on the way
};

// Opens the directory `relative` (names joined by "/"; "" or "." is the root itself) below the open directory
// `rootFd`, never following a symbolic link anywhere on the way and never leaving the root ("..", absolute
// paths). Returns an invalid descriptor and sets `reason` when it cannot.
UniqueFd openDirectoryBeneath(int rootFd, const QByteArray& relative, QString& reason,
                              BeneathWay way = BeneathWay::Best);

// Renames `from` in `fromDir` to `to` in `toDir` without ever replacing an existing file: renameat2 refuses an
// existing target; where the file system cannot do that, a hard link (which also refuses) plus unlink does the
// same. Returns false with errno set.
bool renameNoReplaceAt(int fromDir, const QByteArray& from, int toDir, const QByteArray& to);

} // namespace velmora
