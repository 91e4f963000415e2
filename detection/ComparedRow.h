#pragma once

#include "store/IOEFolderManager.h"
#include "tree/TreeModel.h"

#include <QString>

#include <optional>

namespace velmora {

// The message a row of the results stands for: an item row its own, a group row its group's original.
struct ComparedRow
{
    QString folderId; // decimal
    QString entryId; // decimal
    QString title; // what the comparison calls it: the subject and the folder

    bool sameMessage(const ComparedRow& other) const { return folderId == other.folderId && entryId == other.entryId; }
};

// Nothing for a row that stands for no message (a group row whose rows were all removed).
std::optional<ComparedRow> comparedRow(const TreeNode* row);

// The row's message from the store; throws when the folder or the message is gone.
OEMessagePtr openComparedRow(IOEFolderManager& manager, const ComparedRow& row);

} // namespace velmora
