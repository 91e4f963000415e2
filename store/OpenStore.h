#pragma once

#include "store/MailStore.h"

#include <QString>

namespace velmora {

// Opens the mail store at `location`, picking the store kind from what the location is: a folder is a file store
// (Maildir, Maildir++ or a tree of .eml files). Throws StoreError when nothing is there, when the location is none
// of the kinds (the message says what it is instead), or when the store cannot be read.
MailStorePtr openStore(const QString& location);

} // namespace velmora
