#pragma once

#include <QProcessEnvironment>
#include <QStringList>

#include <optional>

namespace velmora {

// What `velmora` was asked to do. Read before any window object exists, so that --help and --version work
// without a display.
struct CommandLine
{
    QString store; // the store to open; empty: the last one, else ~/Maildir
    QString screenshotFolder; // --screenshot: save pictures of every view there and quit
    bool help = false;
    bool version = false;
};

// Parses `arguments` (the program name first). Qt's own window options (-platform, -style...) are accepted and
// left to Qt. Gives nothing, with `error` set, for an unknown option or a second store.
std::optional<CommandLine> parseCommandLine(const QStringList& arguments, QString& error);

QString commandLineHelp();

// Whether a window can be shown at all: a display server is named in the environment, or a Qt platform is
// chosen (QT_QPA_PLATFORM or -platform, for instance "offscreen").
bool displayAvailable(const QProcessEnvironment& environment, const QStringList& arguments);

} // namespace velmora
