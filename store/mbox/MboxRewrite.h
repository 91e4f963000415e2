#pragma once

#include "MboxFiles.h"
#include "MboxScanner.h"

#include <vector>

namespace velmora {

// An mbox's new content, written beside it (NAME.velmora-recovery) and checked, not yet copied into it.
struct RewrittenMbox
{
    QByteArray tempName;
    UniqueFd fd;
    std::vector<MboxEntry> entries; // as the new file holds them, in order
};

// Writes the messages of `entries` whose `keep` is set, each byte for byte from its separator line to the next
// separator, into a new file beside `name` in `directoryFd`, with the original's permissions, flushed to disk;
// then reads it back and checks that it holds exactly those messages. Throws StoreError (the new file is gone).
RewrittenMbox writeKeptMessages(int directoryFd, const QByteArray& name, int sourceFd, const struct stat& source,
                                const std::vector<MboxEntry>& entries, const std::vector<bool>& keep,
                                const QByteArray& shownPath);

// Removes the file `name` of `directoryFd` (a rewrite that is not used).
void discardFile(int directoryFd, const QByteArray& name);

// Appends `messages` (entries of `sourceFd`) to the mbox `targetFd`, which is locked by the caller, each with its
// separator line and a blank line after it, and flushes it to disk; checks that the file then holds that many
// more messages. Throws StoreError; a target that is not an mbox is refused untouched.
void appendMessages(int targetFd, const QByteArray& targetPath, int sourceFd, const std::vector<MboxEntry>& messages,
                    const QByteArray& sourcePath);

// Renames `name` to `name + suffix` (or a numbered variant, never replacing anything). Returns the new name, or
// nothing when there was no such file.
std::optional<QByteArray> renameAside(int directoryFd, const QByteArray& name, const QByteArray& suffix);

} // namespace velmora
