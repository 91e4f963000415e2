#pragma once

#include "store/MailStore.h"

namespace velmora {

// Opens the store in `directory`: an Outlook Express store when it holds Folders.dbx (or only .dbx files), else
// the file store (Maildir, Maildir++, .eml trees). Throws StoreError when it cannot be opened.
MailStorePtr openMailDirectory(const QString& directory);

} // namespace velmora
