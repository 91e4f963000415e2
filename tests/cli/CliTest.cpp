/*
 * Runs the command-line entry point runCli inside the test process and checks its exit status,
 * standard output and standard error, parsing the output as JSON where --json is given. The
 * DemoStore fixture copies the example store into a fresh temporary directory for each test, so
 * removals never touch the copy in the source tree. snapshot() hashes every file below that copy,
 * which lets a test prove exactly which files a command removed, moved or left alone. Usage
 * mistakes are expected to end with status 2 and a store that cannot be opened with status 3, in
 * both cases with nothing on standard output.
 */
#include "cli/CliApp.h"
#include "platform/Version.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using velmora::cli::runCli;

namespace {

// One in-process run: the status runCli returned and the text it wrote to each stream.
struct CliResult
{
    int status = 0;
    QString out;
    QString err;
    // Output that is not a JSON object parses to an empty object, so lookups on it give undefined
    // values and toInt() gives 0 rather than crashing the test.
    QJsonObject json() const { return QJsonDocument::fromJson(out.toUtf8()).object(); }
};

// The two QTextStreams write straight into the result's strings, so nothing reaches the real
// console and each test sees only its own run's text.
CliResult run(const QStringList& args)
{
    CliResult result;
    QTextStream out(&result.out);
    QTextStream err(&result.err);
    result.status = runCli(args, out, err, false);
    return result;
}

// Every file of the tree with the digest of its bytes.
std::map<QString, QByteArray> snapshot(const QString& root)
{
    std::map<QString, QByteArray> files;
    // Hidden and System are included so dot-files and special files are hashed as well, and
    // Subdirectories walks the whole tree.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        // EXPECT rather than ASSERT because ASSERT cannot return from a function with a value; a
        // file that fails to open is reported and then hashed as empty.
        EXPECT_TRUE(file.open(QIODevice::ReadOnly));
        // Keys are paths relative to root, and std::map keeps them sorted, so two snapshots of the
        // same tree compare equal with == only when the same names hold the same bytes.
        files[QDir(root).relativeFilePath(path)] = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
    }
    return files;
}

// Each test gets its own copy of the demo store, deleted with the QTemporaryDir when the fixture
// is destroyed.
class DemoStore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        root = dir.path() + QStringLiteral("/demo");
        // cp -a copies the tree with its attributes; QProcess::execute returns the program's exit
        // code, or a negative value when cp cannot be started or crashes, so anything but 0 stops
        // the test.
        ASSERT_EQ(QProcess::execute(
                      QStringLiteral("cp"),
                      { QStringLiteral("-a"), QStringLiteral(VELMORA_SOURCE_DIR "/examples/demo-store"), root }),
                  0);
    }

    // Every command in these tests names the copied store first, as in "--store <root> search
    // --json".
    QStringList args(const QStringList& rest) const { return QStringList { QStringLiteral("--store"), root } + rest; }

    // The temporary directory must outlive every command of the test, so it is a member rather
    // than a local of SetUp.
    QTemporaryDir dir;
    QString root;
};

// The paths of all items the search marked as ticked, across every group: these are the files
// remove --yes is expected to act on.
QStringList tickedPaths(const QJsonObject& report)
{
    QStringList paths;
    for (const auto group : report[QStringLiteral("groups")].toArray()) {
        for (const auto item : group.toObject()[QStringLiteral("items")].toArray()) {
            if (item.toObject()[QStringLiteral("ticked")].toBool()) {
                paths << item.toObject()[QStringLiteral("path")].toString();
            }
        }
    }
    return paths;
}

} // namespace

