#pragma once

#include <QStringList>
#include <QTextStream>

#include <functional>

namespace velmora::cli {

// Where a test acts on the run, the way another program or the user would: at each processing of input (the
// moment Ctrl+C is noticed) and between the search and the removal.
struct CliHooks
{
    std::function<void()> onPump;
    std::function<void()> afterSearch;
    // Called with the exit status once a search's report is written, before anything the search built is torn
    // down: a program that ends there leaves freeing it all to the system, as nothing of a search is left to save.
    std::function<void(int)> searchWritten;
};

// Runs velmora-cli with `args` (without the program name), writing to `out` and `err`. Returns the exit status.
int runCli(const QStringList& args, QTextStream& out, QTextStream& err, bool progressOnErr, const CliHooks& hooks = {});

} // namespace velmora::cli
