#pragma once

#include "store/MailStore.h"

namespace velmora {

// Opens the store at `path` with the backend its kind needs: mbox files (a single one, or a directory holding
// them) or the file store (Maildir, .eml trees). Throws StoreError saying what `path` is when it is neither.
MailStorePtr openLocalStore(const QString& path);

} // namespace velmora
