#pragma once

#include <QSet>
#include <QString>

namespace velmora {

class FormStorage;
class TreeModel;
class TreeNode;

// "<name>\KeepCopiesIn-<FolderKeyHash(top row's EntryID)>": the folders below one top folder whose copies are
// kept ("Keep copies in this folder"), as the folder ticks are kept beside it.
QString PreferredFoldersKey(const QString& name, const TreeNode& topRow);

// For each top-level row, the digests of the rows of its subtree (itself included) whose EntryID is in
// `folderIds`, sorted and joined by ",".
void SavePreferredFolders(FormStorage& storage, const TreeModel& tree, const QString& name,
                          const QSet<QString>& folderIds);

// The EntryIDs of the rows of `topRow`'s subtree whose digest was saved; empty without a top row or a key.
QSet<QString> RestorePreferredFolders(const FormStorage& storage, const TreeModel& tree, const TreeNode* topRow,
                                      const QString& name);

} // namespace velmora
