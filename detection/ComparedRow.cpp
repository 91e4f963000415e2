/*
 * Turns a row of the results tree into the folder and message identifiers plus a title, then
 * reopens that message from the store. comparedRow takes an item row's own folder, and for a group
 * row the folder of its first child. openComparedRow parses both decimal identifiers and throws
 * StoreError at the first step that fails.
 */
#include "ComparedRow.h"

namespace velmora {

std::optional<ComparedRow> comparedRow(const TreeNode* row)
{
    if (!row || row->level() < 0) {
        return std::nullopt;
    }
    ComparedRow compared;
    const TTreeData& data = row->data();
    compared.entryId = data.EntryID;
    if (row->level() >= 1) {
        compared.folderId = data.StoreID;
    } else {
        // A group row keeps no folder identifier; its item rows were all found in the original's folder.
        if (row->childCount() == 0) {
            return std::nullopt;
        }
        compared.folderId = row->child(0)->data().StoreID;
    }
    // Example: subject "Hi" in folder "Inbox" gives "Hi — Inbox"; an empty subject reads "(no
    // subject)".
    compared.title = data.Subject.isEmpty() ? QStringLiteral("(no subject)") : data.Subject;
    if (!data.Folder.isEmpty()) {
        compared.title += QStringLiteral(" \u2014 ") + data.Folder;
    }
    return compared;
}

OEMessagePtr openComparedRow(IOEFolderManager& manager, const ComparedRow& row)
{
    const auto folderId = idFromText(row.folderId);
    const auto messageId = idFromText(row.entryId);
    if (!folderId || !messageId) {
        throw StoreError("The row names no message");
    }
    const OEFolderPtr folder = manager.GetFolder(*folderId);
    if (!folder) {
        throw StoreError("The folder no longer exists");
    }
    OEMessagePtr message = folder->GetMessage(*messageId);
    if (!message) {
        throw StoreError("The message no longer exists");
    }
    return message;
}

} // namespace velmora
