/*
 * Turns the ticks of the results tree into a removal plan. planRun walks the ticked rows in tree
 * order. For each group, when it first meets one of the group's rows, it works out which messages
 * stay: the unticked rows, or the row keptRowOfWholeGroup names when every row is ticked. Each row
 * that can be planned goes into its folder's plan, with those kept copies. A row that cannot be
 * planned goes to `unplanned` with a kind and a reason. refOf turns a row's StoreID and EntryID
 * texts into identifiers.
 */
#include "detection/RunPlan.h"

#include <QHash>

namespace velmora {

namespace {

    // Empty when either text gives no identifier through idFromText; such a row can be neither
    // removed nor counted as a kept copy.
    std::optional<MessageRef> refOf(const TreeNode* row)
    {
        const auto folder = idFromText(row->data().StoreID);
        const auto message = idFromText(row->data().EntryID);
        if (!folder || !message) {
            return std::nullopt;
        }
        return MessageRef { *folder, *message };
    }

    QString noIdentifierText()
    {
        return QStringLiteral("the row carries no message identifier");
    }

    // The rows of a group that stay, and with them the messages they name.
    struct GroupKeep
    {
        const TreeNode* lastCopy = nullptr; // the ticked row kept because every row was ticked
        std::vector<MessageRef> kept;
    };

} // namespace

QString sameMessageKeptText()
{
    return QStringLiteral("the row kept in its group shows this same message");
}

TreeNode* keptRowOfWholeGroup(const ResultsTree& results, const TreeNode* group)
{
    // A group with no rows has no row to keep; planRun then keeps nothing for it.
    if (group->childCount() == 0) {
        return nullptr;
    }
    TreeNode* kept = group->child(0);
    // Identifiers hold within a folder: the original is the row of its identifier in the group's own folder (a
    // group found across folders lists several).
    QString originFolder = results.groupFolderId(group);
    // A group row not added with a folder gives an empty id, so the first row's folder stands in
    // for the original's.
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
    // Only when the chosen row lies outside every preferred folder; then the first row, in present
    // order, that lies in one wins.
    if (!preferred.isEmpty() && !preferred.contains(kept->data().StoreID)) {
        for (int r = 0; r < group->childCount(); ++r) {
            if (preferred.contains(group->child(r)->data().StoreID)) {
                kept = group->child(r);
                break;
            }
        }
    }
    return kept;
}

RunPlan planRun(const ResultsTree& results)
{
    RunPlan plan;
    QHash<const TreeNode*, GroupKeep> groups;
    QHash<QString, std::size_t> folderAt;
    QHash<QString, const TreeNode*> planned; // "folder/message" of each planned row
    for (TreeNode* row = results.firstChecked(); row != nullptr; row = results.nextChecked(row)) {
        const std::optional<MessageRef> ref = refOf(row);
        if (!ref) {
            plan.unplanned.push_back({ row, RemovalEntry::Kind::Failed, noIdentifierText() });
            continue;
        }
        const TreeNode* group = row->parent();
        // A group's kept set is built once, on its first ticked row, and every later ticked row of
        // the group reuses it.
        auto keep = groups.find(group);
        if (keep == groups.end()) {
            GroupKeep made;
            for (int i = 0; i < group->childCount(); ++i) {
                const TreeNode* sibling = group->child(i);
                if (sibling->checkState() != CheckState::Checked) {
                    if (const std::optional<MessageRef> keptRef = refOf(sibling)) {
                        made.kept.push_back(*keptRef);
                    }
                }
            }
            bool anyUnticked = false;
            for (int i = 0; i < group->childCount() && !anyUnticked; ++i) {
                anyUnticked = group->child(i)->checkState() != CheckState::Checked;
            }
            // Every row ticked: one row is still kept. For example, with three ticked rows and the
            // original at child 1, child 1 is skipped and children 0 and 2 are planned against it.
            if (!anyUnticked) {
                made.lastCopy = keptRowOfWholeGroup(results, group);
                if (const std::optional<MessageRef> keptRef = made.lastCopy ? refOf(made.lastCopy) : std::nullopt) {
                    made.kept.push_back(*keptRef);
                }
            }
            keep = groups.insert(group, made);
        }
        // The row kept for an all-ticked group is reported as skipped, never planned.
        if (row == keep->lastCopy) {
            plan.unplanned.push_back({ row, RemovalEntry::Kind::Skipped, lastCopyKeptText() });
            continue;
        }
        // A listing that showed one message twice must not let it stand as its own kept copy.
        std::vector<MessageRef> kept;
        for (const MessageRef& keptRef : keep->kept) {
            if (keptRef != *ref) {
                kept.push_back(keptRef);
            }
        }
        // No kept copy is left: either no kept row had an identifier, or every kept row shows this
        // very message.
        if (kept.empty()) {
            plan.unplanned.push_back(
                { row, RemovalEntry::Kind::Skipped, keep->kept.empty() ? keptCopyGoneText() : sameMessageKeptText() });
            continue;
        }
        const QString key = row->data().StoreID + QLatin1Char('/') + row->data().EntryID;
        // The first ticked row showing a message is planned; each later one showing the same
        // message fails.
        if (planned.contains(key)) {
            plan.unplanned.push_back(
                { row, RemovalEntry::Kind::Failed, QStringLiteral("another ticked row shows this same message") });
            continue;
        }
        planned.insert(key, row);
        // Folders get their place in the order of their first ticked row.
        auto at = folderAt.find(row->data().StoreID);
        if (at == folderAt.end()) {
            at = folderAt.insert(row->data().StoreID, plan.folders.size());
            plan.folders.push_back({ ref->folder, row->data().StoreID, {}, {} });
        }
        FolderPlan& folder = plan.folders[*at];
        folder.removals.push_back({ ref->message, std::move(kept) });
        folder.rows.push_back(row);
    }
    return plan;
}

} // namespace velmora
