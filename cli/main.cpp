#include "CliApp.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    // A server that closes its end must give an error to report, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    return velmora::cli::runCli(QCoreApplication::arguments().mid(1), out, err, isatty(STDERR_FILENO) != 0);
}
