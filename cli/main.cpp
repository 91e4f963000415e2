#include "CliApp.h"

#include "platform/ExceptionTracker.h"
#include "platform/HeapPages.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A server that closes its end must give an error to report, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    velmora::tuneHeapForLargeRuns();
    // Every exception raised is written to the error log, as in the window.
    velmora::ExceptionTracker::start();
    int status = 0;
    {
        QCoreApplication app(argc, argv);
        QTextStream out(stdout);
        QTextStream err(stderr);
        velmora::cli::CliHooks hooks;
        // A search of a large store builds millions of small objects; freeing them one by one would only delay
        // the prompt. The report and the error log are written by then.
        hooks.searchWritten = [&out, &err](int searchStatus) {
            out.flush();
            err.flush();
            std::fflush(nullptr);
            std::_Exit(searchStatus);
        };
        status
            = velmora::cli::runCli(QCoreApplication::arguments().mid(1), out, err, isatty(STDERR_FILENO) != 0, hooks);
    }
    velmora::ExceptionTracker::stop();
    return status;
}