TEST_F(DemoStore, RemoveLeavesNoDuplicatesAndEveryOtherFileUnchanged)
{
    const CliResult search = run(args({ QStringLiteral("search"), QStringLiteral("--json") }));
    ASSERT_EQ(search.status, 0) << qPrintable(search.err);
    const QJsonObject found = search.json();
    const QStringList ticked = tickedPaths(found);
    // At least five originals makes sure the demo store really has duplicate groups, so the
    // removal below has work to do.
    ASSERT_GE(found[QStringLiteral("originals")].toInt(), 5);
    // Each ticked item is counted once as a duplicate, so the count and the list of ticked paths
    // must agree.
    EXPECT_EQ(found[QStringLiteral("duplicates")].toInt(), ticked.size());
    // The status line is built from the same two numbers the JSON reports, so text and counts
    // cannot drift apart.
    EXPECT_EQ(found[QStringLiteral("status")].toString(),
              QStringLiteral("%1 duplicates and %2 original items found.")
                  .arg(ticked.size())
                  .arg(found[QStringLiteral("originals")].toInt()));

    // Taken before any remove command, so both the refused and the real removal are compared with
    // the untouched store.
    const auto before = snapshot(root);
    // Without --yes nothing changes.
    EXPECT_EQ(run(args({ QStringLiteral("remove") })).status, 0);
    // Comparing whole snapshots catches any created, deleted or altered file, not only the ticked
    // ones.
    EXPECT_EQ(snapshot(root), before);

    // With --yes the command reports the paths it removed and the ones that failed; neither order
    // is fixed, so both lists are sorted before they are compared.
    const CliResult removal
        = run(args({ QStringLiteral("remove"), QStringLiteral("--yes"), QStringLiteral("--json") }));
    ASSERT_EQ(removal.status, 0) << qPrintable(removal.err);
    QStringList removed;
    for (const auto path : removal.json()[QStringLiteral("removed")].toArray()) {
        removed << path.toString();
    }
    removed.sort();
    QStringList expected = ticked;
    expected.sort();
    EXPECT_EQ(removed, expected);
    EXPECT_TRUE(removal.json()[QStringLiteral("failed")].toArray().isEmpty());

    // The store afterwards must equal the store before minus exactly the removed paths: every
    // other file keeps its bytes and nothing new appears.
    auto after = snapshot(root);
    auto remaining = before;
    for (const QString& path : removed) {
        remaining.erase(path);
    }
    EXPECT_EQ(after, remaining);

    // A second search finds no groups, and items without copies are not counted as originals, so
    // both numbers drop to 0.
    const CliResult again = run(args({ QStringLiteral("search"), QStringLiteral("--json") }));
    EXPECT_EQ(again.json()[QStringLiteral("groups")].toArray().size(), 0);
    EXPECT_EQ(again.json()[QStringLiteral("status")].toString(),
              QStringLiteral("0 duplicates and 0 original items found."));
}

// Only Inbox is searched, and --move sends the removed items elsewhere instead of deleting them.
TEST_F(DemoStore, MoveKeepsTheBytesInDeletedItems)
{
    const auto before = snapshot(root);
    const CliResult removal
        = run(args({ QStringLiteral("remove"), QStringLiteral("--folder"), QStringLiteral("Inbox"),
                     QStringLiteral("--move"), QStringLiteral("--yes"), QStringLiteral("--json") }));
    ASSERT_EQ(removal.status, 0) << qPrintable(removal.err);
    const QJsonArray moved = removal.json()[QStringLiteral("removed")].toArray();
    ASSERT_FALSE(moved.isEmpty());
    const auto after = snapshot(root);
    // Every file still exists somewhere with its bytes; the moved ones now below Deleted Items.
    std::multiset<QByteArray> beforeDigests;
    std::multiset<QByteArray> afterDigests;
    for (const auto& [path, digest] : before) {
        beforeDigests.insert(digest);
    }
    for (const auto& [path, digest] : after) {
        afterDigests.insert(digest);
    }
    // Multisets of digests ignore names but keep counts, so two identical files still count twice
    // and a lost copy is noticed even when another file has the same bytes.
    EXPECT_EQ(beforeDigests, afterDigests);
    // Each moved item came from Inbox and no longer exists under its old path.
    for (const auto path : moved) {
        EXPECT_TRUE(path.toString().startsWith(QStringLiteral("Inbox/")));
        EXPECT_EQ(after.count(path.toString()), 0u);
    }
}

TEST_F(DemoStore, FoldersAndSelectedFolders)
{
    // Each folder line ends in a tab, a number, a tab and the folder's path relative to the store,
    // with the root written as ".".
    const CliResult folders = run(args({ QStringLiteral("folders") }));
    EXPECT_EQ(folders.status, 0);
    EXPECT_TRUE(folders.out.contains(QStringLiteral("\t0\t.\n")));
    EXPECT_TRUE(folders.out.contains(QStringLiteral("\t2\tInbox/Family\n")));

    // A parent named alone is searched without its subfolders.
    const QJsonObject inbox = run(args({ QStringLiteral("search"), QStringLiteral("--folder"), QStringLiteral("Inbox"),
                                         QStringLiteral("--json") }))
                                  .json();
    // Every group found must belong to Inbox itself; a group from Inbox/Family would fail here.
    for (const auto group : inbox[QStringLiteral("groups")].toArray()) {
        EXPECT_EQ(group.toObject()[QStringLiteral("folder")].toString(), QStringLiteral("Inbox"));
    }
    // Size alone groups equal sizes; subject alone more than subject and body.
    const int bySize = run(args({ QStringLiteral("search"), QStringLiteral("--fields"), QStringLiteral("size"),
                                  QStringLiteral("--json") }))
                           .json()[QStringLiteral("duplicates")]
                           .toInt();
    EXPECT_GT(bySize, 0);
    const int bySubject = run(args({ QStringLiteral("search"), QStringLiteral("--fields"), QStringLiteral("subject"),
                                     QStringLiteral("--json") }))
                              .json()[QStringLiteral("duplicates")]
                              .toInt();
    const int byDefault = run(args({ QStringLiteral("search"), QStringLiteral("--json") }))
                              .json()[QStringLiteral("duplicates")]
                              .toInt();
    // Strictly greater, so a subject-only search that merely matched the default result would
    // fail.
    EXPECT_GT(bySubject, byDefault);
}

