// The command line's search options on stores built here: the trash left out unless named, groups across folders,
// folders whose copies are kept, and the flags of removed copies given to the kept file.
#include "cli/CliApp.h"
#include "tests/store/FileStoreTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using velmora::cli::runCli;
using velmora::test::simpleMessage;
using velmora::test::treeDigest;
using velmora::test::writeFile;

namespace {

// Each test gets its own temporary folder, holding a config home and a store root "store" that the
// test fills with files before running the command line.
class CliOptions : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        // Points the config home into the temporary folder so settings read or written by the run
        // stay out of the user's; the variable stays set for the whole process, and each test sets
        // it again.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(dir.path() + QStringLiteral("/config")));
        root = dir.path() + QStringLiteral("/store");
    }

    // Runs velmora-cli on the store with --json; the exit status goes to `status`.
    QJsonObject run(const QStringList& rest, int& status)
    {
        QString out;
        QString err;
        QTextStream outStream(&out);
        QTextStream errStream(&err);
        // "--store root --json" always comes first, followed by the test's own arguments.
        status = runCli(QStringList { QStringLiteral("--store"), root, QStringLiteral("--json") } + rest, outStream,
                        errStream, false, {});
        // Only the latest run's error output is kept, for use in failure messages.
        lastErr = err;
        // Output that is not one JSON object parses to an empty object, so a failed run yields an
        // empty items list rather than a crash.
        return QJsonDocument::fromJson(out.toUtf8()).object();
    }

    // "folder path [x]" per item of every group, in the report's order.
    static QStringList items(const QJsonObject& report)
    {
        QStringList out;
        // Groups are flattened in report order, e.g. "Inbox Inbox/a.eml [x]", where [x] marks a
        // copy ticked for removal.
        for (const auto group : report[QStringLiteral("groups")].toArray()) {
            for (const auto value : group.toObject()[QStringLiteral("items")].toArray()) {
                const QJsonObject item = value.toObject();
                out << QStringLiteral("%1 %2 [%3]")
                           .arg(item[QStringLiteral("folder")].toString(), item[QStringLiteral("path")].toString(),
                                item[QStringLiteral("ticked")].toBool() ? QStringLiteral("x") : QStringLiteral(" "));
            }
        }
        return out;
    }

    QTemporaryDir dir;
    QString root;
    QString lastErr;
};

} // namespace

TEST_F(CliOptions, TheTrashIsSearchedOnlyWhenNamed)
{
    // Each folder gets one identical pair that differs only in writeFile's last argument, so every
    // folder holds exactly one duplicate group.
    writeFile(root, QStringLiteral("Inbox/a.eml"), simpleMessage("In"), 1600000001);
    writeFile(root, QStringLiteral("Inbox/b.eml"), simpleMessage("In"), 1600000002);
    writeFile(root, QStringLiteral("Deleted Items/c.eml"), simpleMessage("Gone"), 1600000003);
    writeFile(root, QStringLiteral("Deleted Items/d.eml"), simpleMessage("Gone"), 1600000004);
    writeFile(root, QStringLiteral("Deleted Items/Old/e.eml"), simpleMessage("Older"), 1600000005);
    writeFile(root, QStringLiteral("Deleted Items/Old/f.eml"), simpleMessage("Older"), 1600000006);
    writeFile(root, QStringLiteral("trash/g.eml"), simpleMessage("Binned"), 1600000007);
    writeFile(root, QStringLiteral("trash/h.eml"), simpleMessage("Binned"), 1600000008);
    int status = -1;
    // The default search reports only the Inbox pair: Deleted Items, its subfolder Old and trash
    // are all left out. a.eml is ticked and b.eml stays.
    EXPECT_EQ(items(run({ QStringLiteral("search") }, status)),
              (QStringList { QStringLiteral("Inbox Inbox/a.eml [x]"), QStringLiteral("Inbox Inbox/b.eml [ ]") }));
    EXPECT_EQ(status, 0);
    // Naming both folders brings in their pairs, trash listed first, while the Deleted Items/Old
    // pair stays out, so naming a folder does not bring in its subfolders here.
    EXPECT_EQ(items(run({ QStringLiteral("search"), QStringLiteral("--folder"), QStringLiteral("Deleted Items"),
                          QStringLiteral("--folder"), QStringLiteral("trash") },
                        status)),
              (QStringList { QStringLiteral("trash trash/g.eml [x]"), QStringLiteral("trash trash/h.eml [ ]"),
                             QStringLiteral("Deleted Items Deleted Items/c.eml [x]"),
                             QStringLiteral("Deleted Items Deleted Items/d.eml [ ]") }));
}

