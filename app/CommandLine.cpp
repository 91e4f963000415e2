/*
 * Reads the command line before any QApplication exists. parseCommandLine declares velmora's own
 * options together with Qt's window options, so that Qt's options pass without an error and are
 * left for Qt to take from the list later. It returns a CommandLine, or an error text for the
 * caller to print. commandLineHelp gives the hand-written usage text for --help. displayAvailable
 * decides from the environment and the raw arguments whether a window can be opened at all.
 */
#include "CommandLine.h"

#include <QCommandLineParser>

namespace velmora {

namespace {

    // The options QGuiApplication and QApplication take out of the argument list themselves.
    const QStringList kQtValueOptions = { QStringLiteral("platform"),        QStringLiteral("platformpluginpath"),
                                          QStringLiteral("platformtheme"),   QStringLiteral("plugin"),
                                          QStringLiteral("qwindowgeometry"), QStringLiteral("qwindowicon"),
                                          QStringLiteral("qwindowtitle"),    QStringLiteral("style"),
                                          QStringLiteral("stylesheet"),      QStringLiteral("session"),
                                          QStringLiteral("display"),         QStringLiteral("geometry") };
    // Qt options that take no value. They are declared apart from the value options, so that the
    // parser never takes the argument after them, such as a store path, as their value.
    const QStringList kQtFlagOptions = { QStringLiteral("reverse"), QStringLiteral("widgetcount"),
                                         QStringLiteral("nograb"), QStringLiteral("dograb") };

} // namespace

QString commandLineHelp()
{
    return QStringLiteral("Usage: velmora [STORE]\n"
                          "\n"
                          "Finds and removes duplicate e-mail messages in a mail store: a Maildir, a Maildir++ tree,\n"
                          "a tree of folders holding .eml files, an mbox file or a folder of mbox files, an Outlook\n"
                          "Express folder of .dbx files, or an IMAP account (imaps://USER@HOST/). Without STORE the\n"
                          "store opened last is opened again, else ~/Maildir when it exists.\n"
                          "\n"
                          "  -h, --help      show this help\n"
                          "  -v, --version   show the version\n"
                          "\n"
                          "Qt's window options (-platform NAME, -style NAME...) are passed on to Qt.\n"
                          "velmora-cli runs the same search and removal without a window.\n");
}

// Only reads `arguments`; nothing is removed from the list, so Qt still finds its own options when
// QApplication is built from argv.
std::optional<CommandLine> parseCommandLine(const QStringList& arguments, QString& error)
{
    QCommandLineParser parser;
    // Qt's options are written with one dash ("-platform offscreen"); so are ours then ("-help" too).
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    // In one-dash mode a single letter is looked up as a long name too, so -h, -help and --help
    // all match this option.
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") });
    // Takes a value, as "--screenshot DIR" or "--screenshot=DIR"; a missing value makes parse()
    // fail.
    QCommandLineOption screenshot(QStringLiteral("screenshot"), {}, QStringLiteral("FOLDER"));
    screenshot.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOptions({ help, version, screenshot });
    // Each value option is declared with its value, so "-style fusion" does not leave "fusion"
    // behind as a positional argument that would count as a store.
    for (const QString& name : kQtValueOptions) {
        QCommandLineOption option(name, {}, QStringLiteral("VALUE"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString& name : kQtFlagOptions) {
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    // Fails on an unknown option such as "-foo" and on a value option given no value; the parser's
    // own text explains which.
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return std::nullopt;
    }
    CommandLine line;
    line.help = parser.isSet(help);
    line.version = parser.isSet(version);
    // Empty when the option is absent, and an empty folder means no screenshot tour.
    line.screenshotFolder = parser.value(screenshot);
    const QStringList positional = parser.positionalArguments();
    // The program name is not positional: "velmora a b" gives {a, b}, and the error names "b".
    if (positional.size() > 1) {
        error = QStringLiteral("one store at a time: \"%1\" is one too many").arg(positional[1]);
        return std::nullopt;
    }
    // value(0) gives an empty string when no store was named, which means the last store, else
    // ~/Maildir.
    line.store = positional.value(0);
    return line;
}

bool displayAvailable(const QProcessEnvironment& environment, const QStringList& arguments)
{
    // Any one of these being non-empty is enough; QT_QPA_PLATFORM=offscreen, for instance, needs
    // no display server.
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" }) {
        if (!environment.value(QString::fromLatin1(name)).isEmpty()) {
            return true;
        }
    }
    // Scans the raw list rather than the parser's result, accepting both "-platform NAME" and
    // "-platform=NAME", with one dash or two.
    for (const QString& argument : arguments) {
        if (argument == QLatin1String("-platform") || argument == QLatin1String("--platform")
            || argument.startsWith(QLatin1String("-platform=")) || argument.startsWith(QLatin1String("--platform="))) {
            return true;
        }
    }
    return false;
}

} // namespace velmora