TEST(Cli, UsageErrorsAndUnreadableStores)
{
    // Each case gives the arguments, the expected exit status and a piece of text standard error
    // must contain.
    const struct
    {
        QStringList args;
        int status;
        const char* message;
    } cases[] = {
        { { QStringLiteral("search") }, 2, "--store DIR is required" },
        { { QStringLiteral("--store"), QStringLiteral("/tmp") }, 2, "a command is required" },
        { { QStringLiteral("--store"), QStringLiteral("/tmp"), QStringLiteral("dedupe") }, 2, "unknown command" },
        { { QStringLiteral("--store"), QStringLiteral("/tmp"), QStringLiteral("search"), QStringLiteral("--fields"),
            QStringLiteral("subject,date") },
          2,
          "unknown field \"date\"" },
        { { QStringLiteral("--store"), QStringLiteral("/tmp"), QStringLiteral("search"), QStringLiteral("--mark"),
            QStringLiteral("best") },
          2,
          "unknown rule" },
        { { QStringLiteral("--store"), QStringLiteral("/tmp"), QStringLiteral("search"), QStringLiteral("--yes") },
          2,
          "belong to the remove command" },
        { { QStringLiteral("--store"), QStringLiteral("/nonexistent/velmora"), QStringLiteral("search") },
          3,
          "cannot open the store" },
        { { QStringLiteral("--store"), QStringLiteral("/tmp"), QStringLiteral("search"),
            QStringLiteral("--frobnicate") },
          2,
          "Unknown option 'frobnicate'" },
        { { QStringLiteral("--store") }, 2, "Missing value after '--store'" },
        { { QStringLiteral("--store"), QStringLiteral("/tmp"), QStringLiteral("search"), QStringLiteral("again") },
          2,
          "unexpected argument \"again\"" },
    };
    // Standard output must stay empty on every failure, so scripts reading it never get error text
    // mixed in.
    for (const auto& c : cases) {
        const CliResult result = run(c.args);
        // On failure the message shows the arguments joined with spaces, naming the case that
        // failed.
        EXPECT_EQ(result.status, c.status) << qPrintable(c.args.join(QLatin1Char(' ')));
        EXPECT_TRUE(result.err.contains(QString::fromUtf8(c.message))) << qPrintable(result.err);
        EXPECT_TRUE(result.out.isEmpty());
    }
}

// --help and --version answer on standard output whatever else is given, and touch no store.
TEST(Cli, HelpAndVersion)
{
    // The third case puts -h after a command and a store that does not exist and still expects
    // help with status 0.
    const struct
    {
        QStringList args;
        const char* output;
    } cases[] = {
        { { QStringLiteral("--help") }, "velmora-cli --store DIR search" },
        { { QStringLiteral("-h") }, "velmora-cli --store DIR search" },
        { { QStringLiteral("--store"), QStringLiteral("/nonexistent"), QStringLiteral("search"), QStringLiteral("-h") },
          "Exit status:" },
    };
    for (const auto& c : cases) {
        const CliResult result = run(c.args);
        EXPECT_EQ(result.status, 0) << qPrintable(c.args.join(QLatin1Char(' ')));
        EXPECT_TRUE(result.out.contains(QString::fromUtf8(c.output))) << qPrintable(result.out);
        EXPECT_TRUE(result.err.isEmpty()) << qPrintable(result.err);
    }
    // The version line must match exactly, including the single trailing newline.
    for (const QString& flag : { QStringLiteral("--version"), QStringLiteral("-v") }) {
        const CliResult result = run({ flag });
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.out, QStringLiteral("velmora-cli %1\n").arg(velmora::versionText()));
    }
}

TEST_F(DemoStore, UnknownFolderIsAUsageError)
{
    // The folder is checked against the copied demo store, which has no folder of that name.
    const CliResult result
        = run(args({ QStringLiteral("search"), QStringLiteral("--folder"), QStringLiteral("Nope") }));
    EXPECT_EQ(result.status, 2);
    EXPECT_TRUE(result.err.contains(QStringLiteral("no folder \"Nope\"")));
}
