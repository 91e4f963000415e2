#include "CliOptions.h"

#include <QCommandLineParser>

namespace velmora::cli {
namespace {

    const QStringList kFieldNames = { QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("to"),
                                      QStringLiteral("from"), QStringLiteral("size") };
    const QStringList kMarkRules
        = { QStringLiteral("oldest"), QStringLiteral("smallest"), QStringLiteral("newest"), QStringLiteral("largest") };

    bool parseFields(const QString& list, CliOptions& options, QString& error)
    {
        options.fields.fill(false);
        if (list == QLatin1String("none")) {
            return true;
        }
        for (const QString& name : list.split(QLatin1Char(','))) {
            const qsizetype index = kFieldNames.indexOf(name.trimmed().toLower());
            if (index < 0) {
                error = QStringLiteral("unknown field \"%1\" (use subject, body, to, from, size or none)").arg(name);
                return false;
            }
            options.fields[static_cast<std::size_t>(index)] = true;
        }
        return true;
    }

} // namespace

QString cliUsage()
{
    return QStringLiteral(
        "Usage:\n"
        "  velmora-cli --help | --version\n"
        "  velmora-cli --store DIR folders [--json]\n"
        "  velmora-cli --store DIR search [--folder PATH]... [--fields LIST] [--mark RULE] [--json]\n"
        "  velmora-cli --store DIR remove [--folder PATH]... [--fields LIST] [--mark RULE] [--move] [--yes] [--json]\n"
        "\n"
        "  --folder PATH   a folder below the store's root, names joined by \"/\" (\".\" is the root);\n"
        "                  repeat for more; without it every folder is searched, each on its own\n"
        "  --fields LIST   comma list of subject, body, to, from, size, or none (default subject,body)\n"
        "  --mark RULE     which copies are ticked as duplicates: oldest, smallest, newest or largest\n"
        "                  (default oldest)\n"
        "  --move          move removed messages to Deleted Items instead of deleting them\n"
        "  --yes           really remove; without it remove only lists what it would remove\n"
        "  --json          print one JSON document\n"
        "  -h, --help      show this help\n"
        "  -v, --version   show the version\n"
        "\n"
        "Exit status: 0 success, 1 some messages could not be removed, 2 usage error, 3 store cannot be opened.\n");
}

std::optional<CliOptions> parseCliOptions(const QStringList& args, QString& error)
{
    CliOptions options;
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") });
    const QCommandLineOption store(QStringLiteral("store"), {}, QStringLiteral("DIR"));
    const QCommandLineOption folder(QStringLiteral("folder"), {}, QStringLiteral("PATH"));
    const QCommandLineOption fields(QStringLiteral("fields"), {}, QStringLiteral("LIST"));
    const QCommandLineOption mark(QStringLiteral("mark"), {}, QStringLiteral("RULE"));
    const QCommandLineOption move(QStringLiteral("move"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption json(QStringLiteral("json"));
    parser.addOptions({ help, version, store, folder, fields, mark, move, yes, json });
    parser.addPositionalArgument(QStringLiteral("command"), {});
    // The parser expects the program name first; the arguments here come without it.
    if (!parser.parse(QStringList { QStringLiteral("velmora-cli") } + args)) {
        error = parser.errorText();
        return std::nullopt;
    }
    if (parser.isSet(help) || parser.isSet(version)) {
        options.help = parser.isSet(help);
        options.version = !options.help;
        return options;
    }

    options.store = parser.value(store);
    options.folders = parser.values(folder);
    if (parser.isSet(fields) && !parseFields(parser.value(fields), options, error)) {
        return std::nullopt;
    }
    if (parser.isSet(mark)) {
        const QString text = parser.value(mark);
        options.markRule = static_cast<int>(kMarkRules.indexOf(text.toLower()));
        if (options.markRule < 0) {
            error = QStringLiteral("unknown rule \"%1\" (use oldest, smallest, newest or largest)").arg(text);
            return std::nullopt;
        }
    }
    options.move = parser.isSet(move);
    options.yes = parser.isSet(yes);
    options.json = parser.isSet(json);

    const QStringList positional = parser.positionalArguments();
    const bool haveCommand = !positional.isEmpty();
    if (positional.size() > 1) {
        error = QStringLiteral("unexpected argument \"%1\"").arg(positional[1]);
        return std::nullopt;
    }
    if (haveCommand) {
        const QString& command = positional.front();
        if (command == QLatin1String("folders")) {
            options.command = CommandKind::Folders;
        } else if (command == QLatin1String("search")) {
            options.command = CommandKind::Search;
        } else if (command == QLatin1String("remove")) {
            options.command = CommandKind::Remove;
        } else {
            error = QStringLiteral("unknown command \"%1\"").arg(command);
            return std::nullopt;
        }
    }
    if (options.store.isEmpty()) {
        error = QStringLiteral("--store DIR is required");
        return std::nullopt;
    }
    if (!haveCommand) {
        error = QStringLiteral("a command is required: folders, search or remove");
        return std::nullopt;
    }
    const bool searchOnly = options.command != CommandKind::Remove;
    if (searchOnly && (options.move || options.yes)) {
        error = QStringLiteral("--move and --yes belong to the remove command");
        return std::nullopt;
    }
    return options;
}

} // namespace velmora::cli
