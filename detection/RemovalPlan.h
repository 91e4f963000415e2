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
    // Groups none of whose rows stays unticked: the removal would take every copy of their message.
    std::vector<TreeNode*> wholeGroups;

    // "12 messages will be moved to Deleted Items." or "... deleted for good; this cannot be undone."
    QString summary() const;
    // Empty when every group keeps a copy.
    QString wholeGroupsWarning() const;
};

RemovalPlan planRemoval(const ResultsTree& results, bool deleteForGood);

// Unticks one row of each group that the plan found wholly ticked: its original where it is still listed, else
// its first row; but a row in a folder whose copies are kept before an original elsewhere. Returns how many rows
// were unticked.
int keepOneCopyPerGroup(ResultsTree& results, const RemovalPlan& plan);

} // namespace velmora
