#pragma once

#include "detection/ResultsTree.h"
#include "detection/RunReports.h"
#include "store/Removal.h"

#include <vector>

namespace velmora {

// One folder's part of a removal run: the messages it removes, each with the kept copies of its group (which may
// live in other folders when groups span folders), and the rows that show them (rows[i] shows removals[i]).
struct FolderPlan
{
    OEId folder = 0;
    QString folderText; // the rows' StoreID
    std::vector<PlannedRemoval> removals;
    std::vector<TreeNode*> rows;
};

// A row the run will not hand to any store, and why.
struct UnplannedRow
{
    TreeNode* row = nullptr;
    RemovalEntry::Kind kind = RemovalEntry::Kind::Skipped;
    QString reason;
};

// What a removal run does, made once from the ticks when it starts: one plan per folder, in the order of each
// folder's first ticked row, and the ticked rows that no plan takes.
struct RunPlan
{
    std::vector<FolderPlan> folders;
    std::vector<UnplannedRow> unplanned;
};

// The row of `group` that stays when every row of it is ticked: its original where it is still listed, else its
// first row; but a row in a folder whose copies are kept before an original elsewhere.
TreeNode* keptRowOfWholeGroup(const ResultsTree& results, const TreeNode* group);

// Plans the removal of every ticked row. A group keeps its unticked rows, or, when every row is ticked, the row
// keptRowOfWholeGroup names. A row that names the same message as another ticked row, or whose only kept copies
// are the very message it shows, is never planned.
RunPlan planRun(const ResultsTree& results);

// The reason a row gets when a kept row of its group shows the same message as the row itself.
QString sameMessageKeptText();

} // namespace velmora
