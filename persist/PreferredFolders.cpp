/*
 * Saves and restores, per top-level folder, which folders are marked to keep copies, as MD5
 * digests of their EntryIDs under a key built from the top folder's digest. Saving walks each top
 * row's subtree through nextNode and writes a sorted comma list. Restoring reads that list for one
 * top row and maps the digests back to the EntryIDs of the rows now in the tree.
 */
#include "PreferredFolders.h"

#include "persist/FormStorage.h"
#include "persist/TreeState.h"
#include "tree/TreeModel.h"

#include <QStringList>

#include <algorithm>

namespace velmora {
namespace {

    // True when top is the row itself or one of its ancestors; this ends a nextNode walk once it
    // leaves the subtree.
    bool isBelow(const TreeNode* row, const TreeNode* top)
    {
        for (; row != nullptr; row = row->parent()) {
            if (row == top) {
                return true;
            }
        }
        return false;
    }

} // namespace

QString PreferredFoldersKey(const QString& name, const TreeNode& topRow)
{
    return name + QStringLiteral("\\KeepCopiesIn-") + FolderKeyHash(topRow.data().EntryID);
}

void SavePreferredFolders(FormStorage& storage, const TreeModel& tree, const QString& name,
                          const QSet<QString>& folderIds)
{
    for (int t = 0; t < tree.rootCount(); ++t) {
        const TreeNode* top = tree.child(nullptr, t);
        QStringList digests;
        // The top row itself is included; the walk ends at the first row nextNode gives outside
        // the subtree, or at the end of the tree.
        for (const TreeNode* row = top; row != nullptr && isBelow(row, top); row = tree.nextNode(row)) {
            if (!row->data().EntryID.isEmpty() && folderIds.contains(row->data().EntryID)) {
                digests.append(FolderKeyHash(row->data().EntryID));
            }
        }
        // Digests are upper-case hexadecimal, so the plain sort gives a fixed order for the same
        // set.
        std::sort(digests.begin(), digests.end());
        digests.removeDuplicates();
        // A store none of whose folders ever kept its copies leaves no key behind.
        const QString key = PreferredFoldersKey(name, *top);
        if (!digests.isEmpty() || storage.valueStored(key)) {
            storage.writeString(key, digests.join(QLatin1Char(',')));
        }
    }
}

QSet<QString> RestorePreferredFolders(const FormStorage& storage, const TreeModel& tree, const TreeNode* topRow,
                                      const QString& name)
{
    QSet<QString> folderIds;
    if (!topRow) {
        return folderIds;
    }
    QSet<QString> saved;
    // Items are trimmed and upper-cased to match FolderKeyHash, and empty items are dropped.
    for (const QString& item : storage.readString(PreferredFoldersKey(name, *topRow), {}).split(QLatin1Char(','))) {
        const QString digest = item.trimmed().toUpper();
        if (!digest.isEmpty()) {
            saved.insert(digest);
        }
    }
    // An empty saved set skips the walk entirely; a digest with no matching row is ignored.
    for (const TreeNode* row = topRow; row != nullptr && isBelow(row, topRow) && !saved.isEmpty();
         row = tree.nextNode(row)) {
        if (saved.contains(FolderKeyHash(row->data().EntryID))) {
            folderIds.insert(row->data().EntryID);
        }
    }
    return folderIds;
}

} // namespace velmora
