/*
 * Turns the command-line arguments into a CliOptions value and supplies the usage text.
 * parseCliOptions lets QCommandLineParser split the options, then checks them in a fixed order:
 * help or version, the field list, the mark rule, a refused --password, the single command, the
 * store, and the options that belong to remove only. The first failure sets the error text and
 * yields nothing, so later checks are not reached.
 */
#include "CliOptions.h"

#include <QCommandLineParser>

namespace velmora::cli {
namespace {

    // A name's position here is its index in CliOptions::fields, so this order is the order of
    // that array; its default, with the first two ticked, means subject and body.
    const QStringList kFieldNames = { QStringLiteral("subject"), QStringLiteral("body"), QStringLiteral("to"),
                                      QStringLiteral("from"), QStringLiteral("size") };
    // The index of the rule in this list becomes markRule, so the default 0 is oldest and an
    // unknown name gives -1.
    const QStringList kMarkRules
        = { QStringLiteral("oldest"), QStringLiteral("smallest"), QStringLiteral("newest"), QStringLiteral("largest") };

    bool parseFields(const QString& list, CliOptions& options, QString& error)
    {
        // A given list replaces the default instead of adding to it: "--fields size" leaves only
        // size ticked, and "none" leaves every field off.
        options.fields.fill(false);
        if (list == QLatin1String("none")) {
            return true;
        }
        // Each name is trimmed and lowercased, so "Subject, BODY" is accepted. An empty piece, as
        // from the trailing comma in "subject,", matches no name and fails. A repeated name just
        // ticks its field again.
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

// Only text: the option names, rules and defaults it states have to be kept in step with what
// parseCliOptions registers and with the defaults in CliOptions.
QString cliUsage()
{
    return QStringLiteral(
        "Usage:\n"
        "  velmora-cli --help | --version\n"
        "  velmora-cli --store DIR folders [--json]\n"
        "  velmora-cli --store DIR search [--folder PATH]... [SEARCH OPTIONS] [--json]\n"
        "  velmora-cli --store DIR remove [--folder PATH]... [SEARCH OPTIONS] [--merge-flags] [--move] [--yes]\n"
        "                                 [--json]\n"
        "\n"
        "  --folder PATH   a folder below the store's root, names joined by \"/\" (\".\" is the root);\n"
        "                  repeat for more; without it every folder but Deleted Items and Trash is searched\n"
        "Search options:\n"
        "  --fields LIST   comma list of subject, body, to, from, size, or none (default subject,body)\n"
        "  --mark RULE     which copies are ticked as duplicates: oldest, smallest, newest or largest\n"
        "                  (default oldest)\n"
        "  --across-folders  compare messages across folders: one group may hold copies from several\n"
        "                  folders (default: each folder on its own)\n"
        "  --keep-in PATH  keep the copy in this folder, whatever --mark says; repeat for more (between\n"
        "                  copies in several such folders --mark decides)\n"
        "  --merge-flags   before a copy is removed, give the kept copy its flags (replied, flagged, seen,\n"
        "                  draft; Maildir and IMAP); a copy whose flags cannot be kept is not removed\n"
        "  --move          move removed messages to Deleted Items instead of deleting them\n"
        "  --yes           really remove; without it remove only lists what it would remove\n"
        "  --json          print one JSON document\n"
        "  -h, --help      show this help\n"
        "  -v, --version   show the version\n"
        "\n"
        "  DIR may also be an IMAP account: imaps://USER@HOST[:PORT]/ (TLS), imap://USER@HOST[:PORT]/\n"
        "  (STARTTLS), or imap://USER@HOST[:PORT]/?tls=none (plain text, only on a trusted network).\n"
        "  The password comes from VELMORA_IMAP_PASSWORD, from --password-file FILE (its first line),\n"
        "  or is asked for on the terminal.\n"
        "\n"
        "Every folder or message that could not be read, and every message that was not removed, is listed with\n"
        "its reason and written to the error log (error.log in the data folder, as the window does).\n"
        "A message is removed only while another copy of its group is kept and is still the file that was shown.\n"
        "Ctrl+C stops a run between two messages; a removal whose search was stopped removes nothing.\n"
        "\n"
        "Exit status: 0 success, 1 some messages could not be removed, 2 usage error, 3 store cannot be opened,\n"
        "4 some folders or messages could not be read (skipped), 5 another removal is running on this store,\n"
        "130 cancelled with Ctrl+C (the last line says so).\n");
}

std::optional<CliOptions> parseCliOptions(const QStringList& args, QString& error)
{
    // Starts from the defaults in CliOptions, so anything not given on the line keeps its default.
    CliOptions options;
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList { QStringLiteral("h"), QStringLiteral("help") });
    const QCommandLineOption version(QStringList { QStringLiteral("v"), QStringLiteral("version") });
    const QCommandLineOption store(QStringLiteral("store"), {}, QStringLiteral("DIR"));
    const QCommandLineOption folder(QStringLiteral("folder"), {}, QStringLiteral("PATH"));
    const QCommandLineOption fields(QStringLiteral("fields"), {}, QStringLiteral("LIST"));
    const QCommandLineOption mark(QStringLiteral("mark"), {}, QStringLiteral("RULE"));
    const QCommandLineOption acrossFolders(QStringLiteral("across-folders"));
    const QCommandLineOption keepIn(QStringLiteral("keep-in"), {}, QStringLiteral("PATH"));
    const QCommandLineOption mergeFlags(QStringLiteral("merge-flags"));
    const QCommandLineOption move(QStringLiteral("move"));
    const QCommandLineOption yes(QStringLiteral("yes"));
    const QCommandLineOption json(QStringLiteral("json"));
    const QCommandLineOption passwordFile(QStringLiteral("password-file"), {}, QStringLiteral("FILE"));
    // Known only to be refused with a reason: command lines are visible to every user of the machine and kept in
    // shell histories.
    const QCommandLineOption password(QStringLiteral("password"), {}, QStringLiteral("PASSWORD"));
    parser.addOptions({ help, version, store, folder, fields, mark, acrossFolders, keepIn, mergeFlags, move, yes, json,
                        passwordFile, password });
    // Registered for the parser's own help only; the parser accepts any number of positionals, so
    // their count is checked below.
    parser.addPositionalArgument(QStringLiteral("command"), {});
    // The parser expects the program name first; the arguments here come without it.
    if (!parser.parse(QStringList { QStringLiteral("velmora-cli") } + args)) {
        // A parse failure, such as an unknown option or an option missing its value, is passed on
        // in Qt's own wording.
        error = parser.errorText();
        return std::nullopt;
    }
    // Help and version are answered before any other check, so they need no store or command; when
    // both are given, help wins.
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
        // Matching ignores case, so "Newest" gives 2.
        options.markRule = static_cast<int>(kMarkRules.indexOf(text.toLower()));
        if (options.markRule < 0) {
            error = QStringLiteral("unknown rule \"%1\" (use oldest, smallest, newest or largest)").arg(text);
            return std::nullopt;
        }
    }
    options.acrossFolders = parser.isSet(acrossFolders);
    options.keepIn = parser.values(keepIn);
    options.mergeFlags = parser.isSet(mergeFlags);
    options.move = parser.isSet(move);
    options.yes = parser.isSet(yes);
    options.json = parser.isSet(json);
    options.passwordFile = parser.value(passwordFile);
    // The value is never read; giving the option at all fails the parse.
    if (parser.isSet(password)) {
        error = QStringLiteral("a password is never given on the command line: use VELMORA_IMAP_PASSWORD, "
                               "--password-file FILE or type it when asked");
        return std::nullopt;
    }

    const QStringList positional = parser.positionalArguments();
    const bool haveCommand = !positional.isEmpty();
    // Only one command is allowed: "search remove" fails, naming "remove".
    if (positional.size() > 1) {
        error = QStringLiteral("unexpected argument \"%1\"").arg(positional[1]);
        return std::nullopt;
    }
    // The command is recognised before the store is checked, so "velmora-cli foo" reports the
    // unknown command rather than the missing --store.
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
    // When both are absent, the missing store is reported ahead of the missing command.
    if (!haveCommand) {
        error = QStringLiteral("a command is required: folders, search or remove");
        return std::nullopt;
    }
    // Folders counts as search-only here, so "folders --yes" is refused too; --fields, --mark and
    // the other search options are not checked against the command.
    const bool searchOnly = options.command != CommandKind::Remove;
    if (searchOnly && (options.move || options.yes || options.mergeFlags)) {
        error = QStringLiteral("--move, --merge-flags and --yes belong to the remove command");
        return std::nullopt;
    }
    return options;
}

} // namespace velmora::cli
