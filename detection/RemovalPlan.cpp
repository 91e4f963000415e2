/*
 * Counts what removing the ticked result rows would do and puts it into words for the
 * confirmation. planRemoval counts the ticked rows and collects the groups whose every row is
 * ticked. summary and wholeGroupsWarning read that plan, and keepOneCopyPerGroup unticks the kept
 * row of each such group.
 */
#include "detection/RemovalPlan.h"

#include "detection/RunPlan.h"

namespace velmora {

namespace {

    QString messages(int count)
    {
        return count == 1 ? QStringLiteral("1 message") : QStringLiteral("%1 messages").arg(count);
    }

} // namespace

QString RemovalPlan::summary() const
{
    if (ticked == 0) {
        return QStringLiteral("No message is ticked; nothing will be removed.");
    }
    // The original of a wholly ticked group stays.
    const int removed = ticked - static_cast<int>(wholeGroups.size());
    // Reached when there are no more ticked rows than wholly ticked groups.
    if (removed <= 0) {
        return QStringLiteral("Every ticked message is the last copy of its group; nothing will be removed.");
    }
    if (deleteForGood) {
        return QStringLiteral("%1 will be deleted for good; this cannot be undone.").arg(messages(removed));
    }
    return QStringLiteral("%1 will be moved to Deleted Items.").arg(messages(removed));
}

QString RemovalPlan::wholeGroupsWarning() const
{
    const int groups = static_cast<int>(wholeGroups.size());
    if (groups == 0) {
        return {};
    }
    return groups == 1
        ? QStringLiteral("In 1 group every copy is ticked: its original will be kept.")
        : QStringLiteral("In %1 groups every copy is ticked: the original of each will be kept.").arg(groups);
}

RemovalPlan planRemoval(const ResultsTree& results, bool deleteForGood)
{
    RemovalPlan plan;
    plan.deleteForGood = deleteForGood;
    plan.ticked = results.checkedCount();
    const TreeModel& model = results.model();
    // Only top-level rows are groups, and only their direct children are counted.
    for (int g = 0; g < model.rootCount(); ++g) {
        TreeNode* group = model.child(nullptr, g);
        const int rows = group->childCount();
        int ticked = 0;
        for (int r = 0; r < rows; ++r) {
            ticked += group->child(r)->checkState() == CheckState::Checked ? 1 : 0;
        }
        // A group with no rows never counts as wholly ticked.
        if (rows > 0 && ticked == rows) {
            plan.wholeGroups.push_back(group);
        }
    }
    return plan;
}

int keepOneCopyPerGroup(ResultsTree& results, const RemovalPlan& plan)
{
    int unticked = 0;
    for (TreeNode* group : plan.wholeGroups) {
        TreeNode* kept = keptRowOfWholeGroup(results, group);
        // A group with no kept row, or whose kept row is already unticked, is skipped, so the
        // count holds only rows this call changed.
        if (kept != nullptr && kept->checkState() == CheckState::Checked) {
            results.model().setCheckState(kept, CheckState::Unchecked);
            ++unticked;
        }
    }
    return unticked;
}

} // namespace velmora
