#pragma once

#include "Removal.h"
#include "UniqueFd.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace velmora {

// A removal holds its store's root exclusively and every directory above it shared. Two removals whose stores lie
// one inside the other (a Maildir and one of its folders opened as a store of its own, a directory of mbox files
// and one of them) then meet on the outer root, which one holds exclusively and the other wants shared, and the
// later one is refused. Stores side by side share their common parents and do not hinder each other.
//
// `root` is the store's location on disk (a directory, or a single mbox file); `lockRoot` takes the store's own
// exclusive lock and throws StoreError(removalRunningText()) when another removal holds it. Throws the same when
// a directory above is held by another removal.
std::unique_ptr<RemovalLock> lockNestedStore(const QString& root,
                                             const std::function<std::unique_ptr<RemovalLock>()>& lockRoot);

} // namespace velmora
