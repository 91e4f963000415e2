#pragma once

#include "store/MailStore.h"

#include <QString>

namespace velmora {

// Opens the mail store at `location`, picking the store kind from what the location is: an mbox file or a folder of
// mbox files is an mbox store; a folder holding Folders.dbx, or .dbx files and no Maildir or .eml messages, is an
// Outlook Express store; any other folder is a file store (Maildir, Maildir++ or a tree of .eml files). Throws
// StoreError when nothing is there, when the location is none of the kinds (the message says what it is instead), or
// when the store cannot be read.
MailStorePtr openStore(const QString& location);

} // namespace velmora