TEST_F(CliOptions, AcrossFoldersAndKeepInChooseTheCopyThatStays)
{
    writeFile(root, QStringLiteral("Archive/a.eml"), simpleMessage("Same"), 1600000001);
    writeFile(root, QStringLiteral("Inbox/b.eml"), simpleMessage("Same"), 1600000002);
    writeFile(root, QStringLiteral("Inbox/c.eml"), simpleMessage("Same"), 1600000003);
    int status = -1;
    // Without --across-folders, groups stay within one folder, so the single Archive copy has no
    // partner.
    EXPECT_EQ(items(run({ QStringLiteral("search") }, status)),
              (QStringList { QStringLiteral("Inbox Inbox/b.eml [x]"), QStringLiteral("Inbox Inbox/c.eml [ ]") }));

    // Across folders all three copies form one group; a.eml and b.eml are ticked and c.eml stays.
    const QStringList across = { QStringLiteral("Archive Archive/a.eml [x]"), QStringLiteral("Inbox Inbox/b.eml [x]"),
                                 QStringLiteral("Inbox Inbox/c.eml [ ]") };
    EXPECT_EQ(items(run({ QStringLiteral("search"), QStringLiteral("--across-folders") }, status)), across);
    EXPECT_EQ(status, 0);

    // Kept in Archive whatever the rule; between two preferred folders the rule ("oldest": the newest stays).
    EXPECT_EQ(items(run({ QStringLiteral("search"), QStringLiteral("--across-folders"), QStringLiteral("--keep-in"),
                          QStringLiteral("Archive/") },
                        status)),
              (QStringList { QStringLiteral("Archive Archive/a.eml [ ]"), QStringLiteral("Inbox Inbox/b.eml [x]"),
                             QStringLiteral("Inbox Inbox/c.eml [x]") }));
    // --keep-in is given once per folder; naming every folder that holds copies gives the same
    // result as naming none.
    EXPECT_EQ(items(run({ QStringLiteral("search"), QStringLiteral("--across-folders"), QStringLiteral("--keep-in"),
                          QStringLiteral("Archive"), QStringLiteral("--keep-in"), QStringLiteral("Inbox") },
                        status)),
              across);

    // An unknown folder name stops the run with status 2 and an error message that names the
    // folder.
    run({ QStringLiteral("search"), QStringLiteral("--keep-in"), QStringLiteral("Nowhere") }, status);
    EXPECT_EQ(status, 2);
    EXPECT_TRUE(lastErr.contains(QStringLiteral("the store has no folder \"Nowhere\""))) << lastErr.toStdString();
    // Search with --merge-flags is refused with status 2, while remove with --across-folders
    // accepts it in the next test.
    run({ QStringLiteral("search"), QStringLiteral("--merge-flags") }, status);
    EXPECT_EQ(status, 2);
}

TEST_F(CliOptions, MergeFlagsRenamesTheKeptMaildirFileBeforeTheOthersGo)
{
    // Maildir names carry their flags after ":2,": the root copy has R and S, the Archive copy F
    // and S, and c differs in content, so it has no duplicate.
    writeFile(root, QStringLiteral("cur/1600000001.a.host:2,RS"), simpleMessage("Same"));
    writeFile(root, QStringLiteral(".Archive/cur/1600000002.b.host:2,FS"), simpleMessage("Same"));
    writeFile(root, QStringLiteral(".Archive/cur/1600000003.c.host:2,S"), simpleMessage("Other"));
    // Gives the root and .Archive the new and tmp folders beside cur, as a maildir has.
    for (const QString& sub : { QStringLiteral("new"), QStringLiteral("tmp"), QStringLiteral(".Archive/new"),
                                QStringLiteral(".Archive/tmp") }) {
        QDir().mkpath(root + QLatin1Char('/') + sub);
    }
    // The digest is taken before the run and then edited into the tree expected afterwards.
    auto expected = treeDigest(root);
    int status = -1;
    const QJsonObject removal = run({ QStringLiteral("remove"), QStringLiteral("--across-folders"),
                                      QStringLiteral("--merge-flags"), QStringLiteral("--yes") },
                                    status);
    EXPECT_EQ(status, 0) << lastErr.toStdString();
    // Only the root's copy is reported as removed, so the Archive copy is the one kept.
    EXPECT_EQ(removal[QStringLiteral("removed")].toArray(),
              QJsonArray { QStringLiteral("cur/1600000001.a.host:2,RS") });
    // The kept file takes the union of both flag sets in letter order: FS plus RS gives FRS. Its
    // content is unchanged, so its digest entry moves to the new name.
    expected[QStringLiteral(".Archive/cur/1600000002.b.host:2,FRS")]
        = expected[QStringLiteral(".Archive/cur/1600000002.b.host:2,FS")];
    expected.erase(QStringLiteral(".Archive/cur/1600000002.b.host:2,FS"));
    expected.erase(QStringLiteral("cur/1600000001.a.host:2,RS"));
    // Comparing the whole tree also proves that no file other than these two changed.
    EXPECT_EQ(treeDigest(root), expected);
}
