#pragma once

#include "store/Removal.h"

#include <QString>

#include <vector>

namespace velmora {

// An item the search could not read: a whole folder (entryId empty) or one message of it.
struct SearchSkip
{
    QString folderId;
    QString folderName;
    QString entryId;
    QString reason;
};

// What the last search left out, and whether it was cancelled before its end.
struct SearchReport
{
    std::vector<SearchSkip> skipped;
    bool cancelled = false;
};

// What became of one ticked row of a removal run.
struct RemovalEntry
{
    enum class Kind {
        Removed,
        Failed, // the store was asked and did not remove it
        Skipped, // a guard kept it from the store: its group would have lost its last copy
        NotTried, // the run stopped before it
    };
    QString folderId;
    QString entryId;
    Kind kind = Kind::NotTried;
    QString reason; // empty when removed
};

struct RemovalReport
{
    std::vector<RemovalEntry> entries; // in the order the rows were handled
    bool cancelled = false;
    QString refused; // set when the run removed nothing because it could not start (another removal holds the store)

    int count(RemovalEntry::Kind kind) const
    {
        int n = 0;
        for (const RemovalEntry& entry : entries) {
            n += entry.kind == kind ? 1 : 0;
        }
        return n;
    }
};

// The reasons the removal run gives itself.
inline QString lastCopyKeptText()
{
    return QStringLiteral("the last copy of its group is kept");
}
inline QString notTriedText()
{
    return QStringLiteral("not tried: the removal was cancelled first");
}

} // namespace velmora
