#pragma once

#include "store/MailStore.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

namespace velmora {

// What opening a store may need besides its location.
struct StoreOpenOptions
{
    // Asked for the password of a server account (`account` is the address, which never holds one). Nothing means
    // the user gave none; a StoreError it throws names why there is none. The password is used to log in and kept
    // nowhere.
    std::function<std::optional<QByteArray>(const QString& account)> askPassword;
};

// Opens the mail store at `location`, picking the store kind from what the location is: imap://USER@HOST[:PORT]/
// and imaps://... are accounts on an IMAP server (the password comes from options.askPassword); an mbox file or a
// folder of mbox files is an mbox store; a folder holding Folders.dbx, or .dbx files and no Maildir or .eml
// messages, is an Outlook Express store; any other folder is a file store (Maildir, Maildir++ or a tree of .eml
// files). Throws StoreError when nothing is there, when the
// location is none of the kinds (the message says what it is instead), when the server refuses, or when the store
// cannot be read.
MailStorePtr openStore(const QString& location, const StoreOpenOptions& options = {});

// Whether `location` names an account on a server (imap:// or imaps://) rather than a folder.
bool isServerLocation(const QString& location);

} // namespace velmora
