#pragma once

#include "detection/ResultsTree.h"

#include <QString>

#include <vector>

namespace velmora {

// What a removal of the ticked rows would do, told in numbers before the user confirms it.
struct RemovalPlan
{
    int ticked = 0;
    bool deleteForGood = true;
    // Groups none of whose rows stays unticked: the removal keeps their original (keptRowOfWholeGroup).
    std::vector<TreeNode*> wholeGroups;

    // "12 messages will be moved to Deleted Items." or "... deleted for good; this cannot be undone."
    QString summary() const;
    // Empty when every group keeps a copy.
    QString wholeGroupsWarning() const;
};

RemovalPlan planRemoval(const ResultsTree& results, bool deleteForGood);

// Unticks, in each group that the plan found wholly ticked, the row the removal would keep (keptRowOfWholeGroup), so
// that the tree shows it. Returns how many rows were unticked.
int keepOneCopyPerGroup(ResultsTree& results, const RemovalPlan& plan);

} // namespace velmora
