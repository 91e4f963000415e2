/*
 * Keeps tree-view state in FormStorage: folder ticks per top-level row as MD5 digests of EntryIDs,
 * column widths by index, and column visibility from column 1 on. Folder ticks are saved for every
 * top row at once but restored for one top row at a time. Restoring chooses the rows before
 * ticking any of them and makes the changes between beginUpdate and endUpdate. Width restore
 * clamps each value to kMinColumnWidth through kMaxColumnWidth, and the tree-model overloads only
 * gather the present widths and apply the result.
 */
#include "TreeState.h"

#include "persist/FormStorage.h"
#include "tree/TreeModel.h"

#include <QCryptographicHash>
#include <QSet>
#include <QStringList>

#include <algorithm>

namespace velmora {

namespace {

    // Every row below `top`, in pre-order and the tree's present order. The whole subtree counts: stopping at
    // the top row's last child would drop the ticks of every folder below that child at each restart.
    std::vector<TreeNode*> rowsBelow(TreeNode& top)
    {
        // Children are pushed last first so they pop in order: a top row with children A (which
        // has child B) and C yields A, B, C.
        std::vector<TreeNode*> rows;
        std::vector<TreeNode*> stack { &top };
        while (!stack.empty()) {
            TreeNode* node = stack.back();
            stack.pop_back();
            if (node != &top) {
                rows.push_back(node);
            }
            for (int i = node->childCount() - 1; i >= 0; --i) {
                stack.push_back(node->child(i));
            }
        }
        return rows;
    }

    QString widthKey(const QString& name, int column)
    {
        return QStringLiteral("%1\\Column%2Width").arg(name).arg(column);
    }

    QString visibleKey(const QString& name, int column)
    {
        return QStringLiteral("%1\\Column%2Visible").arg(name).arg(column);
    }

} // namespace

// Equal identifiers always give equal digests, so a folder is found again after a restart as long
// as its EntryID is unchanged.
QString FolderKeyHash(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toLatin1(), QCryptographicHash::Md5).toHex().toUpper());
}

QString FolderTicksKey(const QString& name, const TreeNode& topRow)
{
    return name + QStringLiteral("\\CheckedFolders-") + FolderKeyHash(topRow.data().EntryID);
}

void SaveFolderTicks(FormStorage& storage, const TreeModel& tree, const QString& name)
{
    for (int t = 0; t < tree.rootCount(); ++t) {
        TreeNode& top = *tree.child(nullptr, t);
        QStringList digests;
        for (const TreeNode* row : rowsBelow(top)) {
            if (!row->data().EntryID.isEmpty() && row->checkState() == CheckState::Checked) {
                digests.append(FolderKeyHash(row->data().EntryID));
            }
        }
        // Compared case-insensitively, although the digests are already upper case.
        std::sort(digests.begin(), digests.end(),
                  [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
        digests.removeDuplicates();
        // Written even when empty, so unticking every folder clears the stored list.
        storage.writeString(FolderTicksKey(name, top), digests.join(QLatin1Char(',')));
    }
}

void RestoreFolderTicks(FormStorage& storage, TreeModel& tree, TreeNode* topRow, const QString& name)
{
    if (!topRow) {
        return;
    }
    QSet<QString> saved;
    // Items are trimmed and upper-cased before matching, so a lower-case list still matches.
    for (const QString& item : storage.readString(FolderTicksKey(name, *topRow), {}).split(QLatin1Char(','))) {
        const QString digest = item.trimmed().toUpper();
        if (!digest.isEmpty()) {
            saved.insert(digest);
        }
    }
    if (saved.isEmpty()) {
        return;
    }
    // Expanding a row may re-sort its children, so the rows are chosen before anything changes.
    std::vector<TreeNode*> ticked;
    for (TreeNode* row : rowsBelow(*topRow)) {
        if (saved.contains(FolderKeyHash(row->data().EntryID))) {
            ticked.push_back(row);
        }
    }
    // All ticks and expansions come after the row list is complete and go between beginUpdate and
    // endUpdate.
    tree.beginUpdate();
    for (TreeNode* row : ticked) {
        tree.setCheckStateDirect(row, CheckState::Checked);
        tree.setExpanded(row->parent(), true);
    }
    tree.endUpdate();
}

void SaveColumnWidths(FormStorage& storage, const QString& name, const std::vector<int>& widths)
{
    for (size_t i = 0; i < widths.size(); ++i) {
        storage.writeInteger(widthKey(name, static_cast<int>(i)), widths[i]);
    }
}

std::vector<int> RestoreColumnWidths(const FormStorage& storage, const QString& name, std::vector<int> present)
{
    for (size_t i = 0; i < present.size(); ++i) {
        // A stored 5 becomes 10 and 20000 becomes 10000; a missing key keeps the present width,
        // which is clamped too.
        const qint64 width = storage.readInteger(widthKey(name, static_cast<int>(i)), present[i]);
        present[i] = static_cast<int>(std::clamp<qint64>(width, kMinColumnWidth, kMaxColumnWidth));
    }
    return present;
}

void SaveColumnWidths(FormStorage& storage, const TreeModel& tree, const QString& name)
{
    std::vector<int> widths;
    for (const TreeColumn& column : tree.columns()) {
        widths.push_back(column.width);
    }
    SaveColumnWidths(storage, name, widths);
}

void RestoreColumnWidths(const FormStorage& storage, TreeModel& tree, const QString& name)
{
    std::vector<int> widths;
    for (const TreeColumn& column : tree.columns()) {
        widths.push_back(column.width);
    }
    widths = RestoreColumnWidths(storage, name, std::move(widths));
    // Width i goes back to column i, the same index order SaveColumnWidths wrote them in.
    for (size_t i = 0; i < widths.size(); ++i) {
        tree.setColumnWidth(static_cast<int>(i), widths[i]);
    }
}

void SaveColumnVisibility(FormStorage& storage, const TreeModel& tree, const QString& name)
{
    const std::vector<TreeColumn>& columns = tree.columns();
    // Column 0 is skipped in both directions, so its visibility is never stored or changed here.
    for (std::size_t i = 1; i < columns.size(); ++i) {
        storage.writeBoolean(visibleKey(name, static_cast<int>(i)), !columns[i].hidden);
    }
}

void RestoreColumnVisibility(const FormStorage& storage, TreeModel& tree, const QString& name)
{
    const std::vector<TreeColumn>& columns = tree.columns();
    for (std::size_t i = 1; i < columns.size(); ++i) {
        const bool shown = storage.readBoolean(visibleKey(name, static_cast<int>(i)), !columns[i].hidden);
        tree.setColumnHidden(static_cast<int>(i), !shown);
    }
}

} // namespace velmora
