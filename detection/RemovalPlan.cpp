#include "detection/RemovalPlan.h"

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
    if (deleteForGood) {
        return QStringLiteral("%1 will be deleted for good; this cannot be undone.").arg(messages(ticked));
    }
    return QStringLiteral("%1 will be moved to Deleted Items.").arg(messages(ticked));
}

QString RemovalPlan::wholeGroupsWarning() const
{
    const int groups = static_cast<int>(wholeGroups.size());
    if (groups == 0) {
        return {};
    }
    return groups == 1
        ? QStringLiteral("In 1 group every copy is ticked: its message would be lost entirely.")
        : QStringLiteral("In %1 groups every copy is ticked: their messages would be lost entirely.").arg(groups);
}

RemovalPlan planRemoval(const ResultsTree& results, bool deleteForGood)
{
    RemovalPlan plan;
    plan.deleteForGood = deleteForGood;
    plan.ticked = results.checkedCount();
    const TreeModel& model = results.model();
    for (int g = 0; g < model.rootCount(); ++g) {
        TreeNode* group = model.child(nullptr, g);
        const int rows = group->childCount();
        int ticked = 0;
        for (int r = 0; r < rows; ++r) {
            ticked += group->child(r)->checkState() == CheckState::Checked ? 1 : 0;
        }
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
        if (group->childCount() == 0) {
            continue;
        }
        TreeNode* kept = group->child(0);
        // Identifiers hold within a folder: the original is the row of its identifier in the group's own folder
        // (a group found across folders lists several).
        QString originFolder = results.groupFolderId(group);
        if (originFolder.isEmpty()) {
            originFolder = group->child(0)->data().StoreID;
        }
        for (int r = 0; r < group->childCount(); ++r) {
            TreeNode* row = group->child(r);
            if (row->data().EntryID == group->data().EntryID && row->data().StoreID == originFolder) {
                kept = row;
                break;
            }
        }
        // A folder whose copies are kept keeps this one too, when the original lies elsewhere.
        const QSet<QString>& preferred = results.preferredFolders();
        if (!preferred.isEmpty() && !preferred.contains(kept->data().StoreID)) {
            for (int r = 0; r < group->childCount(); ++r) {
                if (preferred.contains(group->child(r)->data().StoreID)) {
                    kept = group->child(r);
                    break;
                }
            }
        }
        if (kept->checkState() == CheckState::Checked) {
            results.model().setCheckState(kept, CheckState::Unchecked);
            ++unticked;
        }
    }
    return unticked;
}

} // namespace velmora
