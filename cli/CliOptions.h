#pragma once

#include "detection/FieldTicks.h"

#include <QStringList>

#include <optional>

namespace velmora::cli {

enum class CommandKind { Folders, Search, Remove };

struct CliOptions
{
    QString store;
    CommandKind command = CommandKind::Search;
    QStringList folders; // empty: every folder but Deleted Items and Trash
    std::array<bool, FieldTicks::kCount> fields { true, true, false, false, false };
    int markRule = 0;
    bool acrossFolders = false; // one group may hold copies from several folders
    QStringList keepIn; // folders whose copies are kept, whatever the rule says
    bool mergeFlags = false; // the kept copy takes the flags of the copies removed
    bool move = false;
    bool yes = false;
    bool json = false;
    QString passwordFile; // for an IMAP store
    bool help = false; // --help: print the usage, nothing else
    bool version = false; // --version: print the version, nothing else
};

// The options of `args` (without the program name), or nothing with `error` set to a message for the user.
std::optional<CliOptions> parseCliOptions(const QStringList& args, QString& error);

QString cliUsage();

} // namespace velmora::cli
