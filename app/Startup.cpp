#include "Startup.h"

#include "AppIcon.h"
#include "CommandLine.h"
#include "ScreenshotTour.h"
#include "TAboutForm.h"
#include "TMainForm.h"
#include "VelmoraApplication.h"

#include "platform/ExceptionTracker.h"
#include "platform/Version.h"

#include <QIcon>
#include <QStringList>

#include <cstdio>

namespace velmora {

namespace {

    int runApplication(int argc, char** argv, const CommandLine& line)
    {
        VelmoraApplication app(argc, argv);
        QApplication::setApplicationName(QStringLiteral("velmora"));
        // No display name: Qt would append it to every window caption on X11, the About box's too.
        QGuiApplication::setDesktopFileName(QStringLiteral(VELMORA_APP_ID));
        if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
            QIcon::setFallbackThemeName(QStringLiteral("Adwaita"));
        }
        // The installed icon when the package put one in the icon theme, else the drawn one.
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("velmora"), velmoraIcon()));

        int result = 0;
        {
            // The main window's creation registers the error log, sets up the data files, opens the store and
            // fills the folder tree; the About box follows, hidden.
            MainFormOptions options;
            options.storeArgument = line.store;
            TMainForm mainForm(std::move(options));
            TAboutForm aboutForm(mainForm);
            mainForm.setAboutForm(&aboutForm);

            mainForm.show();
            if (!line.screenshotFolder.isEmpty()) {
                result = takeScreenshots(mainForm, aboutForm, line.screenshotFolder) ? 0 : 1;
                mainForm.close();
            } else {
                result = QApplication::exec();
            }
            // The About box goes first, then the main window; its XML storage, destroyed last, writes the
            // configuration file once.
        }
        return result;
    }

} // namespace

int runVelmora(int argc, char** argv)
{
    // The command line is read before QApplication exists: --help and --version need no display, and without
    // one Qt would abort with its plugin message.
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    QString error;
    const std::optional<CommandLine> line = parseCommandLine(arguments, error);
    if (!line) {
        std::fprintf(stderr, "velmora: %s\nTry 'velmora --help'.\n", qPrintable(error));
        return 2;
    }
    if (line->help || line->version) {
        const QString text = line->help ? commandLineHelp() : QStringLiteral("velmora %1\n").arg(versionText());
        std::fputs(qPrintable(text), stdout);
        return 0;
    }
    if (!displayAvailable(QProcessEnvironment::systemEnvironment(), arguments)) {
        std::fputs("velmora: no display to open the window on (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                   "velmora-cli searches without one\n",
                   stderr);
        return 1;
    }

    // Exceptions are tracked before any window exists and until every window is gone.
    ExceptionTracker::start();
    const int result = runApplication(argc, argv, *line);
    ExceptionTracker::stop();
    return result;
}

} // namespace velmora
